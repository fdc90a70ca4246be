// The kept fields of a grid under internal models.
#include "model_sources.h"

#include <utility>

namespace norvane_python {

model_key::model_key(const norvane::internal_request& r, float rint_, norvane::field_interpolation interpolation_)
    : internal(r.internal), grid_holds(r.grid_holds), inner_rest(r.inner_rest), dipole_b0(r.dipole_b0),
      dipole_tilt(r.dipole_tilt), frame(r.frame), epoch(r.epoch), rint(rint_), interpolation(interpolation_) {}

// Every member takes part, or two different requests would share one field. The rint values are
// compared exactly, and an unset tilt differs from a tilt of 0.
bool model_key::operator==(const model_key& o) const {
    const auto& a = epoch;
    const auto& b = o.epoch;
    return internal == o.internal && grid_holds == o.grid_holds && inner_rest == o.inner_rest &&
           dipole_b0 == o.dipole_b0 && dipole_tilt == o.dipole_tilt && frame == o.frame && a.year == b.year &&
           a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute && a.second == b.second &&
           rint == o.rint && interpolation == o.interpolation;
}

std::shared_ptr<const norvane::field_source> model_sources::find(const model_key& key) {
    std::lock_guard lock(mutex_);
    for (auto it = slots_.begin(); it != slots_.end(); ++it) {
        if ((*it)->key == key && (*it)->source) {
            // Splicing moves the node to the front without copying it, which marks the field as
            // the most recently used.
            slots_.splice(slots_.begin(), slots_, it);
            return slots_.front()->source;
        }
    }
    return nullptr;
}

// Two locks are used: mutex_ guards the list and the sources and is held only briefly, while the
// slot's own mutex is held through make(), so a slow build blocks only calls for the same key. The
// slot's mutex is never requested while mutex_ is held.
std::shared_ptr<const norvane::field_source> model_sources::get(
    const model_key& key, const std::function<std::shared_ptr<const norvane::field_source>()>& make) {
    std::shared_ptr<slot> s;
    {
        std::lock_guard lock(mutex_);
        for (auto it = slots_.begin(); it != slots_.end(); ++it) {
            if ((*it)->key == key) {
                slots_.splice(slots_.begin(), slots_, it);
                s = slots_.front();
                if (s->source) return s->source;
                break;
            }
        }
        if (!s) {
            s = std::make_shared<slot>(key);
            slots_.push_front(s);
            while (slots_.size() > capacity) slots_.pop_back();
        }
    }
    std::lock_guard making(s->making);
    {
        std::lock_guard lock(mutex_);
        if (s->source) return s->source;  // made by another call meanwhile
    }
    std::shared_ptr<const norvane::field_source> made;
    try {
        made = make();
    } catch (...) {
        std::lock_guard lock(mutex_);
        // Does nothing if the slot has already been pushed out of the list; s keeps the slot
        // itself alive either way.
        slots_.remove(s);
        throw;
    }
    std::lock_guard lock(mutex_);
    s->source = made;
    return made;
}

std::size_t model_sources::size() const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    // Slots whose field is still being made are in the list but do not count.
    for (const auto& s : slots_) n += s->source ? 1 : 0;
    return n;
}

void model_sources::clear() {
    std::lock_guard lock(mutex_);
    slots_.clear();
}

}  // namespace norvane_python
