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

void set_platform(Platform* p)
{
    detail::g_platform = p;
    clock_restart();
}

} // namespace hw
