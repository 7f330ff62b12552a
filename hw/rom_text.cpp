#include <cstdarg>
#include <cstdio>

#include "hw/hw.h"

namespace hw {

size_t terminal_form(const char* in, size_t n, char* out, size_t cap)
{
    if (cap == 0)
        return 0;
    size_t k = 0;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(in[i]);
        const bool line_end = c == '\n' || (c == '\r' && i + 1 < n && in[i + 1] == '\n');
        char item[5] = {static_cast<char>(c), 0};
        if (!line_end && (c < 0x20 || c > 0x7E))
            std::snprintf(item, sizeof item, "\\x%02X", c);
        size_t len = 0;
        while (item[len])
            ++len;
        if (k + len >= cap)
            break;
        for (size_t j = 0; j < len; ++j)
            out[k++] = item[j];
    }
    out[k] = 0;
    return k;
}

int rom_printf(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    // No platform (a reader run on bytes alone) knows of no terminal either.
    if (!detail::g_platform || !platform().stdout_is_terminal()) {
        const int n = std::vprintf(fmt, ap);
        va_end(ap);
        return n;
    }
    // A ROM's texts are short (a sign-on is at most 128 bytes): a line
    // longer than this is shown cut.
    char raw[1024];
    const int n = std::vsnprintf(raw, sizeof raw, fmt, ap);
    va_end(ap);
    if (n < 0)
        return n;
    const size_t len = static_cast<size_t>(n) < sizeof raw ? static_cast<size_t>(n) : sizeof raw - 1;
    char shown[4 * sizeof raw + 1];
    const size_t k = terminal_form(raw, len, shown, sizeof shown);
    std::fwrite(shown, 1, k, stdout);
    return static_cast<int>(k);
}

} // namespace hw
