// Messages, beeps and the progress hook of the NVIDIA road.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "nv/nvdefs.h"

namespace {
constexpr int LINE_BUFFER = 81;  // 80 characters and the NUL
} // namespace

WORD KESTROM_PRINTF(const char* msg, ...)
{
    char line_buffer[LINE_BUFFER];
    va_list ap;
    va_start(ap, msg);
    va_list again;
    va_copy(again, ap);
    int n = std::vsnprintf(line_buffer, sizeof line_buffer, msg, ap);
    va_end(ap);
    if (n < 0) {
        va_end(again);
        return 0;
    }
    if (n < LINE_BUFFER) {
        std::printf("%s", line_buffer);
    } else {
        // A long file name makes some lines longer than the buffer: format
        // once more into room of the right size so nothing is cut.
        char* whole = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
        if (whole) {
            std::vsnprintf(whole, static_cast<size_t>(n) + 1, msg, again);
            std::printf("%s", whole);
            std::free(whole);
        } else {
            std::vprintf(msg, again);
        }
    }
    va_end(again);
    return static_cast<WORD>(n);
}

void beep(DWORD duration_msecs)
{
    hw::sound(NV_TONE_HZ);
    hw::delay(duration_msecs);
    hw::sound(0);
}

void beep_progress(DWORD duration_msecs) { beep(duration_msecs); }

void multibeep_err(WORD numbeeps, DWORD duration_msecs, DWORD separation_msecs)
{
    for (; numbeeps > 0; --numbeeps) {
        hw::sound(NV_TONE_HZ);
        hw::delay(duration_msecs);
        hw::sound(0);
        hw::delay(separation_msecs);
    }
}

void user_signal(TX_USERSIGNAL) {}
