// The EEPROM engine of the NVIDIA road: PROM access and identification,
// the serial bit layer, reading and identity, programming and erase.
#pragma once

#include <cstdio>

#include "nv/run.h"

// ---- PROM access and identification ----------------------------------------
TX_NVBOOL enable_prom(NvRun& run, int nvchip_type);
TX_NVBOOL disable_prom(NvRun& run, int nvchip_type);
TX_NVBOOL checkFOR_EEPROM(NvRun& run, int nvchip_type, TX_EEPROM_ID* id_p);

// The PROM pins held by the host from open() (enable_prom) to close()
// (disable_prom) or the end of the guard, whichever comes first.
struct PromAccess {
    NvRun& run;
    int nvchip_type;
    bool held = false;

    PromAccess(NvRun& r, int type) : run(r), nvchip_type(type) {}
    PromAccess(const PromAccess&) = delete;
    PromAccess& operator=(const PromAccess&) = delete;
    ~PromAccess() { close(); }

    bool open()
    {
        held = enable_prom(run, nvchip_type) == NVBOOL_True;
        return held;
    }
    TX_NVBOOL close()
    {
        if (!held)
            return NVBOOL_True;
        held = false;
        return disable_prom(run, nvchip_type);
    }
};

// One row of the part table.
// How a part is programmed: page writes or byte programs on the parallel
// pins; SST's auto-address-increment, the serial byte part's own command or
// page programs on the serial pins.
enum ProgramClass { CLASS_NONE, CLASS_PARALLEL_PAGE, CLASS_PARALLEL_BYTE, CLASS_SERIAL_AAI, CLASS_SERIAL_BYTE, CLASS_SERIAL_PAGE };

struct NV_PART_ROW {
    BYTE man[3];   // manufacturer codes of the row's group (unused slots repeat)
    BYTE dev;
    TX_EEPROM_ID id;
    const char* text;
    ProgramClass program;
    DWORD size;    // bytes the part holds
};
// The programming class of a part; CLASS_NONE for one the table lacks.
ProgramClass program_class(TX_EEPROM_ID id);
// The bytes a part holds; 0 for one the table lacks.
DWORD eeprom_size(TX_EEPROM_ID id);
// The row for a code pair, or null.
const NV_PART_ROW* find_part(BYTE man, BYTE dev);

// Byte accesses of the PROM window (EEPROM offset a).
inline BYTE prom_rb(const NvRun& run, DWORD a) { return run.nv_base.rb(NV_PROM_WINDOW + a); }
inline void prom_wb(const NvRun& run, DWORD a, BYTE v) { run.nv_base.wb(NV_PROM_WINDOW + a, v); }
// 0xAA at 0x5555, 0x55 at 0x2AAA, then the command at 0x5555.
void unlock_cycles(const NvRun& run, BYTE command);

// ---- Serial bit layer -------------------------------------------------------
DWORD ReadControl(NvRun& run);
void WriteControl(NvRun& run, DWORD m_dwControl);
void BypassEnable(NvRun& run);
void BypassDisable(NvRun& run);
void AssertChipSelect(NvRun& run);
void DeassertChipSelect(NvRun& run);
void ClockBit(NvRun& run);
void SendSerialData(NvRun& run, BYTE byData);
BYTE ReceiveSerialData(NvRun& run);
void WaitForReady(NvRun& run, int nInitialDelay, int nPollDelay);
void WaitForReady1(NvRun& run);
// The serial byte part's ready answer, in a select of its own.
bool ByteSerialReady(NvRun& run);

// ---- Reading, comparison and identity --------------------------------------
TX_NVBOOL get_rom_size(const NvRun& run, TX_EEPROM_ID flash_type, int nvchip_type, DWORD* rom_sizep);
DWORD read_rom_to_buffer(NvRun& run, TX_EEPROM_ID flash_type, int nvchip_type, BYTE* inbuf, DWORD start_offset,
                         int byte_count);
TX_NVBOOL read_rom_to_file(NvRun& run, TX_EEPROM_ID flash_type, int nvchip_type, FILE* fp);
TX_NVBOOL compare_rom_to_file(NvRun& run, TX_EEPROM_ID flash_type, int nvchip_type, FILE* fp,
                              long int* miscompare_offset);
TX_NVBOOL display_rom_rev_and_crc(NvRun& run, TX_EEPROM_ID flash_type, int nvchip_type);
// Reads the file into targetbuf (FILE_BUFFER_SIZE bytes) and counts what
// it read in run.bytes_read_from_file.
TX_NVBOOL get_romfile_to_buffer(NvRun& run, TX_EEPROM_ID flash_type, BYTE* targetbuf, FILE* fp);
TX_NVBOOL check_romfile_PCI_devnumber(NvRun& run, TX_EEPROM_ID flash_type, FILE* fp, short int device_index,
                                      TX_NVBOOL pause);
// The IDs of the PCI data structure the pointer at 0x18 leads to. false
// (IDs left untouched) when the structure lies outside the len bytes held.
bool get_rom_image_PCI_devnumber(const BYTE* romimage_p, DWORD len, WORD* devidp, WORD* venidp);
TX_NVBOOL GetHVInfo(NvRun& run, int nvchip_type);
TX_NVBOOL GetHVChecksum(NvRun& run, int nvchip_type);

// Reads the first 64 KB of the PROM window into buf (the caller holds the
// bracket), the span every identity search of the board looks at.
void read_prom_64k(const NvRun& run, BYTE* buf);
// Offset of the first "$HX" in 128..65534 within len bytes, or -1.
long find_board_record(const BYTE* buf, DWORD len);
// The card number of the board record, 0xFF without one.
BYTE card_number_of(const BYTE* buf, DWORD len);

// ---- Programming and erase --------------------------------------------------
TX_NVBOOL Kestrom_ProgramByte(const NvRun& run, TX_EEPROM_ID flash_type, int nvchip_type, DWORD adr,
                              BYTE data_byte);
TX_NVBOOL Kestrom_Program128ByteSector(const NvRun& run, TX_EEPROM_ID flash_type, int nvchip_type, BYTE* inbuf,
                                       DWORD adr);
DWORD KesTrom_ProgramBuffer(NvRun& run, TX_EEPROM_ID flash_type, int nvchip_type, BYTE* inbuf, DWORD start_offset,
                            int byte_count);
TX_NVBOOL chip_erase(NvRun& run, TX_EEPROM_ID flash_type, int nvchip_type, TX_NVBOOL forced);
TX_NVBOOL WriteFileToFlash(NvRun& run, TX_EEPROM_ID flash_type, int nvchip_type, FILE* fp);
// buf holds FILE_BUFFER_SIZE bytes.
TX_NVBOOL check_cardno(NvRun& run, int nvchip_type, const BYTE* buf);

// ---- The whole part, for a backup and its restore ---------------------------
// Every byte the part holds (eeprom_size), read through the PROM window.
// data holds the part's size; false after a message.
bool read_whole_eeprom(NvRun& run, TX_EEPROM_ID flash_type, int nvchip_type, BYTE* data);
// Erases the part as its class needs and writes data (the part's size)
// over all of it, then reads it back. False after a message; *verified:
// the bytes from offset 0 that read back as data.
bool write_whole_eeprom(NvRun& run, TX_EEPROM_ID flash_type, int nvchip_type, BYTE* data, DWORD* verified);

// ---- CRC-32 -------------------------------------------------------------------
DWORD BufCrc32(const BYTE* buffer, DWORD numBytes);
