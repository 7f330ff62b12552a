// The catalogue of flash parts the simulated cards can carry: one row per
// part, with the datasheet facts the models need (IDs and the commands that
// yield them, sizes, erase commands, protection, typical busy times).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace sim {

enum class PartKind : uint8_t {
    parallel_page_write,    // page-write EEPROM with software data protection
    parallel_byte_program,  // JEDEC flash: byte program, chip/sector erase
    spi_page_program,       // SPI NOR with page program 0x02
    spi_byte_aai,           // SPI byte program 0x02 plus auto-address-increment 0xAF
    spi_sst45,              // SPI byte program 0x10, confirmed erase, status stream
};

enum class Protection : uint8_t {
    none,                      // only the command sequences guard the array
    software_data_protection,  // SDP of page-write EEPROMs
    block_protect_bits,        // BP0/BP1 in the SPI status register
};

// An identification command. Parallel parts use the JEDEC software ID
// (op 0x90 behind the unlock cycles; manufacturer at address 0, device at 1).
struct IdCommand {
    uint8_t op = 0;          // 0: unused row
    uint8_t skip = 0;        // SPI: address or dummy bytes before the answer
    std::array<uint8_t, 2> id{};
    uint8_t id_len = 0;      // 1: the byte repeats; 2: the two bytes alternate
    bool addr_selects = false;  // address bit 0 = 1 starts with the second byte
};

// An erase command. Parallel: the sixth cycle after AA/55/80/AA/55.
// SPI: the instruction (sector erases take three address bytes).
struct EraseCommand {
    uint8_t op = 0;      // 0: unused row
    uint32_t span = 0;   // bytes erased; 0 = the whole chip
    uint32_t time_us = 0;
};

struct PartInfo {
    const char* name;
    PartKind kind;
    uint32_t size;
    uint32_t page_size;  // programming unit: page of a page-write/page-program part, 1 for byte-wise
    uint8_t manufacturer;
    uint8_t device;
    std::array<IdCommand, 2> ids;
    std::array<EraseCommand, 2> erases;
    Protection protection;
    uint32_t program_us;      // one byte (byte-wise parts) or one page
    uint32_t load_window_us;  // page-write EEPROMs: byte-load window after the last byte
    uint16_t cmd_addr_mask;   // parallel: address bits the command decoder looks at
    // SPI instructions beyond the common set (WREN 06, WRDI 04, RDSR 05,
    // WRSR 01, READ 03, FAST READ 0B).
    uint8_t program_op;        // 0x02 or 0x10
    uint8_t aai_op;            // 0xAF, 0: none
    uint8_t ewsr_op;           // 0x50 (enable write status), 0: none
    uint8_t status_stream_op;  // 0x9F on SST45LF010: status bytes while selected, bit 0 = ready
    uint8_t erase_confirm;     // chip erase op, three bytes, then this byte (0: none)
    bool needs_wel;            // program and erase need the write-enable latch
    // Block protection: BP = 0..3 protects the top (size >> v) bytes; NOBP: nothing.
    std::array<uint8_t, 4> bp_top_shift;
    bool page_replaces;        // page write rewrites the whole page; unloaded bytes read 0xFF
};

constexpr uint8_t NOBP = 0xFF;

constexpr bool is_spi(PartKind k)
{
    return k == PartKind::spi_page_program || k == PartKind::spi_byte_aai ||
           k == PartKind::spi_sst45;
}

// Every catalogue row, in catalogue order.
std::span<const PartInfo> all_parts();
// The row named `name` (exact, case-sensitive), or null.
const PartInfo* find_part(std::string_view name);
// "SST29EE512, SST29LE512, ..." for messages that list the valid names.
std::string part_name_list();
const char* kind_name(PartKind k);

} // namespace sim
