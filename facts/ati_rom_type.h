// The ATI chip's ROM type code: the 4-bit number in bits 20 to 23 of the
// chip register at byte offset 0xE4 that says which flash the board
// carries. The program reads it to choose its road and driver; the
// simulator's ATI card reports it; both name it from this one table.
#pragma once

#include <cstdint>
#include <string_view>

constexpr uint32_t ATI_REG_ROM_TYPE = 0xE4;
constexpr uint32_t ATI_ROM_TYPE_SHIFT = 20;
constexpr uint32_t ATI_ROM_TYPE_MASK = 0xFu << ATI_ROM_TYPE_SHIFT;
// The same code read as one byte: bits 4 to 7 of byte 0xE6.
constexpr uint32_t ATI_ROM_TYPE_BYTE = ATI_REG_ROM_TYPE + ATI_ROM_TYPE_SHIFT / 8;
constexpr unsigned ATI_ROM_TYPE_BYTE_SHIFT = ATI_ROM_TYPE_SHIFT % 8;

// ROM type names, indexed by the ROM type code.
inline constexpr const char* const SRomType[16] = {
    "No ROM",      // 0
    "No ROM",      // 1
    "No ROM",      // 2
    "No ROM",      // 3
    "Parallel",    // 4
    "ATMEL",       // 5
    "ST M25P05",   // 6
    "SST 25VF512", // 7
    "Parallel",    // 8
    "AT25F512",    // 9
    "Pm25LV512",   // 10
    "ST M25P05",   // 11
    "ST M25P05",   // 12
    "No ROM",      // 13
    "Parallel",    // 14
    "Pm25LV010",   // 15
};

// The serial codes by the part they name (11 and 12 name the ST part too).
constexpr uint32_t ROM_CODE_ATMEL = 5;
constexpr uint32_t ROM_CODE_ST = 6;
constexpr uint32_t ROM_CODE_SST = 7;
constexpr uint32_t ROM_CODE_AT25F512 = 9;
constexpr uint32_t ROM_CODE_PM25LV512 = 10;
constexpr uint32_t ROM_CODE_ST_11 = 11;
constexpr uint32_t ROM_CODE_ST_12 = 12;
// Named "No ROM", but a PMC-ID part (0x9D) of neither PMC size answers as
// 13 and is written through the interface's own commands (ISSI).
constexpr uint32_t ROM_CODE_ISSI = 13;
constexpr uint32_t ROM_CODE_PM25LV010 = 15;
// Codes 0 to 4 are never serial.
constexpr uint32_t ROM_CODE_LAST_PARALLEL = 4;

// The code names "Parallel" (4, 8, 14); "No ROM" codes do not.
constexpr bool rom_code_is_parallel(uint32_t code)
{
    return code < 16 && std::string_view(SRomType[code]) == "Parallel";
}
// The code counts as parallel flash: it names "No ROM" or "Parallel".
// Serial codes are exactly those that name a part.
constexpr bool rom_code_parallel_kind(uint32_t code)
{
    return code < 16 && (rom_code_is_parallel(code) || std::string_view(SRomType[code]) == "No ROM");
}
