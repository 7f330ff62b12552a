// The 256-byte type-0 configuration header of one simulated PCI function,
// kept as a value plus a writable mask: a write keeps the read-only bits
// and takes the writable ones, so IDs and class cannot change and a BAR
// keeps only the address bits its size allows (writing all ones and
// reading back gives the size, as a BIOS expects).
//
// Layout built by setup():
//   0x00 vendor, 0x02 device, 0x08 revision, 0x09 prog-if 0, 0x0A subclass,
//   0x0B class, 0x0E header type 0, 0x2C/0x2E subsystem = vendor/device,
//   0x3D interrupt pin 1 (INTA#), 0x34 capability pointer.
//   Command (0x04) writable bits: I/O space, memory space, bus master,
//   palette snoop, parity, SERR#, interrupt disable (mask 0x0567).
//   Status (0x06): bit 4 (capability list) when there is a list; read-only.
//   BARs 0x10-0x24: memory BARs keep ~(size-1) & ~0xF, I/O BARs
//   ~(size-1) & ~0x3 with bit 0 reading 1; a BAR of size 0 reads 0.
//   Expansion ROM BAR 0x30: ~(size-1) & 0xFFFFF800 plus the enable bit 0.
//   0x0C cache line, 0x0D latency timer, 0x3C interrupt line: writable.
//   Capabilities: link "agp" puts AGP (id 0x02) at 0x58, "pcie" PCI
//   Express (id 0x10) at 0x58, "pci" none; an explicit list of (offset, id)
//   pairs replaces that and is chained in the order given.
//
// Accesses of width 1, 2 or 4 at any offset: bytes are little-endian
// lanes; bytes past 0xFF read 0xFF and are not written.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "facts/pci_config.h"
#include "platform/sim/machine_spec.h"

namespace sim {

// BAR indexes: 0-5 the base address registers (0x10 .. 0x24), then the
// expansion ROM's (0x30).
constexpr int NUM_BARS = pci::BAR_COUNT;
constexpr int ROM_BAR = NUM_BARS;
constexpr int BAR_SLOTS = NUM_BARS + 1;

struct BarLayout {
    std::array<uint32_t, BAR_SLOTS> size{};  // power of two, or 0: not implemented
    std::array<bool, BAR_SLOTS> io{};        // I/O BAR (never the ROM BAR)
};

// Configuration offset of BAR i (0-5) or of the ROM BAR.
constexpr uint8_t bar_offset(int bar) { return bar == ROM_BAR ? pci::ROM_ADDRESS : pci::bar(bar); }

constexpr uint16_t CMD_IO = pci::COMMAND_IO;
constexpr uint16_t CMD_MEMORY = pci::COMMAND_MEMORY;
constexpr uint16_t CMD_MASTER = pci::COMMAND_MASTER;
constexpr uint16_t CMD_WRITABLE = 0x0567;
constexpr uint32_t ROM_ENABLE = pci::ROM_ENABLE;

class ConfigSpace {
public:
    ConfigSpace();  // all zero, nothing writable

    // Builds the header for a card: IDs, class, capabilities, BAR masks,
    // then the boot values of command and BARs (bar values pass the mask).
    void setup(const CardSpec& card, const BarLayout& layout);

    // Bus accesses (mechanism #1 and PCI BIOS). width 1, 2 or 4.
    uint32_t read(uint32_t off, int width) const;
    void write(uint32_t off, uint32_t value, int width);

    // Model-side accesses that bypass the mask (a chip can change its own
    // read-only registers) and do not call the hook.
    void poke(uint32_t off, uint32_t value, int width);
    void set_writable(uint32_t off, uint32_t mask, int width);

    // Called after any bus write touching the command register, a BAR or
    // the ROM BAR: the memory map must be decoded again.
    std::function<void()> on_decode_change;

    uint16_t command() const { return static_cast<uint16_t>(read(pci::COMMAND, 2)); }
    uint32_t bar(int i) const { return read(bar_offset(i), 4); }
    // Base address a BAR decodes at (type bits stripped; for the ROM BAR
    // the enable bit stripped).
    uint32_t bar_base(int i) const;
    bool rom_enabled() const { return (bar(ROM_BAR) & ROM_ENABLE) != 0; }

    const std::array<uint8_t, 256>& bytes() const { return value_; }

private:
    std::array<uint8_t, 256> value_{};
    std::array<uint8_t, 256> mask_{};
    std::array<bool, BAR_SLOTS> bar_io_{};
};

} // namespace sim
