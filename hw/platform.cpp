#include "hw/platform.h"

#include <cstdio>
#include <cstdlib>

#include "hw/flash_write.h"
#include "hw/hw.h"

namespace hw {

namespace detail {

Platform* g_platform = nullptr;
FlashWriteHook g_flash_write_hook = nullptr;
unsigned g_flash_writes = 0;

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

void set_flash_write_hook(FlashWriteHook hook) { detail::g_flash_write_hook = hook; }

void set_platform(Platform* p)
{
    detail::g_platform = p;
    clock_restart();
}

} // namespace hw
