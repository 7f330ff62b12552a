// The ATI road's operations: adapter discovery, register and ROM access,
// board identity and the card-number check, parallel flash identification
// and programming. What they share is the run (ati/run.h); the commands
// themselves are in aticmd.h.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

#include "ati/run.h"
#include "facts/ati_rom_type.h"
#include "facts/pci_config.h"
#include "hw/page_restore.h"
#include "hw/window.h"

// ---- Adapter discovery and selection ------------------------------------------

// The chip's base address registers: memory aperture, I/O ports, registers.
constexpr uint8_t ATI_BAR_MEMORY = pci::bar(0);
constexpr uint8_t ATI_BAR_IO = pci::bar(1);
constexpr uint8_t ATI_BAR_REGISTERS = pci::bar(2);

// The ROM type names and the parallel/serial rule: facts/ati_rom_type.h.
// Boards whose top 1 KB of flash holds HDCP data.
bool chip_is_hdcp(uint16_t chip);
// The board's parallel flash sits behind inverted lines (the R200 case).
bool board_is_inverted(uint16_t chip, uint16_t privateid, uint32_t code);

// Rebuilds run.na, run.bus, run.dev and run.asictype.
void FindAdapter(AtiRun& run);
// The adapter number of a command line: the decimal value of its leading
// digits ("1x" is adapter 1); -1 when the text does not start with a digit.
// A number too large for any list is capped (it is never listed).
int AdapterNumber(const char* num);
// The leading digits of num without their leading zeros, however many, for
// the "not found" message: the number the user gave, not the capped one.
// Returns their count and sets *first to the first of them.
int AdapterDigits(const char* num, const char** first);
int CheckParSer(AtiRun& run, uint8_t bn, uint8_t dn);
uint8_t find_active_device(AtiRun& run, uint8_t pci_bn, uint8_t pci_dn);
void read_hwchipid(AtiRun& run, uint8_t pci_bn, uint8_t pci_dn);

// ---- Register and ROM access ----------------------------------------------------

// Opens the one access of the run (flag != 0; bit 0 asks for the
// flash-presence test). Null on success, else a text the caller prints
// with "%s.\n"; an access already open is refused.
const char* SetupAccess(AtiRun& run, uint8_t bn, uint8_t dn, ASICINFO* info, hw::Window* reg,
                        hw::Window* rom, uint32_t flag);
// Closes the run's access, if one is open: the restoring and closing
// lists, the windows, the configuration values.
void CloseAccess(AtiRun& run);
// Closes the run's access when it goes, whichever way the scope ends, or
// earlier with close().
struct AccessGuard {
    AtiRun& run;
    bool open = true;
    void close()
    {
        if (open)
            CloseAccess(run);
        open = false;
    }
    ~AccessGuard() { close(); }
};
// The open access, if any: which adapter, and its windows. Callers that
// handed their access over (the card-number check) take the windows from
// here instead of keeping old ones.
bool access_open(const AtiRun& run);
bool access_is(const AtiRun& run, uint8_t bn, uint8_t dn);
void access_windows(const AtiRun& run, hw::Window* reg, hw::Window* rom);

void RomWriteEnable(hw::Window reg, const ASICINFO* info);
void RomWriteDisable(hw::Window reg, const ASICINFO* info);
uint32_t Get_RomSFSize(uint16_t romid);
// A write command's check, once the part is identified and before
// anything is written: a part of `size` bytes larger than the ROM window
// (which ends where the card's ROM BAR does) holds bytes the backup
// cannot read, and an erase would destroy them. Prints the refusal and
// returns false then.
bool part_fits_rom_window(uint32_t size, hw::Window rom);

// Register window helpers: a register is the 32-bit word at its byte
// offset with the two low bits ignored.
uint32_t reg_read(hw::Window reg, uint32_t off);
void reg_write(hw::Window reg, uint32_t off, uint32_t v);
// One register triple: AND mask 0 writes the OR value without reading.
void reg_apply(hw::Window reg, uint32_t off, uint32_t andmask, uint32_t orval);
// The ROM type code through an open register window (bits 20-23 of 0xE4).
uint32_t reg_rom_code(hw::Window reg);
// The same code by a byte read, as the listing and the road choice read it.
uint32_t reg_rom_code_byte(hw::Window reg);
// The ROM control register of the register window: 0x4C on a PCI Express
// chip, 0x30 on others. Writing the flash needs it open: bit 1 of 0x4C or
// bit 7 of 0x30. A PCI Express chip closes in two steps: bit 2 after a
// write, bit 1 at the end.
constexpr uint32_t ROM_CNTL = 0x30;
constexpr uint32_t ROM_CNTL_OPEN = 0x80;
constexpr uint32_t ROM_CNTL_PCIE = 0x4C;
constexpr uint32_t ROM_CNTL_PCIE_OPEN = 0x02;
constexpr uint32_t ROM_CNTL_PCIE_WRITTEN = 0x04;
void rom_control_open(hw::Window reg, bool pcie);
// Clears pcie_bit of a PCI Express chip's register, or the other chips' bit.
void rom_control_close(hw::Window reg, bool pcie, uint32_t pcie_bit);
// Configuration byte 0x58 reads 0x10: a PCI Express chip.
bool chip_is_pcie(uint8_t bn, uint8_t dn);

// ---- Board identity and the card-number check -----------------------------------

// Picks the image of the open BIOS file (positioned at its start) whose
// card number fits adapter run.cardno_adapter, into run.lPtr, run.iSize
// and run.cCardNo. Ends the program on a file that is no BIOS file of this
// system.
void GetFileInfo(AtiRun& run, FILE* fp);
// The card-number check of an image against adapter run.cardno_adapter
// (of a fresh adapter list). It reads the board record through an access
// of its own, and the hand-over is explicit: whatever access the run had
// open is closed first, and the check leaves its own open on a parallel
// board (flag 2, no presence test) and none on a serial one. Callers take
// the windows from the run afterwards (access_windows).
int CheckCardNo(AtiRun& run, std::span<const uint8_t> buf, uint8_t* CardNo);
uint8_t GetCardNoForNoTable(std::span<const uint8_t> buf);
// 0 after copying the 13-character part number and a NUL into BiosPartNum
// (at least 14 bytes); 1, BiosPartNum untouched, when there is none.
// Leaves the ATI ROM header offset in run.ATiROMpointer.
int PartNumSearch(AtiRun& run, std::span<const uint8_t> rombuf, char* BiosPartNum);

// ---- Parallel flash identification ------------------------------------------------

// Fills the run's permutation tables: plain (0) or the permuted lines.
void RomRemap(AtiRun& run, uint32_t remap);
// Window offset of a logical address: bits 0-15 through the tables,
// bits 16 and above kept.
uint32_t rom_offset(const AtiRun& run, uint32_t logical);
// The JEDEC unlock cycles and a command, through the run's tables.
void RomUnlock(const AtiRun& run, hw::Window rom, uint8_t command);
uint16_t RomID(const AtiRun& run, hw::Window rom);
uint16_t RomID_invert(const AtiRun& run, hw::Window rom);
const char* RomType(const AtiRun& run, uint16_t id);  // null: not in the table
uint32_t RomSize(const AtiRun& run, uint16_t id);     // 0: not in the table
// Identification with the wiring fallback: plain tables first, the
// permuted ones when the ID is not in the table (they stay in force).
// remapped, when given, tells which tables the ID came through. A part
// that took the command cycles as data gets the pages they changed back.
uint16_t rom_identify(AtiRun& run, hw::Window rom, bool inverted, bool* remapped = nullptr);
// Where each part address shows in the window: through the tables in
// force, or the inverted lines.
hw::PartToWindow rom_wiring(const AtiRun& run, bool inverted);

// ---- Parallel flash programming and checks ---------------------------------------

// Programming result: bits 0-23 a count or offset, bits 24-31 an error code.
constexpr uint32_t PROG_SECTOR_GAVE_UP = 0x01;
constexpr uint32_t PROG_ERASE_TIMEOUT = 0x11;
constexpr uint32_t PROG_BYTE_FAILED = 0x12;
constexpr uint32_t prog_code(uint32_t nw) { return nw >> 24; }
constexpr uint32_t prog_count(uint32_t nw) { return nw & 0x00FFFFFF; }

// data must hold at least len bytes; SegProgram reads (and never past) the
// translated offsets of every sector below the part's size.
uint32_t RomProgram(const AtiRun& run, hw::Window rom, std::span<const uint8_t> data, uint32_t len,
                    uint16_t id, int mac, uint32_t start);
uint32_t SegProgram(const AtiRun& run, hw::Window rom, std::span<const uint8_t> data, uint32_t len,
                    uint32_t romsize, uint32_t sectorsize);
uint32_t ByteProgram(const AtiRun& run, hw::Window rom, std::span<const uint8_t> data, uint32_t len,
                     uint16_t id, uint32_t startaddr);
uint32_t RomCompare(hw::Window rom, std::span<const uint8_t> data, uint32_t len);
// 1 locked (plain writes are ignored), 0 unlocked. An unlocked part gets
// its probed pages back, through the board's lines, before the check
// returns.
// The toggle bit: while a parallel part works, DQ6 flips at each read, so
// two reads in a row differ whatever the board's data wiring. True when
// the part is ready.
bool RomReady(hw::Window rom);
uint32_t RomChecklock(const AtiRun& run, hw::Window rom, uint32_t len, bool inverted = false);
// 0 valid; 1 no 0x55, 2 no 0xAA, 3 length 0, 4 checksum not 0. Bytes the
// buffer does not hold count as missing: the check fails with 4.
int RomFileCheck(std::span<const uint8_t> data);
int RomFileCheck(hw::Window rom);
