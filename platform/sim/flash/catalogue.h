// The catalogue of flash parts the simulated cards can carry: one row per
// part, with the datasheet facts the models need (IDs and the commands that
// yield them, sizes, erase commands, protection, typical and maximum busy
// times).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// Block protection: BP = 0..3 protects the top (size >> v) bytes; NOBP: nothing.
constexpr uint8_t NOBP = 0xFF;
constexpr std::array<uint8_t, 4> BP_NONE = {NOBP, NOBP, NOBP, NOBP};

// An identification command. Parallel parts use the JEDEC software ID
// (op 0x90 behind the unlock cycles; manufacturer at address 0, device at 1).
struct IdCommand {
    uint8_t op = 0;          // 0: unused row
    uint8_t skip = 0;        // SPI: address or dummy bytes before the answer
    std::array<uint8_t, 2> id{};
    uint8_t id_len = 0;      // 1: the byte repeats; 2: the two bytes alternate
    bool addr_selects = false;  // address bit 0 = 1 starts with the second byte
};

// A busy time: its typical and its maximum figure. Where the datasheet
// gives no typical figure the row's `typical_source` says what stands in;
// where it gives no maximum, `worst_source` does. The maximum is never
// below the typical.
struct Figure {
    uint32_t typical_us = 0;
    uint32_t worst_us = 0;
};

// Which busy times a part takes: the typical or the maximum figures.
enum class Timing : uint8_t { typical, worst };

// `count` sectors of `size` bytes each, in address order.
struct SectorRun {
    uint32_t count = 0;
    uint32_t size = 0;
};

// An erase command. Parallel: the sixth cycle after AA/55/80/AA/55.
// SPI: the instruction (sector erases take three address bytes). It erases
// the whole chip, one sector of a uniform `span`, or one sector of `map`.
struct EraseCommand {
    uint8_t op = 0;      // 0: unused row
    uint32_t span = 0;   // uniform sector size; 0 and no map: the whole chip
    std::array<SectorRun, 5> map{};  // sectors of unequal size, from address 0 up
    Figure time{};
};

// One sector an erase command clears, or a boot block.
struct Sector {
    uint32_t base = 0;
    uint32_t len = 0;
};

// What only a parallel part has.
struct ParallelFacts {
    uint16_t cmd_addr_mask = 0x7FFF;  // address bits the command decoder looks at
    uint32_t load_window_us = 0;      // page-write EEPROMs: byte-load window after the last byte
    bool page_replaces = false;       // page write rewrites the whole page; unloaded bytes read 0xFF
    // Blocks a boot-block lockout keeps from program and erase (len 0: none).
    std::array<Sector, 2> boot_blocks{};
    bool six_cycle_id = false;  // software ID entry also by AA/55/80/AA/55/60
};

// What only an SPI part has: instructions beyond the common set (WREN 06,
// WRDI 04, RDSR 05, WRSR 01, READ 03, FAST READ 0B) and block protection.
struct SpiFacts {
    uint8_t program_op = 0;        // 0x02 or 0x10
    uint8_t aai_op = 0;            // 0xAF, 0: none
    uint8_t ewsr_op = 0;           // 0x50 (enable write status), 0: none
    uint8_t status_stream_op = 0;  // 0x9F on SST45LF010: status bytes while selected, bit 0 = ready
    uint8_t erase_confirm = 0;     // chip erase op, three bytes, then this byte (0: none)
    bool needs_wel = false;        // program and erase need the write-enable latch
    // The program figure is a whole page's at a fixed time a byte: a program
    // of fewer bytes takes its share of it (AT25F: 75 us a byte).
    bool program_by_byte = false;
    std::array<uint8_t, 4> bp_top_shift = BP_NONE;  // by BP1:BP0
};

struct PartInfo {
    const char* name;
    PartKind kind;
    uint32_t size;
    uint32_t page_size;  // programming unit: page of a page-write/page-program part, 1 for byte-wise
    uint8_t manufacturer;
    uint8_t device;
    std::array<IdCommand, 2> ids;
    std::array<EraseCommand, 3> erases;
    Protection protection;
    Figure program;  // one byte (byte-wise parts) or one page
    // Where the typical and the maximum figures come from: the datasheet
    // and its parameters, or what stands in for a figure it does not give.
    const char* typical_source;
    const char* worst_source;
    ParallelFacts parallel{};
    SpiFacts spi{};
    // How the part itself answers where the program's tables expect
    // otherwise (ids = "silicon"); op 0: as `ids`.
    std::array<IdCommand, 2> silicon_ids{};
    bool silicon_six_cycle_id_only = false;  // older steppings: no ID entry by 0x90
};

uint32_t program_time_us(const PartInfo& p, Timing t);
uint32_t erase_time_us(const EraseCommand& e, Timing t);
const char* timing_name(Timing t);

constexpr bool is_chip_erase(const EraseCommand& e)
{
    return e.span == 0 && e.map[0].count == 0;
}
// The sector of `e` that holds `addr` (inside the part); the whole part for
// a chip erase.
Sector sector_at(const PartInfo& p, const EraseCommand& e, uint32_t addr);
// Every sector of `e` in address order (one for a chip erase).
std::vector<Sector> sectors_of(const PartInfo& p, const EraseCommand& e);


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
