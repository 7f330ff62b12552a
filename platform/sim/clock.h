// Virtual time of the simulated PC. Nothing sleeps: every access costs a
// fixed slice, waits advance the clock, and devices compute their status
// from it when they are read.
#pragma once

#include <cstdint>

namespace sim {

using ns_t = uint64_t;
constexpr ns_t NS = 1;
constexpr ns_t US = 1000;
constexpr ns_t MS = 1000 * US;
constexpr ns_t SEC = 1000 * MS;

class Clock {
public:
    ns_t now() const { return now_; }
    void advance(ns_t d) { now_ += d; }
    // Moves time forward to t (never backwards).
    void advance_to(ns_t t)
    {
        if (t > now_)
            now_ = t;
    }

private:
    ns_t now_ = 0;
};

} // namespace sim
