// The progress line: ANSI save-cursor, clear-to-end and restore, so the
// line sits after whatever standard output left on the terminal's line and
// the cursor stays where standard output expects it.
#include "ati/progress.h"

#include <cstdio>
#include <cstdlib>

#include "hw/platform.h"

namespace {

void put(const char* text, int n)
{
    if (n > 0)
        hw::platform().stderr_write(text, static_cast<uint32_t>(n));
}

// A run may end inside an operation (exit on a fatal path, a signal):
// the line drawn last is wiped at exit as well.
bool g_drawn = false;

void wipe_at_exit()
{
    if (!g_drawn)
        return;
    g_drawn = false;
    std::fflush(stdout);
    put("\033[K", 3);
}

void mark_drawn()
{
    static bool registered = false;
    if (!registered)
        registered = std::atexit(wipe_at_exit) == 0;
    g_drawn = true;
}

} // namespace

ProgressLine::ProgressLine(const char* what_, uint32_t total_) : what(what_), total(total_)
{
    if (!hw::platform().stderr_is_terminal())
        return;
    // Standard output first, so the line lands after what it printed.
    std::fflush(stdout);
    shown = true;
    mark_drawn();
    if (total == 0) {
        char line[96];
        put(line, std::snprintf(line, sizeof line, "\0337\033[K%s ...\0338", what));
    } else {
        redraw(0);
    }
}

ProgressLine::~ProgressLine()
{
    end();
}

void ProgressLine::redraw(uint32_t done)
{
    const int p = done >= total ? 100 : static_cast<int>(static_cast<uint64_t>(done) * 100 / total);
    if (p == percent)
        return;
    percent = p;
    std::fflush(stdout);
    char line[96];
    put(line, std::snprintf(line, sizeof line, "\0337\033[K%s %3d%%\0338", what, p));
}

void ProgressLine::end()
{
    if (!shown)
        return;
    shown = false;
    g_drawn = false;
    std::fflush(stdout);
    put("\033[K", 3);
}
