// Serial flash behind the ATI chip's serial-EEPROM interface: the command
// engine and write disables, the per-vendor write drivers, identification,
// the lock check. The serial program command itself is ComSFProgram
// (aticmd.h).
//
// Every operation takes the register window and the ROM window of an open
// access (SetupAccess). Texts returned are constant, except "write error at
// %d", which lives in the driver's own buffer until that driver runs again;
// callers print them with "Error: %s\n". Null means success.
#pragma once

#include <cstdint>
#include <span>

#include "facts/ati_seprom.h"
#include "facts/spi_flash.h"
#include "hw/window.h"

struct AtiRun;

// Command words written to seprom_cntl1: the program's setting in bits
// 24-31, the interface's command below.
constexpr uint32_t SF_SETTING = 0x09000000;
constexpr uint32_t SF_READ_MODE = SF_SETTING | SEPROM_READ;
constexpr uint32_t SF_INSTR = SF_SETTING | SEPROM_ONE_BYTE;
constexpr uint32_t SF_WRDI = SF_SETTING | SEPROM_WRITE_DISABLE;
constexpr uint32_t SF_WRSR = SF_SETTING | SEPROM_WRITE_STATUS;
constexpr uint32_t SF_STATUS = SF_SETTING | SEPROM_ANSWER;
constexpr uint32_t SF_PAGE256 = SF_SETTING | seprom_page_write(256);
constexpr uint32_t SF_PAGE128 = SF_SETTING | seprom_page_write(128);
static_assert(SF_PAGE256 == 0x09FF0200 && SF_PAGE128 == 0x097F0200);

// Instruction bytes placed in bits 16-23 of seprom_cntl2.
constexpr uint8_t SFI_WREN = spi::WREN;
constexpr uint8_t SFI_WRDI = spi::WRDI;
constexpr uint8_t SFI_RDSR = spi::RDSR;
constexpr uint8_t SFI_WRSR = spi::WRSR;
constexpr uint8_t SFI_EWSR = spi::EWSR;
constexpr uint8_t SFI_ERASE_SST = spi::CHIP_ERASE_60;
constexpr uint8_t SFI_ERASE_ATMEL = spi::CHIP_ERASE_62;
constexpr uint8_t SFI_ERASE_ST = spi::BULK_ERASE;
constexpr uint8_t SFI_RDID = spi::RDID_ATMEL;
constexpr uint8_t SFI_RES = spi::RES;

// Limits of the waits, in hw::clock() units (91 per second).
constexpr long SF_LIMIT_1S = 91;
constexpr long SF_LIMIT_2S = 182;
constexpr long SF_LIMIT_5S = 455;
constexpr long SF_LIMIT_10S = 910;
constexpr long SF_LIMIT_600S = 54600;

// Size of the image buffers of the serial road.
constexpr uint32_t SF_BUF_SIZE = 131072;

// ---- Command engine --------------------------------------------------------------

void SFReadEnable(hw::Window reg);
const char* SFWriteDisableISSI(hw::Window reg, hw::Window rom);
const char* SFWriteDisableSST(hw::Window reg, hw::Window rom);
const char* SFWriteDisableATMEL(hw::Window reg, hw::Window rom);
const char* SFWriteDisableST(hw::Window reg, hw::Window rom);

// Basic steps, shared by the drivers and the lock check.
// Writes the saved low 16 bits of seprom_cntl2 with instruction byte instr.
void sf_put_instr(hw::Window reg, uint32_t saved, uint8_t instr);
// Waits until seprom_cntl1 shows neither busy bit; false when limit passed.
bool sf_idle_wait(hw::Window reg, long limit);
// Status with instruction byte 0x05 (busy bit 0, write enabled bit 1).
uint8_t sf_status(hw::Window reg, hw::Window rom, uint32_t saved);
// The interface's own status (busy bit 7, write enabled bit 4).
uint8_t sf_status_own(hw::Window reg, hw::Window rom);
// Ready waits; the instruction kind writes the saved value back on both ends.
// One look for the fast waits, which never wait longer than the fixed
// pause they replace: whether the interface has nothing in flight, and
// (from read mode, back in read mode after) whether the part's status
// says ready too (the interface's own status on a part without one).
bool sf_interface_idle(hw::Window reg);
bool sf_part_ready(hw::Window reg, hw::Window rom, uint32_t saved, bool own_status);
bool sf_ready_wait(hw::Window reg, hw::Window rom, uint32_t saved, long limit);
bool sf_ready_wait_own(hw::Window reg, hw::Window rom, long limit);

// Asks the part who it is and refines the ROM type code *code (0x1F answer:
// 9, or 5 kept for a 1F 60 answer on a code-5 board; 0x9D: 10, 15 or 13;
// 0xBF 0x48: 7; 0x00: 12; 11 becomes 12). Leaves the
// interface in read mode. False when the part stays busy for 5 seconds
// (seprom_cntl2 is put back, read mode is not restored).
bool sf_identify(hw::Window reg, hw::Window rom, uint32_t* code);

// ---- Write drivers -------------------------------------------------------------------
// data: the image (bytes past the file's end are 0xFF); len: bytes to write.
// No byte past data.size() is ever read.

const char* SFWriteST(hw::Window reg, hw::Window rom, std::span<const uint8_t> data, uint32_t len);
const char* SFWriteATMEL(hw::Window reg, hw::Window rom, std::span<const uint8_t> data,
                         uint32_t len);
const char* SFWritePMC(hw::Window reg, hw::Window rom, std::span<const uint8_t> data, uint32_t len);
const char* SFWriteSST(hw::Window reg, hw::Window rom, std::span<const uint8_t> data, uint32_t len);
const char* SFWriteISSI(hw::Window reg, hw::Window rom, std::span<const uint8_t> data,
                        uint32_t len);

// The driver and write disable that belong to a ROM type code above 4.
using SFWriteFn = const char* (*)(hw::Window, hw::Window, std::span<const uint8_t>, uint32_t);
using SFDisableFn = const char* (*)(hw::Window, hw::Window);
struct SFDriver {
    SFWriteFn write;
    SFDisableFn disable;
    bool erases;  // the driver erases the whole part first
};
SFDriver sf_driver(uint32_t code);

// ---- Lock check ------------------------------------------------------------------------

// 1 when the part refused a trial write while write-disabled, else 0.
// A part found to take the trial write gets its content back.
int SFRomCheckLock(AtiRun& run, uint8_t bn, uint8_t dn, uint16_t idx, hw::Window rom);
// data: a copy of the part's first len bytes. Null: locked; else a reason.
const char* SFCheckLockISSI(hw::Window reg, hw::Window rom, std::span<const uint8_t> data,
                            uint32_t len);
const char* SFCheckLockATMEL(hw::Window reg, hw::Window rom, std::span<const uint8_t> data,
                             uint32_t len);
