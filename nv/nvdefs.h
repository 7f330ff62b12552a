// Shared types, register offsets and the message and beep services of the
// NVIDIA road.
#pragma once

#include <cstdint>
#include <cstdio>

#include "facts/nv_chip.h"
#include "hw/hw.h"

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;

enum TX_NVBOOL { NVBOOL_True = 0, NVBOOL_False = 1 };

enum TX_USERSIGNAL { US_init = 0, US_update = 1, US_deinit = 2 };

// EEPROM parts the engine knows; the values are fixed.
enum TX_EEPROM_ID {
    EEPROM_ID_unknown = 0,
    EEPROM_ID_SST_29EE512 = 1,
    EEPROM_ID_SST_29LE_VE512 = 2,
    EEPROM_ID_SST_29EE010 = 3,
    EEPROM_ID_SST_29LE_VE010 = 4,
    EEPROM_ID_SST_39VF512 = 5,
    EEPROM_ID_SST_39VF010 = 6,
    EEPROM_ID_SST_25VF512 = 7,
    EEPROM_ID_SST_45LF010 = 8,
    EEPROM_ID_SST_39SF010 = 9,
    EEPROM_ID_WINBOND_W29C011A_W29EE011 = 10,
    EEPROM_ID_WINBOND_W39L010P = 11,
    EEPROM_ID_PMC_PM39LV010R = 12,
    EEPROM_ID_PMC_PM25LV512 = 13,
    EEPROM_ID_PMC_PM25LV010 = 14,
    EEPROM_ID_TENX_ICE25P05 = 15,
    EEPROM_ID_ST_M25P05 = 16,
    EEPROM_ID_ST_M25P10 = 17,
    EEPROM_ID_AMIC_A290011 = 18,
    EEPROM_ID_ATMEL_29C512 = 19,
    EEPROM_ID_ATMEL_29LV512 = 20,
    EEPROM_ID_ATMEL_29LV_BV010A = 21,
    EEPROM_ID_ATMEL_49F512 = 22,
    EEPROM_ID_ATMEL_49F001 = 23,
    EEPROM_ID_ATMEL_49F001T = 24,
    EEPROM_ID_ATMEL_49F010 = 25,
    EEPROM_ID_ATMEL_AT25F512 = 26,
    EEPROM_ID_ATMEL_AT25F1024 = 27,
    EEPROM_ID_AMD_29LV010 = 28,
    EEPROM_ID_AMD_29LV001T = 29,
    EEPROM_ID_AMD_29LV001B = 30,
};

// ---- Message and beep services --------------------------------------------
// Formats like printf and prints the text; returns its length. A text
// longer than the 80-character line buffer is printed whole.
WORD KESTROM_PRINTF(const char* msg, ...) __attribute__((format(printf, 1, 2)));
void beep(DWORD duration_msecs);
void beep_progress(DWORD duration_msecs);
void multibeep_err(WORD numbeeps, DWORD duration_msecs, DWORD separation_msecs);
void user_signal(TX_USERSIGNAL sig);

constexpr uint32_t NV_TONE_HZ = 4000;
