// Waits and time: the refresh toggle of port 0x61, delay, and clock.
#include "hw/hw.h"

namespace hw {

namespace {

constexpr uint16_t REFRESH_PORT = 0x61;
constexpr uint8_t REFRESH_BIT = 0x10;
// A healthy toggle changes every ~15 us, a few port reads. A toggle that
// never changes would hang the program, so give up on an edge after far
// more reads than any real period takes.
constexpr uint32_t MAX_READS_PER_EDGE = 100000;
constexpr uint32_t TICKS_PER_DAY = 0x1800B0;

// Waits for the next change of the toggle; false if it never came.
bool next_edge(uint8_t& level)
{
    for (uint32_t i = 0; i < MAX_READS_PER_EDGE; ++i) {
        uint8_t now = inp(REFRESH_PORT) & REFRESH_BIT;
        if (now != level) {
            level = now;
            return true;
        }
    }
    return false;
}

bool g_clock_started = false;
uint32_t g_clock_first = 0;

} // namespace

void wait15microsec(uint32_t count)
{
    uint8_t level = inp(REFRESH_PORT) & REFRESH_BIT;
    if (!next_edge(level))
        return;
    for (uint32_t i = 0; i < count; ++i)
        if (!next_edge(level))
            return;
}

void delay(uint32_t ms) { platform().delay_ms(ms); }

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
