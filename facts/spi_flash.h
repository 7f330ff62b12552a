// Instruction bytes and status-register bits of the 25-series SPI serial
// flash parts (ST M25P, SST 25VF and 45LF, Atmel AT25F, PMC Pm25LV), with
// the mnemonics their datasheets give them. Where vendors differ the name
// says whose the byte is, or which byte it is.
#pragma once

#include <cstdint>

namespace spi {

// Instructions.
constexpr uint8_t WRSR = 0x01;       // write status register
constexpr uint8_t PP = 0x02;         // page program (byte program on byte-wise parts)
constexpr uint8_t READ = 0x03;
constexpr uint8_t WRDI = 0x04;       // write disable
constexpr uint8_t RDSR = 0x05;       // read status register
constexpr uint8_t WREN = 0x06;       // write enable
constexpr uint8_t FAST_READ = 0x0B;
constexpr uint8_t SST45_PROGRAM = 0x10;  // SST45LF010: address, byte, one trailing byte
constexpr uint8_t RDID_ATMEL = 0x15;     // Atmel AT25F and PMC read ID
constexpr uint8_t SECTOR_ERASE_4K = 0x20;
constexpr uint8_t EWSR = 0x50;           // SST: enable write status register
constexpr uint8_t BLOCK_ERASE_52 = 0x52;
constexpr uint8_t CHIP_ERASE_60 = 0x60;  // SST chip erase (others' alternate); SST45LF010's erase setup
constexpr uint8_t CHIP_ERASE_62 = 0x62;  // Atmel AT25F chip erase
constexpr uint8_t READ_ID_90 = 0x90;
constexpr uint8_t SST45_STATUS = 0x9F;   // SST45LF010: status stream while selected, bit 0 = ready
constexpr uint8_t RES = 0xAB;            // release from deep power-down, read electronic signature
constexpr uint8_t AAI = 0xAF;            // SST: auto-address-increment program
constexpr uint8_t BULK_ERASE = 0xC7;     // chip (bulk) erase
constexpr uint8_t SST45_ERASE_CONFIRM = 0xD0;
constexpr uint8_t SECTOR_ERASE_D7 = 0xD7;  // Pm25LV 4K sector
constexpr uint8_t SECTOR_ERASE_D8 = 0xD8;  // M25P 32K sector, Pm25LV block

// Status register bits.
constexpr uint8_t SR_WIP = 0x01;   // write in progress (busy)
constexpr uint8_t SR_WEL = 0x02;   // write enable latch
constexpr uint8_t SR_BP = 0x0C;    // block protect bits BP1 and BP0
constexpr uint8_t SR_AAI = 0x40;   // SST25: auto-address-increment mode
constexpr uint8_t SR_SRWD = 0x80;  // status register write disable
constexpr unsigned SR_BP_SHIFT = 2;

// The SST45LF010's status stream byte: bit 0 = ready.
constexpr uint8_t SST45_READY = 0x01;

// JEDEC manufacturer IDs of the serial parts' makers.
constexpr uint8_t MAKER_ATMEL = 0x1F;
constexpr uint8_t MAKER_PMC = 0x9D;
constexpr uint8_t MAKER_SST = 0xBF;

} // namespace spi
