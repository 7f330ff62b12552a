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
constexpr uint8_t PROG_IF = 0x09;         // 8 bits: programming interface
constexpr uint8_t SUBCLASS = 0x0A;        // 8 bits
constexpr uint8_t CLASS_CODE = 0x0B;      // 8 bits: base class
constexpr uint8_t CACHE_LINE_SIZE = 0x0C;
constexpr uint8_t LATENCY_TIMER = 0x0D;
constexpr uint8_t HEADER_TYPE = 0x0E;     // 8 bits: layout in bits 0-6, multi-function in bit 7
constexpr uint8_t BAR0 = 0x10;            // six base address registers, 4 bytes apart
constexpr uint8_t BARS_END = 0x28;        // the first byte past the sixth
constexpr uint8_t SUBSYSTEM_VENDOR_ID = 0x2C;  // 16 bits
constexpr uint8_t SUBSYSTEM_ID = 0x2E;         // 16 bits
constexpr uint8_t ROM_ADDRESS = 0x30;     // expansion-ROM base address
constexpr uint8_t CAPABILITIES = 0x34;    // 8 bits: offset of the first capability
constexpr uint8_t INTERRUPT_LINE = 0x3C;
constexpr uint8_t INTERRUPT_PIN = 0x3D;   // 8 bits: 1 = INTA#
// A PCI-to-PCI bridge's header (type 1) has its ROM BAR here.
constexpr uint8_t BRIDGE_ROM_ADDRESS = 0x38;
constexpr uint8_t HEADER_SIZE = 0x40;     // capabilities lie past the header

constexpr int BAR_COUNT = 6;
// Offset of base address register i (0-5).
constexpr uint8_t bar(int i) { return static_cast<uint8_t>(BAR0 + 4 * i); }

// Command register bits.
constexpr uint16_t COMMAND_IO = 0x0001;      // I/O space decodes
constexpr uint16_t COMMAND_MEMORY = 0x0002;  // memory space decodes
constexpr uint16_t COMMAND_MASTER = 0x0004;  // bus master

// Status register: the function has a capability list.
constexpr uint16_t STATUS_CAP_LIST = 0x0010;

// Header type: the layout (0 a device, 1 a PCI-to-PCI bridge, 2 a
// CardBus bridge).
constexpr uint8_t HEADER_LAYOUT = 0x7F;

// Base address registers: bit 0 says I/O space; the address bits of each
// kind.
constexpr uint32_t BAR_IO_SPACE = 0x00000001;
constexpr uint32_t BAR_IO_ADDRESS = 0xFFFFFFFC;
constexpr uint32_t BAR_MEMORY_ADDRESS = 0xFFFFFFF0;

// Expansion-ROM base register: bit 0 enables the decoder (with the
// memory-space bit of the command register); the address is bits 11-31.
constexpr uint32_t ROM_ENABLE = 0x00000001;
constexpr uint32_t ROM_ADDRESS_MASK = 0xFFFFF800;

// Capability IDs.
constexpr uint8_t CAP_ID_AGP = 0x02;
constexpr uint8_t CAP_ID_PCIE = 0x10;
// Where the graphics chips here carry their AGP or PCI Express capability.
constexpr uint8_t LINK_CAP = 0x58;

} // namespace pci
