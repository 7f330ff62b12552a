#include "hw/platform.h"

#include <cstdio>
#include <cstdlib>

#include "hw/hw.h"
#include "hw/window.h"

namespace hw {

namespace {
Platform* g_platform = nullptr;
}

Platform& platform()
{
    if (!g_platform) {
        // A program that runs without a machine beneath it is a build fault.
        std::fputs("internal error: no platform selected\n", stderr);
        std::abort();
    }
    return *g_platform;
}

void set_platform(Platform* p)
{
    g_platform = p;
    clock_restart();
}

uint32_t Window::read(uint32_t off, int width) const
{
    const uint32_t ones = width == 1 ? 0xFFu : width == 2 ? 0xFFFFu : 0xFFFFFFFFu;
    if (!fits(off, static_cast<uint32_t>(width)))
        return ones;
    if (host) {
        switch (width) {
        case 1: return *reinterpret_cast<volatile uint8_t*>(host + off);
        case 2: return *reinterpret_cast<volatile uint16_t*>(host + off);
        default: return *reinterpret_cast<volatile uint32_t*>(host + off);
        }
    }
    return platform().mem_read(phys + off, width) & ones;
}

void Window::write(uint32_t off, uint32_t v, int width) const
{
    if (!fits(off, static_cast<uint32_t>(width)))
        return;
    if (host) {
        switch (width) {
        case 1: *reinterpret_cast<volatile uint8_t*>(host + off) = static_cast<uint8_t>(v); return;
        case 2: *reinterpret_cast<volatile uint16_t*>(host + off) = static_cast<uint16_t>(v); return;
        default: *reinterpret_cast<volatile uint32_t*>(host + off) = v; return;
        }
    }
    platform().mem_write(phys + off, v, width);
}

} // namespace hw
