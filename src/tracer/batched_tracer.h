// A scheduler that runs several traces (trace_steps) side by side on one thread, their field values
// evaluated together by field_batch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "field_batch.h"
#include "field_source.h"
#include "seed_line.h"
#include "sweep_settings.h"
#include "trace_steps.h"

namespace norvane {

// Traces the seeds of `lines` (index and seed set) as trace_seed would with a tracer whose probe
// factor is presumed from each half's sense (settings.chain false; with chain true the sweep checks
// each probe in order): the field at the seed, the halves of every seed, up to field_batch::lanes()
// traces at once, refilling a free slot from the next half; then joins each line and evaluates the
// field at its points in batches.
// With a source that splits (whose interpolated grid is the batch's), each batched interpolation
// is completed by the source's model (field_source::complete), as the source's own evaluation.
void trace_block(const field_batch& batch, const sweep_settings& settings, std::span<seed_line* const> lines,
                 const field_source* source = nullptr);

}  // namespace norvane
