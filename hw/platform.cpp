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

uint32_t Platform::window_read(uint32_t window, uint32_t addr, int width)
{
    (void)window;
    return mem_read(addr, width);
}

void Platform::window_write(uint32_t window, uint32_t addr, uint32_t value, int width)
{
    (void)window;
    mem_write(addr, value, width);
}

void set_platform(Platform* p)
{
    detail::g_platform = p;
    clock_restart();
}

} // namespace hw
