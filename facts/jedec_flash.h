// The JEDEC software command set of the parallel flash and EEPROM parts
// (SST 29EE/39SF/39VF, Atmel AT29/AT49, AMD Am29LV, Winbond, PMC Pm39LV),
// as their datasheets give it: the unlock cycles (AA at 5555, 55 at 2AAA)
// and the command bytes written at 5555 after them. The program's ATI and
// NVIDIA roads write these cycles; the simulator's parallel parts decode
// them.
#pragma once

#include <cstdint>

namespace jedec {

constexpr uint32_t UNLOCK_ADDR1 = 0x5555;
constexpr uint32_t UNLOCK_ADDR2 = 0x2AAA;
constexpr uint8_t UNLOCK_DATA1 = 0xAA;
constexpr uint8_t UNLOCK_DATA2 = 0x55;
constexpr uint8_t BYTE_PROGRAM = 0xA0;    // on page-write EEPROMs: SDP enable and page write
constexpr uint8_t ERASE_SETUP = 0x80;     // sixth cycle follows a second unlock
constexpr uint8_t CHIP_ERASE = 0x10;      // sixth cycle
constexpr uint8_t SECTOR_ERASE = 0x30;    // sixth cycle, at an address in the sector
constexpr uint8_t BLOCK_ERASE = 0x50;     // sixth cycle: Pm39LV 64K block, W39L010 4K sector
constexpr uint8_t SDP_DISABLE = 0x20;     // sixth cycle on page-write EEPROMs
constexpr uint8_t BOOT_BLOCK_LOCK = 0x40; // sixth cycle: boot block lockout
constexpr uint8_t ID_ENTRY6 = 0x60;       // sixth cycle: software ID entry, six-cycle form
constexpr uint8_t ID_ENTRY = 0x90;        // software ID entry
constexpr uint8_t ID_EXIT = 0xF0;         // software ID exit; reset to read mode

} // namespace jedec
