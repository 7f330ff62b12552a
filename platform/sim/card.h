// A card on the simulated PCI bus: one type-0 function with its
// configuration space, the ranges its BARs decode, and (optionally) the
// flash part it carries. The bus decodes addresses and hands each access
// to the card with the BAR it hit; the card's chip model decides what the
// access does. The bus knows nothing of chips, the chip nothing of the
// bus's decoding.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/sim/clock.h"
#include "platform/sim/config_space.h"
#include "platform/sim/flash/part.h"
#include "platform/sim/machine_spec.h"

namespace sim {

class Machine;

class Card {
public:
    virtual ~Card() = default;

    virtual const CardSpec& sheet() const = 0;
    virtual ConfigSpace& config() = 0;
    virtual const ConfigSpace& config() const = 0;

    // Size of BAR i (0-5, ROM_BAR); 0: not implemented. I/O BARs say so.
    virtual uint32_t bar_size(int bar) const = 0;
    virtual bool bar_is_io(int bar) const = 0;

    // An access the bus decoded into BAR `bar` at offset `off`.
    virtual uint32_t mem_read(int bar, uint32_t off, int width) = 0;
    virtual void mem_write(int bar, uint32_t off, uint32_t value, int width) = 0;
    virtual uint32_t io_read(int bar, uint32_t off, int width) = 0;
    virtual void io_write(int bar, uint32_t off, uint32_t value, int width) = 0;

    // Whether the expansion ROM may decode at `base` now (beyond the
    // enable and memory-space bits the bus checks itself).
    virtual bool rom_decodes_at(uint32_t base) const = 0;
    // Whether rom_decodes_at answers by the base alone: then the bus asks
    // it once per decoding of the map, not at each access.
    virtual bool rom_decode_by_base() const { return false; }

    // The part on the card, or null.
    virtual FlashPart* flash() = 0;
    virtual const FlashPart* flash() const = 0;

    // Adds this card's lines to the --state dump.
    virtual void dump_state(StateLines& out) const = 0;
};

} // namespace sim
