// The readers of big texts hold the collector off: everything they make is part of the
// result (but a few outgrown buffers), so collecting while it grows would mark the growing
// value again and again for nothing. Small texts read with the collector on, as every
// other caller allocates.
#pragma once
#include "runtime/gc.h"

namespace kel::codec {

// Texts from this many characters on are read with the collector held.
constexpr u32 HOLD_COLLECTOR_FROM = 1u << 20;

// Holds the collector off for a scope when asked to.
class CollectorHold {
public:
    explicit CollectorHold(bool hold) : hold_(hold), saved_(rt::g_gc_enabled) {
        if (hold_) rt::g_gc_enabled = false;
    }
    ~CollectorHold() {
        if (hold_) rt::g_gc_enabled = saved_;
    }
    CollectorHold(const CollectorHold&) = delete;
    CollectorHold& operator=(const CollectorHold&) = delete;

private:
    bool hold_;
    bool saved_;
};

}  // namespace kel::codec
