// The command bytes, addresses and status bits the flash parts decode,
// with the names their datasheets give them.
#pragma once

#include <cstdint>

namespace sim {

// JEDEC parallel parts: the unlock cycles and the command bytes written
// after them (AA at 5555, 55 at 2AAA, command at 5555).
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

// SPI instructions.
namespace spi_op {
constexpr uint8_t WRSR = 0x01;       // write status register
constexpr uint8_t PP = 0x02;         // page program (byte program on byte-wise parts)
constexpr uint8_t READ = 0x03;
constexpr uint8_t WRDI = 0x04;       // write disable
constexpr uint8_t RDSR = 0x05;       // read status register
constexpr uint8_t WREN = 0x06;       // write enable
constexpr uint8_t FAST_READ = 0x0B;
constexpr uint8_t SST45_PROGRAM = 0x10;
constexpr uint8_t RDID_ATMEL = 0x15; // AT25F read ID
constexpr uint8_t SECTOR_ERASE_4K = 0x20;
constexpr uint8_t EWSR = 0x50;       // enable write status register
constexpr uint8_t BLOCK_ERASE_52 = 0x52;
constexpr uint8_t CHIP_ERASE_60 = 0x60;
constexpr uint8_t CHIP_ERASE_62 = 0x62;  // AT25F
constexpr uint8_t READ_ID_90 = 0x90;
constexpr uint8_t SST45_STATUS = 0x9F;   // status stream while selected
constexpr uint8_t RES = 0xAB;            // release from deep power-down, read electronic signature
constexpr uint8_t AAI = 0xAF;            // auto-address-increment program
constexpr uint8_t BULK_ERASE = 0xC7;
constexpr uint8_t SST45_ERASE_CONFIRM = 0xD0;
constexpr uint8_t SECTOR_ERASE_D7 = 0xD7;  // Pm25LV 4K sector
constexpr uint8_t SECTOR_ERASE_D8 = 0xD8;  // M25P 32K sector, Pm25LV block
} // namespace spi_op

// SPI status register bits.
constexpr uint8_t SR_WIP = 0x01;   // write in progress
constexpr uint8_t SR_WEL = 0x02;   // write enable latch
constexpr uint8_t SR_BP = 0x0C;    // block protect BP1, BP0
constexpr uint8_t SR_AAI = 0x40;   // SST25: auto-address-increment mode
constexpr uint8_t SR_SRWD = 0x80;  // status register write disable
constexpr unsigned SR_BP_SHIFT = 2;

// Status a parallel part drives while it is busy: DQ7 the complement of
// the last byte written (data polling), DQ6 toggling on every read.
constexpr uint8_t dq7_data_polling(uint8_t last_written)
{
    return uint8_t(~last_written & 0x80);
}
constexpr uint8_t dq6_toggle(bool phase)
{
    return phase ? 0x40 : 0x00;
}

// The SST45LF010's status stream byte: bit 0 = ready.
constexpr uint8_t sst45_status(bool busy)
{
    return busy ? 0x00 : 0x01;
}

} // namespace sim
