// The fields of one grid under internal models, each made once and kept for the later calls of the
// Grid object (grid.trace, the maps): the copy of the node values less the model (and the potential
// extension of the rest) costs a pass over every node, the calls that follow reuse it. Any number
// of threads may ask at once; each field is made by one of them, the others wait for it.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "field_source.h"
#include "internal_setup.h"

namespace norvane_python {

// What the field of a grid with a model depends on: the request (model, what the grid holds, the
// rest below the data, the dipole options, the frame and instant) and the interpolation.
struct model_key {
    std::string internal, grid_holds, inner_rest, dipole_b0;
    std::optional<double> dipole_tilt;
    norvane::geo_frame frame = norvane::geo_frame::none;
    norvane::instant epoch;
    float rint = 1.0f;
    norvane::field_interpolation interpolation = norvane::field_interpolation::tent;

    model_key(const norvane::internal_request& r, float rint, norvane::field_interpolation interpolation);
    bool operator==(const model_key& o) const;
};

class model_sources {
public:
    // The fields kept at most (the least recently used is dropped first; a call still using it keeps
    // it alive until it ends).
    static constexpr std::size_t capacity = 4;

    // The field of `key`: the one kept, else the one `make` returns, which is then kept. `make` runs
    // at most once per key at a time (calls for the same key wait for it); if it throws, nothing is
    // kept and the exception passes on.
    std::shared_ptr<const norvane::field_source> get(
        const model_key& key, const std::function<std::shared_ptr<const norvane::field_source>()>& make);
    // The field of `key` if it is kept, else null (without waiting for one being made).
    std::shared_ptr<const norvane::field_source> find(const model_key& key);
    // The number of fields kept.
    std::size_t size() const;
    // Drops every field kept.
    void clear();

    // The batched evaluation's copy of the grid's own node values, kept by the grid for every sweep
    // on the grid alone (a field with a model keeps its own); null where the grid keeps none.
    const norvane::field_batch_cache* grid_batch = nullptr;

private:
    struct slot {
        explicit slot(model_key k) : key(std::move(k)) {}
        model_key key;
        std::mutex making;  // held while the field is made
        std::shared_ptr<const norvane::field_source> source;  // guarded by the sources' mutex
    };
    mutable std::mutex mutex_;
    std::list<std::shared_ptr<slot>> slots_;  // most recently used first
};

}  // namespace norvane_python
