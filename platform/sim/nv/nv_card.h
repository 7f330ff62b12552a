// The NVIDIA chip model: BAR0 is the 32 MB register window with
//   0x000200  bit 20 opens the PROM window
//   0x001204  serial control: while bit 0 (bypass) is set, bits 1-3 drive
//             the serial part's CS# (active low), clock and data in; bit 4
//             reads the part's data output at the moment of the read
//   0x001850  PROM access: 0 hands the PROM pins to the host, 1 to the chip
//             (fault prom_stuck: reads back 1, the host never gets them)
//   0x00C040  host clock
//   0x101000  strap (bits 29/30: the board carries a serial part)
//   0x300000  the PROM window: byte a of the part (mirrored); parallel parts
//             are read and written on their pins, serial parts read as
//             array fetches of the chip. It decodes while bit 20 of 0x200
//             is set and the host owns the pins; otherwise reads are 0xFF,
//             writes vanish, and both are counted.
// Any other register is plain storage. The expansion ROM BAR shows the
// part's array as on the generic card.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "facts/nv_chip.h"
#include "platform/sim/pci_card.h"

namespace sim {

// The serial control register and the pins it drives. A plain struct: the
// bit-banging reaches it millions of times a run, and in a polymorphic
// card the sanitizer checks the card's type at every member it touches.
struct SerialPins {
    SpiFlash* spi = nullptr;
    uint32_t reg = 0;          // bits 0-3 as written
    bool cs_asserted = false;  // pins as the part sees them
    bool clock_high = false;
    // The part's data output as it drove it after the last select or
    // falling edge the pins gave it: in SPI mode 0 it changes only then, so
    // a read needs no call into the part.
    bool data_out = true;
    uint64_t selects = 0;

    // With the part's data output in bit 4 (inline: half the bit-banging's
    // accesses read it).
    uint32_t read() const { return (reg & NV_SC_BYPASS) && spi && data_out ? reg | NV_SC_DATA_IN : reg; }
    void write(uint32_t value);
    void attach(SpiFlash* part);
};

class NvCard : public PciCard {
public:
    NvCard(const CardSpec& sheet, Machine& machine);

    uint32_t mem_read(int bar, uint32_t off, int width) override;
    void mem_write(int bar, uint32_t off, uint32_t value, int width) override;
    void dump_state(StateLines& out) const override;
    bool rom_decode_by_base() const override { return true; }  // it always decodes

    // Replaces the part (device tests put an instrumented part here).
    void attach_part(std::unique_ptr<FlashPart> part);

    // Counters for tests and the state dump.
    uint64_t closed_prom_accesses() const { return closed_prom_accesses_; }
    uint64_t serial_selects() const { return serial_.selects; }
    uint64_t prom_brackets() const { return prom_brackets_; }

private:
    uint32_t reg_read(uint32_t off);
    void reg_write(uint32_t off, uint32_t value);
    bool prom_open() const;
    uint8_t prom_read(uint32_t a);
    void prom_write(uint32_t a, uint8_t v);

    void find_interfaces();

    std::unordered_map<uint32_t, uint32_t> regs_;  // plain storage
    uint32_t reg_200_ = 0;
    uint32_t prom_access_ = 1;   // the chip owns the PROM pins at power-on
    ParallelFlash* parallel_ = nullptr;  // the part's interface, whichever it has
    SerialPins serial_;
    uint64_t closed_prom_accesses_ = 0;
    uint64_t prom_brackets_ = 0;  // times the host took the pins
};

std::unique_ptr<Card> make_nv_card(const CardSpec& sheet, Machine& machine, std::string* err);

} // namespace sim
