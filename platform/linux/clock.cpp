/*
 * Turns wall-clock time into a BIOS tick count and sleeps to absolute deadlines on the monotonic
 * clock, which setting the date does not disturb.
 */
#include "platform/linux/clock.h"

#include <cerrno>
#include <ctime>

namespace linuxp {

uint32_t bios_ticks_at(int hour, int minute, int second, uint32_t nanosecond)
{
    // Leap seconds (second 60) and the repeated hour count as the day's end.
    int64_t us = (static_cast<int64_t>(hour) * 3600 + minute * 60 + second) * 1000000 + nanosecond / 1000;
    constexpr int64_t DAY_US = 86400LL * 1000000;
    if (us < 0)
        us = 0;
    if (us >= DAY_US)
        us = DAY_US - 1;
    // Multiplying before dividing keeps the fraction, and the product (below 1.4e17) fits 64 bits.
    // Noon gives 786520; the clamp above makes 1573039 the highest result.
    return static_cast<uint32_t>(static_cast<uint64_t>(us) * BIOS_TICKS_PER_DAY / DAY_US);
}

uint32_t bios_ticks_now()
{
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    const time_t t = ts.tv_sec;
    // A failed conversion reads as midnight.
    if (!::localtime_r(&t, &local))
        return 0;
    return bios_ticks_at(local.tm_hour, local.tm_min, local.tm_sec, static_cast<uint32_t>(ts.tv_nsec));
}

uint64_t monotonic_ns()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

void sleep_until_ns(uint64_t deadline_ns, void (*stop_check)())
{
    timespec end{};
    end.tv_sec = static_cast<time_t>(deadline_ns / 1000000000u);
    end.tv_nsec = static_cast<long>(deadline_ns % 1000000000u);
    // clock_nanosleep returns its error number instead of setting errno; the unchanged absolute
    // deadline lets an interrupted sleep simply be repeated.
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &end, nullptr) == EINTR)
        if (stop_check)
            stop_check();
}

void sleep_ms(uint32_t ms, void (*stop_check)())
{
    // Widened first: from 4295 ms the product would overflow 32 bits.
    sleep_until_ns(monotonic_ns() + static_cast<uint64_t>(ms) * 1000000u, stop_check);
}

} // namespace linuxp
