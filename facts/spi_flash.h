// Instruction bytes and status-register bits of the 25-series SPI serial
// flash parts (ST M25P, SST 25VF, Atmel AT25F, PMC Pm25LV), from their
// datasheets. Where vendors differ the name says whose it is.
#pragma once

#include <cstdint>

namespace spi {

// Instructions.
constexpr uint8_t WRSR = 0x01;             // write status register
constexpr uint8_t PAGE_PROGRAM = 0x02;     // page program (SST: byte program)
constexpr uint8_t READ = 0x03;
constexpr uint8_t WRDI = 0x04;             // write disable
constexpr uint8_t RDSR = 0x05;             // read status register
constexpr uint8_t WREN = 0x06;             // write enable
constexpr uint8_t RDID_ATMEL = 0x15;       // Atmel/PMC read ID
constexpr uint8_t EWSR = 0x50;             // SST: enable write status register
constexpr uint8_t CHIP_ERASE_SST = 0x60;   // SST (and others' alternate) chip erase
constexpr uint8_t CHIP_ERASE_ATMEL = 0x62; // Atmel AT25F chip erase
constexpr uint8_t RDID_JEDEC = 0x9F;       // JEDEC manufacturer and device ID
constexpr uint8_t RES = 0xAB;              // release from deep power-down, read signature
constexpr uint8_t AAI_PROGRAM = 0xAF;      // SST: auto-address-increment program
constexpr uint8_t CHIP_ERASE = 0xC7;       // chip (bulk) erase

// Status register bits.
constexpr uint8_t SR_WIP = 0x01;  // write in progress (busy)
constexpr uint8_t SR_WEL = 0x02;  // write enable latch
constexpr uint8_t SR_BP = 0x0C;   // block protect bits BP0 and BP1

// JEDEC manufacturer IDs of the serial parts' makers.
constexpr uint8_t MAKER_ATMEL = 0x1F;
constexpr uint8_t MAKER_PMC = 0x9D;
constexpr uint8_t MAKER_SST = 0xBF;

} // namespace spi
