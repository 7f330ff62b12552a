// The EEPROM engine of the NVIDIA road: PROM access and identification,
// the serial bit layer, reading and identity, programming and erase.
#pragma once

#include <cstdio>

#include "nv/nvdefs.h"

// ---- PROM access and identification ----------------------------------------
TX_NVBOOL enable_prom(int nvchip_type);
TX_NVBOOL disable_prom(int nvchip_type);
TX_NVBOOL checkFOR_EEPROM(int nvchip_type, TX_EEPROM_ID* id_p);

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
inline BYTE prom_rb(DWORD a) { return nv_base.rb(NV_PROM_WINDOW + a); }
inline void prom_wb(DWORD a, BYTE v) { nv_base.wb(NV_PROM_WINDOW + a, v); }
// 0xAA at 0x5555, 0x55 at 0x2AAA, then the command at 0x5555.
void unlock_cycles(BYTE command);

// ---- Serial bit layer -------------------------------------------------------
extern DWORD m_dwControl;
extern DWORD dwValue;
extern int nBit;
extern DWORD dwSerialData;
extern BYTE byStatusRegister;

DWORD ReadControl();
void WriteControl(DWORD m_dwControl);
void BypassEnable();
void BypassDisable();
void AssertChipSelect();
void DeassertChipSelect();
void ClockBit();
void SendSerialData(BYTE byData);
BYTE ReceiveSerialData();
void WaitForReady(int nInitialDelay, int nPollDelay);
void WaitForReady1();
// The serial byte part's ready answer, in a select of its own.
bool ByteSerialReady();

// ---- Reading, comparison and identity --------------------------------------
constexpr DWORD FILE_BUFFER_SIZE = 65536;
extern BYTE file_buffer[FILE_BUFFER_SIZE];
extern int bytes_read_from_file;
// File offset of the chosen image; one global shared with the ATI road.
extern uint32_t lPtr;
// File offset where the chosen image of a container ends (the next image
// starts there); 0 when the image runs to the end of the file.
extern uint32_t lImageEnd;

TX_NVBOOL get_rom_size(TX_EEPROM_ID flash_type, int nvchip_type, DWORD* rom_sizep);
DWORD read_rom_to_buffer(TX_EEPROM_ID flash_type, int nvchip_type, BYTE* inbuf, DWORD start_offset,
                         int byte_count);
TX_NVBOOL read_rom_to_file(TX_EEPROM_ID flash_type, int nvchip_type, FILE* fp);
TX_NVBOOL compare_rom_to_file(TX_EEPROM_ID flash_type, int nvchip_type, FILE* fp, long int* miscompare_offset);
TX_NVBOOL display_rom_rev_and_crc(TX_EEPROM_ID flash_type, int nvchip_type);
TX_NVBOOL get_romfile_to_buffer(TX_EEPROM_ID flash_type, BYTE* targetbuf, FILE* fp);
TX_NVBOOL check_romfile_PCI_devnumber(TX_EEPROM_ID flash_type, FILE* fp, short int device_index, TX_NVBOOL pause);
// The IDs of the PCI data structure the pointer at 0x18 leads to. false
// (IDs left untouched) when the structure lies outside the len bytes held.
bool get_rom_image_PCI_devnumber(const BYTE* romimage_p, DWORD len, WORD* devidp, WORD* venidp);
TX_NVBOOL GetHVInfo(int nvchip_type);
TX_NVBOOL GetHVChecksum(int nvchip_type);

// Reads the first 64 KB of the PROM window into buf (the caller holds the
// bracket), the span every identity search of the board looks at.
void read_prom_64k(BYTE* buf);
// Offset of the first "$HX" in 128..65534 within len bytes, or -1.
long find_board_record(const BYTE* buf, DWORD len);
// The card number of the board record, 0xFF without one.
BYTE card_number_of(const BYTE* buf, DWORD len);

// ---- Programming and erase --------------------------------------------------
extern int user_update_frequency;
extern BYTE bSuccess;
extern int nAttempts;

TX_NVBOOL Kestrom_ProgramByte(TX_EEPROM_ID flash_type, int nvchip_type, DWORD adr, BYTE data_byte);
TX_NVBOOL Kestrom_Program128ByteSector(TX_EEPROM_ID flash_type, int nvchip_type, BYTE* inbuf, DWORD adr);
DWORD KesTrom_ProgramBuffer(TX_EEPROM_ID flash_type, int nvchip_type, BYTE* inbuf, DWORD start_offset,
                            int byte_count);
TX_NVBOOL chip_erase(TX_EEPROM_ID flash_type, int nvchip_type, TX_NVBOOL forced);
TX_NVBOOL WriteFileToFlash(TX_EEPROM_ID flash_type, int nvchip_type, FILE* fp);
// buf holds FILE_BUFFER_SIZE bytes.
TX_NVBOOL check_cardno(int nvchip_type, BYTE* buf);

// ---- The whole part, for a backup and its restore ---------------------------
// Every byte the part holds (eeprom_size), read through the PROM window.
// data holds the part's size; false after a message.
bool read_whole_eeprom(TX_EEPROM_ID flash_type, int nvchip_type, BYTE* data);
// Erases the part as its class needs and writes data (the part's size)
// over all of it, then reads it back. False after a message; *verified:
// the bytes from offset 0 that read back as data.
bool write_whole_eeprom(TX_EEPROM_ID flash_type, int nvchip_type, BYTE* data, DWORD* verified);

// ---- CRC-32 -------------------------------------------------------------------
DWORD BufCrc32(const BYTE* buffer, DWORD numBytes);
