#include "hw/platform.h"

#include <cstdio>
#include <cstdlib>

#include "hw/hw.h"

namespace hw {

namespace detail {

Platform* g_platform = nullptr;

void no_platform()
{
    // A program that runs without a machine beneath it is a build fault.
    std::fputs("internal error: no platform selected\n", stderr);
    std::abort();
}

} // namespace detail

bool Platform::wait_refresh_edges(uint64_t edges)
{
    uint32_t level = port_in(REFRESH_PORT, 1) & REFRESH_BIT;
    for (uint64_t e = 0; e < edges; ++e) {
        for (uint32_t reads = 0;; ++reads) {
            if (reads == MAX_READS_PER_EDGE)
                return false;
            uint32_t now = port_in(REFRESH_PORT, 1) & REFRESH_BIT;
            if (now != level) {
                level = now;
                break;
            }
        }
    }
    return true;
}

void set_platform(Platform* p)
{
    detail::g_platform = p;
    clock_restart();
}

} // namespace hw
