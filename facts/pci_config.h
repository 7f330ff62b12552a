// The PCI configuration header (type 0): register offsets and the bits of
// the command register and the expansion-ROM base register, as the PCI
// Local Bus Specification lays them out. The program reads and writes them
// through the PCI BIOS; the simulator's configuration space answers them.
#pragma once

#include <cstdint>

namespace pci {

// Register offsets.
constexpr uint8_t VENDOR_ID = 0x00;       // 16 bits
constexpr uint8_t DEVICE_ID = 0x02;       // 16 bits
constexpr uint8_t COMMAND = 0x04;         // 16 bits
constexpr uint8_t STATUS = 0x06;          // 16 bits
constexpr uint8_t REVISION_ID = 0x08;     // 8 bits
constexpr uint8_t SUBCLASS = 0x0A;        // 8 bits
constexpr uint8_t CLASS_CODE = 0x0B;      // 8 bits: base class
constexpr uint8_t CACHE_LINE_SIZE = 0x0C;
constexpr uint8_t BAR0 = 0x10;            // six base address registers, 4 bytes apart
constexpr uint8_t ROM_ADDRESS = 0x30;     // expansion-ROM base address
constexpr uint8_t CAPABILITIES = 0x34;    // 8 bits: offset of the first capability
constexpr uint8_t INTERRUPT_LINE = 0x3C;

constexpr int BAR_COUNT = 6;
// Offset of base address register i (0-5).
constexpr uint8_t bar(int i) { return static_cast<uint8_t>(BAR0 + 4 * i); }

// Command register bits.
constexpr uint16_t COMMAND_IO = 0x0001;      // I/O space decodes
constexpr uint16_t COMMAND_MEMORY = 0x0002;  // memory space decodes
constexpr uint16_t COMMAND_MASTER = 0x0004;  // bus master

// Status register: the function has a capability list.
constexpr uint16_t STATUS_CAP_LIST = 0x0010;

// Expansion-ROM base register: bit 0 enables the decoder (with the
// memory-space bit of the command register).
constexpr uint32_t ROM_ENABLE = 0x00000001;

} // namespace pci
