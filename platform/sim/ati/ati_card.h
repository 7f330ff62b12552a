// The ATI chip model: a PciCard with the chip's own BARs and registers and
// the ROM window decoder between the bus and the flash part.
//
// BARs: 0x10 memory aperture (128 MB), 0x14 I/O range (256 bytes),
// 0x18 register window (64 KB), expansion ROM (128 KB).
//
// Registers (byte offsets of the register window, 32-bit words, any width):
//   0xE4   bits 20-23 the ROM type code (read-only), other bits storage
//   0xE8   bit 16: a flash part is fitted (read-only; 0 without a part or
//          with the card fault no_flash_present). The flash-presence test
//          of the kilnmark.cfg records reads this bit: flreg e8, flmask
//          10000, flval 10000.
//   0x1C0, 0x1C4  seprom_cntl1 / seprom_cntl2: on a board with a serial part
//          the serial-EEPROM interface; otherwise storage
//   any other offset: storage, with the machine file's power-on values.
// I/O range: the dword at +0xE0 carries the private ID in bits 16-19.
//
// ROM window: on a serial board every access goes to the serial-EEPROM
// interface. On a parallel board the decoder applies the board's wiring:
//   plain     window offset = part address, data unchanged
//   permuted  window offset bit k drives part address pin ADDR_LINE[k],
//             window data bit k drives part data pin DATA_LINE[k]
//   inverted  address lines A0-A15 and all data lines complemented, both ways
// then the part ignores address bits above its size (mirroring). A write
// reaches the part only while every write_enable condition of the machine
// file holds; otherwise it is dropped and counted.
//
// rom_decode "own": the ROM BAR decodes wherever it is programmed;
// "aperture": only while its base lies inside the range BAR0 had at boot.
#pragma once

#include <memory>
#include <string>

#include "platform/sim/card.h"
#include "platform/sim/pci_card.h"

namespace sim {

class Machine;

std::unique_ptr<Card> make_ati_card(const CardSpec& sheet, Machine& machine, std::string* err);
// The chip's BARs: aperture, I/O, registers, ROM.
BarLayout ati_layout();

// The wiring between the chip's ROM window and a parallel part: part
// address for a window offset, and data in both directions.
enum class Wiring { plain, permuted, inverted };
uint32_t wire_address(Wiring w, uint32_t window_off);
uint8_t wire_write_data(Wiring w, uint8_t window_byte);  // window -> part pins
uint8_t wire_read_data(Wiring w, uint8_t part_byte);     // part pins -> window

} // namespace sim
