// The trace lines the bus writes by the million (memory, port and PCI BIOS
// accesses), built by hand into a fixed buffer. printf parsed the same few
// formats on every access and cost more than the whole simulated run; these
// give the very bytes printf gives, and each builder names its format.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/sim/clock.h"

namespace sim {

struct TraceLine {
    std::array<char, 128> text{};  // the longest line is about 70 characters
    size_t len = 0;
    // A run of accesses shares its microseconds (a memory access costs
    // 150 ns): the line builders leave them at the front of text and
    // write them again only when they change. text[0, stamp_len) holds
    // the "%10llu" of stamp_us; 0: nothing held. The append functions
    // drop it when they write over it.
    uint64_t stamp_us = 0;
    size_t stamp_len = 0;
};

// "%10llu.%03llu us  " of t / US and t % US: the prefix of every line.
void trace_stamp(TraceLine& l, ns_t t);
// The characters of s as they are. These four append what fits.
void trace_text(TraceLine& l, const char* s);
// "%*llu": at least `width` characters (up to 20), blanks in front.
void trace_dec(TraceLine& l, uint64_t v, int width);
// "%0*llX": at least `digits` upper-case digits (up to 16), zeros in front.
void trace_hex(TraceLine& l, uint64_t v, int digits);

// Whole lines, stamp and '\n' included, in place of what l held. `width`
// is the access's byte count, 1 to 4.
// "mem read%d  0x%08X -> 0x%0*X" or "mem write%d 0x%08X <- 0x%0*X"
// with width * 8, addr, width * 2, value.
void trace_mem_line(TraceLine& l, ns_t t, bool write, uint32_t addr, int width, uint32_t value);
// "port in%d  0x%04X -> 0x%0*X" or "port out%d 0x%04X <- 0x%0*X"
// with width * 8, port, width * 2, value.
void trace_port_line(TraceLine& l, ns_t t, bool out, uint16_t port, int width, uint32_t value);
// "pcibios read%d  %02X:%02X.%u [0x%02X] -> 0x%0*X" or
// "pcibios write%d %02X:%02X.%u [0x%02X] <- 0x%0*X" with width * 8, bus,
// devfn >> 3, devfn & 7, index, width * 2, value.
void trace_pcibios_line(TraceLine& l, ns_t t, bool write, uint8_t bus, uint8_t devfn, uint8_t index, int width,
                        uint32_t value);

} // namespace sim
