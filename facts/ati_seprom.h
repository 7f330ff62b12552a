// The ATI chip's serial-EEPROM interface, as the program drives it and the
// simulator's ATI card decodes it: its two registers, the busy bits of
// seprom_cntl1, and the interface's own status layout (the answer of its
// own read-status instruction).
#pragma once

#include <cstdint>

constexpr uint32_t SEPROM_CNTL1 = 0x1C0;  // command word; busy bits while shifting
constexpr uint32_t SEPROM_CNTL2 = 0x1C4;  // bits 16-23: the instruction byte (0: the own one)

constexpr uint32_t SEPROM_BUSY = 0x1100;  // seprom_cntl1 bits while a transaction shifts

// The own status layout.
constexpr uint8_t SEPROM_OWN_BUSY = 0x80;
constexpr uint8_t SEPROM_OWN_WRITE_ENABLED = 0x10;
