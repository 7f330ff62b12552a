// The hand-built trace lines give the bytes printf gives for the formats
// they stand for, at the edges of every field.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "platform/sim/trace_line.h"

namespace {

using sim::ns_t;
using sim::TraceLine;

// Takes exactly l.len bytes, so a comparison checks the length the writers keep as well as the
// characters, and does not depend on a terminating NUL in the buffer.
std::string text(const TraceLine& l) { return std::string(l.text.data(), l.len); }

// The reference for a stamp: whole microseconds padded with spaces to ten places, then the
// remaining nanoseconds as three digits. 1001 gives nine spaces and "1.001 us  "; without the zero
// padding in %03 it would read as 1.1.
std::string printf_stamp(ns_t t)
{
    char buf[64];
    // Ten is a minimum width, so a larger count widens the stamp instead of being cut: the largest
    // clock has 17 digits of microseconds and still fits buf.
    std::snprintf(buf, sizeof buf, "%10llu.%03llu us  ", static_cast<unsigned long long>(t / sim::US),
                  static_cast<unsigned long long>(t % sim::US));
    return buf;
}

// Time stamps: below 1 us, each width of the %10 field, where it overflows
// (10^10 us and more), and the largest clock.
const ns_t STAMPS[] = {0,
                       1,
                       999,
                       1000,
                       1001,
                       150,
                       123456789,
                       999999999999ull,
                       9999999999ull * 1000 + 999,
                       10000000000ull * 1000,
                       10000000000ull * 1000 + 7,
                       123456789012345ull * 1000 + 42,
                       ~0ull};

TEST(TraceLine, StampAsPrintf)
{
    for (ns_t t : STAMPS) {
        TraceLine l;
        sim::trace_stamp(l, t);
        EXPECT_EQ(text(l), printf_stamp(t)) << "t = " << t;
    }
    // Every decimal width of the microseconds, one digit more each time.
    for (ns_t us = 1; us < 100000000000000000ull / 1000; us *= 10)
        for (ns_t t : {us * 1000, us * 10000 - 1}) {
            // For each power of ten, t is the first and then the last stamp with that many digits:
            // us = 10 gives 10.000 and 99.999. The last round ends at 10^17 - 1 ns, well inside 64
            // bits.
            TraceLine l;
            sim::trace_stamp(l, t);
            EXPECT_EQ(text(l), printf_stamp(t)) << "t = " << t;
        }
}

// The appending writers stop at the end of the buffer.
TEST(TraceLine, AppendsWhatFits)
{
    TraceLine l;
    // Must be long enough to fill the buffer: if TraceLine grows well past 200 bytes, this has to
    // grow too, or the final length check fails.
    const std::string long_text(200, 'x');
    sim::trace_text(l, long_text.c_str());
    EXPECT_EQ(text(l), long_text.substr(0, l.text.size()));
    // The line is already full here, so both calls must leave len at the buffer's size and not run
    // past it.
    sim::trace_hex(l, 0xAB, 2);
    sim::trace_stamp(l, 5000);
    EXPECT_EQ(l.len, l.text.size());
}

TEST(TraceLine, NumbersAsPrintf)
{
    struct Case {
        unsigned long long v;
        int width;
    };
    // Width is a minimum, not a limit: 0xAB in 1 hex digit is still "AB", in 4 it is "00AB". Zero
    // in width 0 still prints one digit.
    const Case cases[] = {{0, 0}, {0, 1}, {0, 2}, {0, 8}, {7, 3}, {0xAB, 1}, {0xAB, 2}, {0xAB, 4},
                          {0xFFFFFFFFull, 8}, {0xFFFFFFFFull, 2}, {0x12345678ull, 10}, {~0ull, 0}, {~0ull, 16}};
    for (const Case& c : cases) {
        char want[64];
        TraceLine l;
        sim::trace_hex(l, c.v, c.width);
        std::snprintf(want, sizeof want, "%0*llX", c.width, c.v);
        EXPECT_EQ(text(l), want) << c.v << " in " << c.width << " hex digits";
        l.len = 0;
        // The number writers append, hence the reset of len before this call. Decimal pads with
        // spaces where hex pads with zeros: 0xAB in 4 characters is " 171".
        sim::trace_dec(l, c.v, c.width);
        std::snprintf(want, sizeof want, "%*llu", c.width, c.v);
        EXPECT_EQ(text(l), want) << c.v << " in " << c.width << " decimal characters";
    }
}

// Values at the edges of each access width, and one that fills every digit.
const uint32_t VALUES[] = {0, 1, 0x7F, 0xFF, 0x100, 0xABCD, 0xFFFF, 0x10000, 0xDEADBEEF, 0xFFFFFFFF};
// Access widths in bytes; the lines show them as bits (w * 8) and print two hex digits per byte,
// so 3 gives "24" and six digits.
const int WIDTHS[] = {1, 2, 3, 4};
const ns_t LINE_STAMPS[] = {0, 999, 1000, 10000000000ull * 1000 + 1};

// Cuts a value to what an access of that width can carry: 0xDEADBEEF at width 2 is 0xBEEF.
// Printf's width would not shorten a larger value. Width 4 is handled apart because shifting a
// 32-bit value by 32 is undefined.
uint32_t masked(uint32_t v, int width) { return width >= 4 ? v : v & ((1u << (8 * width)) - 1); }

TEST(TraceLine, MemoryLinesAsPrintf)
{
    const uint32_t addrs[] = {0, 0xC0000, 0xFEDCBA98, 0xFFFFFFFF};
    for (ns_t t : LINE_STAMPS)
        for (uint32_t addr : addrs)
            for (int w : WIDTHS)
                for (uint32_t v0 : VALUES) {
                    const uint32_t v = masked(v0, w);
                    char want[160];
                    TraceLine l;
                    sim::trace_mem_line(l, t, false, addr, w, v);
                    // The second space after the read width makes up for "read" being a letter
                    // shorter than "write", so the addresses line up.
                    std::snprintf(want, sizeof want, "%smem read%d  0x%08X -> 0x%0*X\n", printf_stamp(t).c_str(),
                                  w * 8, addr, w * 2, v);
                    ASSERT_EQ(text(l), want);
                    // The same line is passed again without resetting len: a whole-line writer
                    // starts over, unlike trace_text and trace_hex, which append.
                    sim::trace_mem_line(l, t, true, addr, w, v);
                    std::snprintf(want, sizeof want, "%smem write%d 0x%08X <- 0x%0*X\n", printf_stamp(t).c_str(),
                                  w * 8, addr, w * 2, v);
                    ASSERT_EQ(text(l), want);
                }
}

// One line reused, as the bus reuses it: the microseconds it keeps from
// the line before must not leak into the next, nor survive other writes.
TEST(TraceLine, ReusedLineAsPrintf)
{
    // Declared outside both loops so that its state carries over from every stamp to the next. The
    // steps repeat a time, move within or past a microsecond, and finally go back. For the largest
    // stamp the sum wraps, so adding 150 gives 149 ns.
    TraceLine kept;
    for (ns_t t : STAMPS)
        for (ns_t step : {ns_t{0}, ns_t{0}, ns_t{150}, ns_t{1000}, ns_t{0}}) {
            const ns_t at = t + step;
            char want[160];
            sim::trace_port_line(kept, at, true, 0x80, 1, 0x55);
            std::snprintf(want, sizeof want, "%sport out8 0x0080 <- 0x55\n", printf_stamp(at).c_str());
            ASSERT_EQ(text(kept), want) << "t = " << at;
            sim::trace_mem_line(kept, at, false, 0xC0000, 4, 0xAA55);
            std::snprintf(want, sizeof want, "%smem read32  0x000C0000 -> 0x0000AA55\n", printf_stamp(at).c_str());
            ASSERT_EQ(text(kept), want) << "t = " << at;
            // Written over by hand, as a rare line of the trace might be.
            kept.len = 0;
            // These ten characters cover the whole ten-place microseconds field. The next round
            // often has the same microseconds, so a writer that trusted the old digits to be still
            // in place would print this text instead.
            sim::trace_text(kept, "sound off\n");
            ASSERT_EQ(text(kept), "sound off\n");
        }
}

TEST(TraceLine, PortLinesAsPrintf)
{
    // Port numbers are padded to four hex digits, so 0xCF8 must appear as 0x0CF8.
    const uint16_t ports[] = {0, 0x61, 0xCF8, 0xCFF, 0xFFFF};
    for (ns_t t : LINE_STAMPS)
        for (uint16_t port : ports)
            for (int w : WIDTHS)
                for (uint32_t v0 : VALUES) {
                    const uint32_t v = masked(v0, w);
                    char want[160];
                    TraceLine l;
                    sim::trace_port_line(l, t, false, port, w, v);
                    std::snprintf(want, sizeof want, "%sport in%d  0x%04X -> 0x%0*X\n", printf_stamp(t).c_str(),
                                  w * 8, port, w * 2, v);
                    ASSERT_EQ(text(l), want);
                    sim::trace_port_line(l, t, true, port, w, v);
                    std::snprintf(want, sizeof want, "%sport out%d 0x%04X <- 0x%0*X\n", printf_stamp(t).c_str(),
                                  w * 8, port, w * 2, v);
                    ASSERT_EQ(text(l), want);
                }
}

TEST(TraceLine, PcibiosLinesAsPrintf)
{
    const uint8_t buses[] = {0, 1, 0xFF};
    // devfn packs the device in its upper five bits and the function in the lower three: 0x4A
    // prints as 09.2, 0xFF as 1F.7. 0x07 and 0x08 lie on either side of the boundary, 00.7 and
    // 01.0.
    const uint8_t devfns[] = {0, 0x07, 0x08, 0x4A, 0xF8, 0xFF};
    const uint8_t indexes[] = {0, 0x04, 0x30, 0xFC, 0xFF};
    for (ns_t t : LINE_STAMPS)
        for (uint8_t bus : buses)
            for (uint8_t devfn : devfns)
                for (uint8_t index : indexes)
                    for (int w : WIDTHS)
                        for (uint32_t v0 : VALUES) {
                            const uint32_t v = masked(v0, w);
                            char want[160];
                            TraceLine l;
                            sim::trace_pcibios_line(l, t, false, bus, devfn, index, w, v);
                            std::snprintf(want, sizeof want, "%spcibios read%d  %02X:%02X.%u [0x%02X] -> 0x%0*X\n",
                                          printf_stamp(t).c_str(), w * 8, bus, devfn >> 3, devfn & 7, index, w * 2,
                                          v);
                            // ASSERT ends the test at the first mismatch, so one wrong format does
                            // not report thousands of failures from these nested loops.
                            ASSERT_EQ(text(l), want);
                            sim::trace_pcibios_line(l, t, true, bus, devfn, index, w, v);
                            std::snprintf(want, sizeof want, "%spcibios write%d %02X:%02X.%u [0x%02X] <- 0x%0*X\n",
                                          printf_stamp(t).c_str(), w * 8, bus, devfn >> 3, devfn & 7, index, w * 2,
                                          v);
                            ASSERT_EQ(text(l), want);
                        }
}

} // namespace
