#include "platform/sim/trace_line.h"

#include <algorithm>
#include <cstring>

namespace sim {

namespace {

constexpr int MAX_DEC = 20;  // characters of a decimal field (2^64 has 20 digits)
constexpr int MAX_HEX = 16;  // digits of a hexadecimal field

// The writers below check no room: each builder's longest line (a 20-digit
// stamp, its words and fields at their widest) is far below the buffer.
// Divisions by constants compile to multiplies; these run several times
// for each of millions of lines.
char* put_dec(char* p, uint64_t v, int width, char pad)
{
    char d[MAX_DEC];
    int n = 0;
    do {
        d[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    for (int i = n; i < std::min(width, MAX_DEC); ++i)
        *p++ = pad;
    while (n > 0)
        *p++ = d[--n];
    return p;
}

char* put_hex(char* p, uint64_t v, int digits)
{
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    const int needed = (64 - __builtin_clzll(v | 1) + 3) / 4;
    for (int i = std::clamp(digits, needed, MAX_HEX); i > 0; --i)
        *p++ = DIGITS[(v >> (4 * (i - 1))) & 0xF];
    return p;
}

template <size_t N>
char* put_text(char* p, const char (&s)[N])
{
    std::memcpy(p, s, N - 1);
    return p + N - 1;
}

char* put_stamp(TraceLine& l, char* p, ns_t t)
{
    const uint64_t us = t / US;
    if (l.stamp_len == 0 || l.stamp_us != us) {
        l.stamp_len = static_cast<size_t>(put_dec(l.stamp_text.data(), us, 10, ' ') - l.stamp_text.data());
        l.stamp_us = us;
    }
    std::memcpy(p, l.stamp_text.data(), l.stamp_len);
    p += l.stamp_len;
    const unsigned ns = static_cast<unsigned>(t % US);
    *p++ = '.';
    *p++ = static_cast<char>('0' + ns / 100);
    *p++ = static_cast<char>('0' + ns / 10 % 10);
    *p++ = static_cast<char>('0' + ns % 10);
    return put_text(p, " us  ");
}

void finish(TraceLine& l, char* p)
{
    *p++ = '\n';
    l.len = static_cast<size_t>(p - l.text.data());
}

// Appends what fits of [s, s + n).
void append(TraceLine& l, const char* s, size_t n)
{
    n = std::min(n, l.text.size() - l.len);
    std::memcpy(l.text.data() + l.len, s, n);
    l.len += n;
}

} // namespace

void trace_stamp(TraceLine& l, ns_t t)
{
    char buf[48];
    append(l, buf, static_cast<size_t>(put_stamp(l, buf, t) - buf));
}

void trace_text(TraceLine& l, const char* s) { append(l, s, std::strlen(s)); }

void trace_dec(TraceLine& l, uint64_t v, int width)
{
    char buf[MAX_DEC];
    append(l, buf, static_cast<size_t>(put_dec(buf, v, width, ' ') - buf));
}

void trace_hex(TraceLine& l, uint64_t v, int digits)
{
    char buf[MAX_HEX];
    append(l, buf, static_cast<size_t>(put_hex(buf, v, digits) - buf));
}

void trace_mem_line(TraceLine& l, ns_t t, bool write, uint32_t addr, int width, uint32_t value)
{
    char* p = put_stamp(l, l.text.data(), t);
    p = write ? put_text(p, "mem write") : put_text(p, "mem read");
    p = put_dec(p, static_cast<unsigned>(width) * 8, 0, ' ');
    p = write ? put_text(p, " 0x") : put_text(p, "  0x");
    p = put_hex(p, addr, 8);
    p = write ? put_text(p, " <- 0x") : put_text(p, " -> 0x");
    p = put_hex(p, value, width * 2);
    finish(l, p);
}

void trace_port_line(TraceLine& l, ns_t t, bool out, uint16_t port, int width, uint32_t value)
{
    char* p = put_stamp(l, l.text.data(), t);
    p = out ? put_text(p, "port out") : put_text(p, "port in");
    p = put_dec(p, static_cast<unsigned>(width) * 8, 0, ' ');
    p = out ? put_text(p, " 0x") : put_text(p, "  0x");
    p = put_hex(p, port, 4);
    p = out ? put_text(p, " <- 0x") : put_text(p, " -> 0x");
    p = put_hex(p, value, width * 2);
    finish(l, p);
}

void trace_pcibios_line(TraceLine& l, ns_t t, bool write, uint8_t bus, uint8_t devfn, uint8_t index, int width,
                        uint32_t value)
{
    char* p = put_stamp(l, l.text.data(), t);
    p = write ? put_text(p, "pcibios write") : put_text(p, "pcibios read");
    p = put_dec(p, static_cast<unsigned>(width) * 8, 0, ' ');
    p = write ? put_text(p, " ") : put_text(p, "  ");
    p = put_hex(p, bus, 2);
    *p++ = ':';
    p = put_hex(p, devfn >> 3, 2);
    *p++ = '.';
    p = put_dec(p, devfn & 7, 0, ' ');
    p = put_text(p, " [0x");
    p = put_hex(p, index, 2);
    p = write ? put_text(p, "] <- 0x") : put_text(p, "] -> 0x");
    p = put_hex(p, value, width * 2);
    finish(l, p);
}

} // namespace sim
