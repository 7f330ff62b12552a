// Waits and time: the refresh toggle of port 0x61, delay, and clock.
#include "hw/hw.h"

namespace hw {

namespace {

constexpr uint32_t TICKS_PER_DAY = 0x1800B0;

bool g_fast_waits = false;
bool g_clock_started = false;
uint32_t g_clock_first = 0;

} // namespace

// One edge to align, then count more.
void wait15microsec(uint32_t count) { platform().wait_refresh_edges(uint64_t(count) + 1); }

void delay(uint32_t ms) { platform().delay_ms(ms); }

void set_fast_waits(bool on) { g_fast_waits = on; }
bool fast_waits() { return g_fast_waits; }

void clock_restart() { g_clock_started = false; }

long clock()
{
    uint32_t now = platform().bios_ticks() % TICKS_PER_DAY;
    if (!g_clock_started) {
        g_clock_started = true;
        g_clock_first = now;
    }
    uint32_t ticks = now >= g_clock_first ? now - g_clock_first : now + TICKS_PER_DAY - g_clock_first;
    return static_cast<long>(ticks) * 5;
}

} // namespace hw
