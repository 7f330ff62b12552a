// The ATI chip's serial-EEPROM interface, as the program drives it and the
// simulator's ATI card decodes it: its two registers, the busy bits of
// seprom_cntl1, and the interface's own status layout (the answer of its
// own read-status instruction).
#pragma once

#include <cstdint>

constexpr uint32_t SEPROM_CNTL1 = 0x1C0;  // command word; busy bits while shifting
constexpr uint32_t SEPROM_CNTL2 = 0x1C4;  // bits 16-23: the instruction byte (0: the own one)
constexpr unsigned SEPROM_INSTR_SHIFT = 16;

constexpr uint32_t SEPROM_BUSY = 0x1100;  // seprom_cntl1 bits while a transaction shifts

// seprom_cntl1's command word: bits 0-23 say what the interface does with
// the next window access; bits 24-31 are the program's own setting.
constexpr uint32_t SEPROM_WORD = 0x00FFFFFF;
constexpr uint32_t SEPROM_READ = 0x000000;           // window reads are flash data
constexpr uint32_t SEPROM_ONE_BYTE = 0x000001;       // one-byte instruction (own: write enable)
constexpr uint32_t SEPROM_WRITE_DISABLE = 0x000002;
constexpr uint32_t SEPROM_WRITE_STATUS = 0x000008;   // the byte written at offset 0
constexpr uint32_t SEPROM_ANSWER = 0x000010;         // read status, or another instruction's answer
constexpr uint32_t SEPROM_PAGE_WRITE = 0x000200;     // in bits 0-15; bits 16-23: the page's length - 1
constexpr unsigned SEPROM_PAGE_LEN_SHIFT = 16;
constexpr uint32_t seprom_page_write(uint32_t len)
{
    return ((len - 1) << SEPROM_PAGE_LEN_SHIFT) | SEPROM_PAGE_WRITE;
}

// The own status layout.
constexpr uint8_t SEPROM_OWN_BUSY = 0x80;
constexpr uint8_t SEPROM_OWN_WRITE_ENABLED = 0x10;
