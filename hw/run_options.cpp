// The diagnostic print of a run.
#include "hw/run_options.h"

#include <cstdarg>
#include <cstdio>

int uncheck = 0;
int force = 0;
int debugMode = 0;

void dprintf(const char* fmt, ...)
{
    if (!debugMode)
        return;
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
    std::fflush(stdout);
}
