#include "platform/sim/trace_line.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace sim {

namespace {

constexpr int MAX_DEC = 20;  // characters of a decimal field (2^64 has 20 digits)
constexpr int MAX_HEX = 16;  // digits of a hexadecimal field

// Two characters per table row: the pairs "00".."99" and "00".."FF".
struct Pairs {
    char dec[100][2];
    char hex[256][2];
};

constexpr Pairs make_pairs()
{
    constexpr char DIGITS[] = "0123456789ABCDEF";
    Pairs p{};
    for (int i = 0; i < 100; ++i) {
        p.dec[i][0] = static_cast<char>('0' + i / 10);
        p.dec[i][1] = static_cast<char>('0' + i % 10);
    }
    for (int i = 0; i < 256; ++i) {
        p.hex[i][0] = DIGITS[i >> 4];
        p.hex[i][1] = DIGITS[i & 0xF];
    }
    return p;
}

constexpr Pairs PAIRS = make_pairs();

// The writers below check no room: each builder's longest line (a 20-digit
// stamp, its words and fields at their widest) is far below the buffer,
// with room for put_hex's whole word past it. They run several times for
// each of millions of lines, hence two digits per step, and copies by
// hand: the sanitizer tree made each variable or odd-sized memcpy a call
// that checks the whole range.
char* put_dec(char* p, uint64_t v, int width, char pad)
{
    int digits = 1;
    for (uint64_t rest = v; rest >= 10; rest /= 10)
        ++digits;
    for (int i = digits; i < width && i < MAX_DEC; ++i)
        *p++ = pad;
    // The digits in place, from the last.
    char* const end = p + digits;
    char* q = end;
    while (v >= 100) {
        q -= 2;
        std::memcpy(q, PAIRS.dec[v % 100], 2);
        v /= 100;
    }
    if (v >= 10)
        std::memcpy(q - 2, PAIRS.dec[v], 2);
    else
        q[-1] = static_cast<char>('0' + v);
    return end;
}

// The eight hexadecimal digits of v as one word whose bytes, in memory
// order, are the characters, most significant digit first: arithmetic on
// a register where the table gave two reads and a store per pair.
uint64_t hex_word(uint32_t v)
{
    uint64_t x = v;
    x = (x | (x << 16)) & 0x0000FFFF0000FFFFull;
    x = (x | (x << 8)) & 0x00FF00FF00FF00FFull;
    x = (x | (x << 4)) & 0x0F0F0F0F0F0F0F0Full;  // digit k (from the least significant) in byte k
    const uint64_t letters = ((x + 0x0606060606060606ull) >> 4) & 0x0101010101010101ull;  // digits 10-15
    x += 0x3030303030303030ull + letters * ('A' - '0' - 10);
    return std::endian::native == std::endian::little ? __builtin_bswap64(x) : x;
}

char* put_hex(char* p, uint64_t v, int digits)
{
    const int needed = (64 - __builtin_clzll(v | 1) + 3) / 4;
    int n = needed > digits ? needed : digits > MAX_HEX ? MAX_HEX : digits;
    if (v <= 0xFFFFFFFFu && n <= 8) {  // every field of the bus lines
        // The last n characters of the word moved to its front; all eight
        // are stored, those past the n are written over or past the line.
        const int drop = 8 * (8 - n);
        uint64_t w = hex_word(static_cast<uint32_t>(v));
        w = std::endian::native == std::endian::little ? w >> drop : w << drop;
        std::memcpy(p, &w, sizeof w);
        return p + n;
    }
    if (n % 2 != 0) {
        *p++ = PAIRS.hex[(v >> (4 * --n)) & 0xF][1];
    }
    for (; n > 0; n -= 2, p += 2)
        std::memcpy(p, PAIRS.hex[(v >> (4 * (n - 2))) & 0xFF], 2);
    return p;
}

// The access width in bits, for the widths the bus has (1 to 4 bytes).
char* put_bits(char* p, int width)
{
    static constexpr const char* BITS[] = {"8", "16", "24", "32"};
    if (width < 1 || width > 4)
        return put_dec(p, static_cast<unsigned>(width) * 8, 0, ' ');
    const char* b = BITS[width - 1];
    *p++ = b[0];
    if (b[1])
        *p++ = b[1];
    return p;
}

// Text of 1 to 16 characters as two copies of a power-of-two size that
// overlap in the middle: each is one load and one store.
template <size_t N>
char* put_text(char* p, const char (&s)[N])
{
    constexpr size_t n = N - 1;
    static_assert(n >= 1 && n <= 16);
    constexpr size_t part = n >= 8 ? 8 : n >= 4 ? 4 : n >= 2 ? 2 : 1;
    std::memcpy(p, s, part);
    std::memcpy(p + n - part, s + n - part, part);
    return p + n;
}

// ".%03llu us  " of the nanoseconds past the microsecond.
char* put_stamp_tail(char* p, ns_t t)
{
    const unsigned ns = static_cast<unsigned>(t % US);
    *p++ = '.';
    *p++ = static_cast<char>('0' + ns / 100);
    *p++ = static_cast<char>('0' + ns / 10 % 10);
    *p++ = static_cast<char>('0' + ns % 10);
    return put_text(p, " us  ");
}

// The stamp at the front of l.text; returns where the line goes on.
char* start_line(TraceLine& l, ns_t t)
{
    const uint64_t us = t / US;
    if (l.stamp_len == 0 || l.stamp_us != us) {
        l.stamp_len = static_cast<size_t>(put_dec(l.text.data(), us, 10, ' ') - l.text.data());
        l.stamp_us = us;
    }
    return put_stamp_tail(l.text.data() + l.stamp_len, t);
}

void finish(TraceLine& l, char* p)
{
    *p++ = '\n';
    l.len = static_cast<size_t>(p - l.text.data());
}

// "<read><bits>  0x<where> -> 0x<value>", or for a write
// "<write><bits> 0x<where> <- 0x<value>".
template <size_t R, size_t W>
void bus_line(TraceLine& l, ns_t t, bool write, const char (&read_name)[R], const char (&write_name)[W],
              uint32_t where, int where_digits, int width, uint32_t value)
{
    char* p = start_line(l, t);
    p = write ? put_text(p, write_name) : put_text(p, read_name);
    p = put_bits(p, width);
    p = write ? put_text(p, " 0x") : put_text(p, "  0x");
    p = put_hex(p, where, where_digits);
    p = write ? put_text(p, " <- 0x") : put_text(p, " -> 0x");
    p = put_hex(p, value, width * 2);
    finish(l, p);
}

// Appends what fits of [s, s + n).
void append(TraceLine& l, const char* s, size_t n)
{
    l.len = std::min(l.len, l.text.size());
    if (l.len < l.stamp_len)
        l.stamp_len = 0;
    n = std::min(n, l.text.size() - l.len);
    std::memcpy(l.text.data() + l.len, s, n);
    l.len += n;
}

} // namespace

void trace_stamp(TraceLine& l, ns_t t)
{
    char buf[48];
    char* p = put_dec(buf, t / US, 10, ' ');
    append(l, buf, static_cast<size_t>(put_stamp_tail(p, t) - buf));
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
    bus_line(l, t, write, "mem read", "mem write", addr, 8, width, value);
}

void trace_port_line(TraceLine& l, ns_t t, bool out, uint16_t port, int width, uint32_t value)
{
    bus_line(l, t, out, "port in", "port out", port, 4, width, value);
}

void trace_pcibios_line(TraceLine& l, ns_t t, bool write, uint8_t bus, uint8_t devfn, uint8_t index, int width,
                        uint32_t value)
{
    char* p = start_line(l, t);
    p = write ? put_text(p, "pcibios write") : put_text(p, "pcibios read");
    p = put_bits(p, width);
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
