// The diagnostic print of a run.
#include "hw/run_options.h"

#include <cstdarg>
#include <cstdio>

void dprintf(const RunOptions& options, const char* fmt, ...)
{
    if (!options.debugMode)
        return;
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
    std::fflush(stdout);
}
