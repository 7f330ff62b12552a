// The base address registers of one function: where its BARs and its
// expansion ROM decode, and whether a configuration write moves one.
//
// Sizes come from the kernel (the sysfs resource file), so that nothing
// has to be sized by writing all ones to a live BAR; the bases come from
// the configuration space as it is now, since the program may have moved
// them since the kernel looked.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/linux/pci_sysfs.h"

namespace linuxp {

using ConfigHeader = std::array<uint8_t, 64>;

struct Decode {
    int bar = 0;  // 0-5, or ROM_RESOURCE for the expansion ROM
    bool io = false;
    uint64_t base = 0, size = 0;
};

// A BAR of unknown size that moves is checked over this much, the
// largest window the program maps at once.
constexpr uint64_t UNKNOWN_BAR_SIZE = 0x20000;

uint32_t header_dword(const ConfigHeader& h, int off);

// The ranges the function decodes, by its header and the kernel's sizes:
// memory and I/O BARs with a non-zero base and a size, and the ROM BAR's
// range whether or not its enable bit is set (the program may map the
// window before it sets the bit). For a display card the firmware ran the
// kernel's ROM resource is the firmware's shadow copy (0xC0000, always
// 128 KB), not the BAR: the platform sizes such a BAR itself before it
// trusts a ROM range.
std::vector<Decode> decoded_ranges(const ConfigHeader& h, const std::vector<Resource>& res);

// The header after a write of width bytes of value at off.
ConfigHeader header_after(const ConfigHeader& h, int off, int width, uint32_t value);

// The BARs whose base differs between before and after, with their new
// ranges (the size from the kernel, or UNKNOWN_BAR_SIZE). A base of 0 is
// a move too: a BAR at 0 decodes over the first page of RAM.
std::vector<Decode> moved_bars(const ConfigHeader& before, const ConfigHeader& after, const std::vector<Resource>& res);

} // namespace linuxp
