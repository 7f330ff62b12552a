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
    void advance(ns_t d) { advance_to(now_ + d); }
    // Moves time forward to t (never backwards).
    void advance_to(ns_t t)
    {
        if (t <= now_)
            return;
        if (t >= stop_at_ && on_stop_) [[unlikely]] {
            // The moment the supply drops: time stops there, and what was
            // to end at t or later never ends.
            now_ = stop_at_;
            on_stop_();
        }
        now_ = t;
    }
    // Time reaches t no further: the advance that would reach it ends at
    // t and calls on_stop, which does not return (a power cut by time).
    void stop_at(ns_t t, void (*on_stop)())
    {
        stop_at_ = t;
        on_stop_ = on_stop;
    }

private:
    ns_t now_ = 0;
    ns_t stop_at_ = UINT64_MAX;
    void (*on_stop_)() = nullptr;
};

} // namespace sim
