// Time on a real PC under Linux: the refresh toggle the program counts,
// the BIOS tick count, and waits.
#pragma once

#include <cstdint>

#include "hw/platform.h"

namespace linuxp {

// Port 0x61 bit 4 flips every 15.085 us. Chipsets and virtual machines
// that flip it on every read would make each timed wait of the program
// far too short, so the bit comes from the monotonic clock instead.
constexpr uint64_t REFRESH_HALF_PERIOD_NS = 15085;
constexpr uint8_t REFRESH_BIT = hw::REFRESH_BIT;
inline uint8_t refresh_bit(uint64_t monotonic_ns)
{
    return (monotonic_ns / REFRESH_HALF_PERIOD_NS) & 1 ? REFRESH_BIT : 0;
}

// The BIOS tick count for a local time of day: 0x1800B0 ticks a day,
// 0 at midnight. A day of more than 24 hours (the end of summer time)
// stays on the last tick until midnight.
constexpr uint32_t BIOS_TICKS_PER_DAY = 0x1800B0;
uint32_t bios_ticks_at(int hour, int minute, int second, uint32_t nanosecond);

// The BIOS tick count now, from the local time.
uint32_t bios_ticks_now();

// Nanoseconds of the monotonic clock.
uint64_t monotonic_ns();

// Waits at least ms milliseconds (an absolute deadline on the monotonic
// clock: a signal that interrupts the sleep cannot make it shorter).
// stop_check, when given, runs after each interruption.
void sleep_ms(uint32_t ms, void (*stop_check)() = nullptr);
// Sleeps until the monotonic clock reads at least deadline_ns, as sleep_ms.
void sleep_until_ns(uint64_t deadline_ns, void (*stop_check)() = nullptr);

// A refresh wait of this many edges or more (about a millisecond) sleeps
// to the edge it counts to rather than reading the port all the while:
// the sleep's lateness, some tens of microseconds, is small beside it,
// and shorter waits (a byte program's few periods) stay busy.
constexpr uint64_t SLEEP_EDGES = 64;
// The moment the edges-th change of the toggle after now_ns comes: the
// bit changes at each multiple of the half period.
constexpr uint64_t refresh_edge_at(uint64_t now_ns, uint64_t edges)
{
    return (now_ns / REFRESH_HALF_PERIOD_NS + edges) * REFRESH_HALF_PERIOD_NS;
}

} // namespace linuxp
