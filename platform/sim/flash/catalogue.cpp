/*
 * Holds the fixed table of flash parts the simulator knows and answers questions about it: lookup
 * by name, busy times and sector geometry. Small constexpr helpers and shared constants build the
 * table at compile time, so entries of one family take their timing, bus facts and source texts
 * from the same place. A caller first gets a PartInfo by name or from the whole list, then passes
 * it, or one of its erase commands, to the timing and sector functions. Nothing here changes at
 * run time, so the pointers and spans handed out stay valid for the whole run.
 */
#include "platform/sim/flash/catalogue.h"

#include "platform/sim/flash/commands.h"

namespace sim {
namespace {

// Sizes and sector addresses in the table are in bytes, written as multiples of this.
constexpr uint32_t K = 1024;
constexpr uint32_t MSEC = 1000;  // in microseconds

using namespace jedec;
using namespace spi;

// The JEDEC software ID: manufacturer at address 0, device at 1.
constexpr IdCommand jedec_id(uint8_t mfr, uint8_t dev)
{
    // The device code alone does not identify a part: 0x5D belongs to both SST29EE512 and
    // AT29C512, which differ only in the manufacturer byte. Each table entry also repeats the two
    // codes in its manufacturer and device fields, so both places must change together.
    return {.op = ID_ENTRY, .id = {mfr, dev}, .id_len = 2, .addr_selects = true};
}

// An SPI ID instruction: `skip` address or dummy bytes, then the answer.
constexpr IdCommand spi_id(uint8_t op, uint8_t skip, uint8_t mfr, uint8_t dev)
{
    return {.op = op, .skip = skip, .id = {mfr, dev}, .id_len = 2};
}
constexpr IdCommand spi_id1(uint8_t op, uint8_t skip, uint8_t code)
{
    // A one-byte answer: id_len is 1 and the second id byte is only filler. The M25P entries that
    // use it put the same code in both manufacturer and device, for example 0x05 and 0x05 for the
    // M25P05.
    return {.op = op, .skip = skip, .id = {code, 0}, .id_len = 1};
}

// An erase command and its busy times.
constexpr EraseCommand chip(uint8_t op, Figure time)
{
    // Sets neither span nor map. That absence is what marks a whole-chip erase: sector_at() and
    // sectors_of() fall through to a single sector of the part's full size.
    return {.op = op, .time = time};
}
constexpr EraseCommand sectors(uint8_t op, uint32_t span, Figure time)
{
    // For sectors of one size. The span must be a power of two, because sector_at() rounds an
    // address down with a bit mask, and it must divide the part size, because sectors_of() steps
    // by it until the size is reached.
    return {.op = op, .span = span, .time = time};
}
constexpr EraseCommand mapped(uint8_t op, std::array<SectorRun, 5> map, Figure time)
{
    // For sectors of mixed sizes, given as up to five runs of (count, size). Runs not filled in
    // have count 0 and are passed over by the loops that walk the map.
    return {.op = op, .map = map, .time = time};
}
// A busy time whose maximum is taken as its typical figure.
constexpr Figure same(uint32_t us)
{
    // With such a figure the choice between typical and worst timing makes no difference to the
    // simulated time.
    return {us, us};
}

// One second is 1,000,000 us here, so a figure of {3 * SEC, 10 * SEC} holds 3,000,000 and
// 10,000,000, well inside 32 bits.
constexpr uint32_t SEC = 1000 * MSEC;

// Entries other than NOBP are right shifts of the part size, giving the length protected at the
// top: on a 128 KB part, 2 protects 32 KB, 1 protects 64 KB and 0 protects everything. The index
// is the value of the two block-protect bits, so both bits set means all.
constexpr std::array<uint8_t, 4> BP_QUARTERS = {NOBP, 2, 1, 0};  // none, top 1/4, top 1/2, all
// With only two erase sectors there is no quarter to protect, so values 2 and 3 both cover the
// whole part. The 64 KB parts with 32 KB sectors, M25P05 and ICE25P05, use this table.
constexpr std::array<uint8_t, 4> BP_HALVES = {NOBP, 1, 0, 0};    // two sectors: none, top half, all

// Page-write EEPROMs: 128-byte pages, page write about 5 ms, byte-load
// window 150 us; a page write rewrites its page.
constexpr ParallelFacts PAGE_WRITE_BUS = {.cmd_addr_mask = 0x7FFF, .load_window_us = 150,
                                          .page_replaces = true};
// JEDEC byte-program flash: commands decoded on A14-A0 (SST, Atmel,
// Winbond) or on A10-A0 only (AMD, PMC, AMIC: 555/2AA work as 5555/2AAA).
constexpr ParallelFacts BYTE_FLASH_BUS = {.cmd_addr_mask = 0x7FFF};
// Masking makes the long and short command addresses equal: 0x5555 & 0x7FF is 0x555 and 0x2AAA &
// 0x7FF is 0x2AA. With the 0x7FFF mask of the other parts the short forms would stay different
// from the long ones.
constexpr ParallelFacts A10_BUS = {.cmd_addr_mask = 0x07FF};
// A boot block that a lockout keeps.
constexpr ParallelFacts boot_block(uint32_t base, uint32_t len)
{
    // The second block is an empty filler, since these parts have one. Base and length are bytes
    // from the start of the part; the AT49F001T passes 112 KB and 16 KB, which ends exactly at its
    // 128 KB top.
    return {.cmd_addr_mask = 0x7FFF, .boot_blocks = {Sector{base, len}, Sector{}}};
}
// SPI NOR with page program 0x02 behind the write-enable latch.
constexpr SpiFacts SPI_PAGE = {.program_op = PP, .needs_wel = true, .bp_top_shift = BP_QUARTERS};
// Used by the AT25F parts, whose program figure is written as page size times 75 us: 128 * 75 is
// 9600 us and 256 * 75 is 19200 us for a full page.
constexpr SpiFacts SPI_PAGE_BY_BYTE = {.program_op = PP, .needs_wel = true, .program_by_byte = true,
                                      .bp_top_shift = BP_QUARTERS};
// Differs from SPI_PAGE only in the block-protect table, so a part with two erase sectors must use
// this one to get the right protected range.
constexpr SpiFacts SPI_PAGE_HALVES = {.program_op = PP, .needs_wel = true, .bp_top_shift = BP_HALVES};

// Short names for the enum values, to keep the table entries readable; they add no meaning of
// their own.
constexpr PartKind PAGE_WRITE = PartKind::parallel_page_write;
constexpr PartKind BYTE_FLASH = PartKind::parallel_byte_program;
constexpr PartKind SPI_PAGE_PROGRAM = PartKind::spi_page_program;
constexpr Protection SDP = Protection::software_data_protection;
constexpr Protection NONE = Protection::none;
constexpr Protection BP = Protection::block_protect_bits;

// Sector maps, from address 0 up.
constexpr std::array<SectorRun, 5> AM29LV001BT_MAP = {{{7, 16 * K}, {2, 4 * K}, {1, 8 * K}}};
// The runs must add up to the part size, because nothing checks them against it: 8 + 2 * 4 + 7 *
// 16 is 128 KB. The T map above is the same set of sectors in reverse order, so its small ones
// start at 112 KB.
constexpr std::array<SectorRun, 5> AM29LV001BB_MAP = {{{1, 8 * K}, {2, 4 * K}, {7, 16 * K}}};
// Sectors start at 0, 8, 12, 16, 32, 64 and 96 KB. Order matters, since each start is the sum of
// the sizes before it.
constexpr std::array<SectorRun, 5> A290011_MAP = {{{1, 8 * K}, {2, 4 * K}, {1, 16 * K}, {3, 32 * K}}};

// Figures (typical, maximum) and their sources shared by a family.
constexpr Figure SST39_BYTE = {14, 20};
// An erase figure covers one sector, not the whole part; a chip erase has its own figure. Plain
// numbers without a unit, as in the byte figures, are microseconds.
constexpr Figure SST39_SECTOR = {18 * MSEC, 25 * MSEC};
constexpr Figure SST39_CHIP = {70 * MSEC, 100 * MSEC};
// For page-write parts the program figure is the time of one whole page cycle, which includes the
// rewrite of the page, and not the time of a byte.
constexpr Figure SST29_PAGE = {5 * MSEC, 10 * MSEC};
constexpr Figure SST29_CHIP = same(20 * MSEC);
constexpr Figure AT29_PAGE = {5 * MSEC, 10 * MSEC};
constexpr Figure AT29_CHIP = same(20 * MSEC);
constexpr Figure AT49_BYTE = {30, 50};
constexpr Figure AT49_CHIP = {3 * SEC, 10 * SEC};
constexpr Figure AM29_BYTE = same(14);
// The spread is wide on this family: a sector takes 700,000 us with typical timing and 15,000,000
// us with worst timing, more than twenty times as long.
constexpr Figure AM29_SECTOR = {700 * MSEC, 15 * SEC};
constexpr Figure AM29_CHIP = {1500 * MSEC, 15 * SEC};
// One page program of up to 128 bytes takes 1.4 ms typical. ICE25P05 has the same typical time but
// no separate maximum, so it does not share this constant.
constexpr Figure M25P_PAGE = {1400, 5 * MSEC};
constexpr Figure M25P_SECTOR = {1 * SEC, 3 * SEC};
constexpr Figure M25P_BULK = {2500 * MSEC, 6 * SEC};
constexpr Figure PM39_BYTE = same(20);
constexpr Figure PM39_ERASE = same(40 * MSEC);
constexpr Figure PM39_CHIP = same(60 * MSEC);
constexpr Figure PM25_PAGE = same(1500);
constexpr Figure PM25_SECTOR = same(40 * MSEC);
constexpr Figure PM25_BLOCK = same(80 * MSEC);
constexpr Figure PM25_CHIP = same(80 * MSEC);

// The source texts state where each figure comes from and which ones are only assumed. They are
// plain text beside the numbers, so a changed figure needs its text changed by hand.
constexpr const char* NO_TYPICAL = "catalogue figures, no datasheet typical entered";
constexpr const char* NO_MAXIMUM = "no datasheet maximum entered: the typical figures";

// The same figures serve three parts, so a change to the shared SST39 constants moves all of them.
// SST25VF512 borrows these constants too, but carries its own source texts.
constexpr const char* SST39_TYP = "SST39VF512/010, SST39SF010: TBP 14 us, TSE 18 ms, TSCE 70 ms typ";
constexpr const char* SST39_MAX = "SST39VF512/010, SST39SF010: TBP 20 us, TSE 25 ms, TSCE 100 ms max";
constexpr const char* SST29_TYP = "SST29EE/LE512/010: TWC page write 5 ms typ, TSCE chip erase 20 ms";
constexpr const char* SST29_MAX = "SST29EE/LE512/010: TWC page write 10 ms max, TSCE chip erase 20 ms";
constexpr const char* AT29_TYP = "page write 5 ms, chip erase 20 ms: catalogue figures, no datasheet "
                                 "typical entered";
constexpr const char* AT29_MAX = "AT29C512/AT29LV512: tWC page write 10 ms max, tEC chip erase 20 ms";
constexpr const char* AT49_TYP = "AT49F512/001/010: tBP 30 us typ; chip erase 3 s: catalogue figure, "
                                 "no datasheet typical entered";
constexpr const char* AT49_MAX = "AT49F512/001/010: tBP 50 us max, tEC erase cycle 10 s";
// Mixed origins are spelled out inside one text: here only the sector erase has a datasheet
// typical, while byte program and chip erase are catalogue figures.
constexpr const char* AM29_TYP = "Am29LV010B/001B: sector erase 0.7 s typ; byte program 14 us, chip erase "
                                 "1.5 s: catalogue figures, no datasheet typical entered";
constexpr const char* AM29_MAX = "Am29LV010B/001B: sector erase 15 s max, chip erase taken as 15 s; byte "
                                 "program: no datasheet maximum entered, the typical";
constexpr const char* M25P_TYP = "M25P05/10: tPP 1.4 ms typ; tSE, tBE: catalogue figures, no datasheet "
                                 "typical entered";
constexpr const char* M25P_MAX = "M25P05/10: tPP 5 ms, tSE 3 s, tBE 6 s max";
constexpr const char* AT25_TYP = "AT25F512/1024: program 75 us a byte typ (a 128-byte page 9.6 ms, a "
                                 "256-byte page 19.2 ms); erases: catalogue figures, no datasheet "
                                 "typical entered";

// Table order is the order of all_parts() and part_name_list(), and names must be unique because
// find_part() returns the first match. An entry fills either the parallel facts or the SPI facts,
// to suit its kind. Where real chips answer differently from the main ids, the entry records that
// separately: AT25F512 has 1F 40 in ids and 1F 60 in silicon_ids, the latter being the same answer
// as the AT25F1024's. A page_size of 1 goes with the parts that program byte by byte.
constexpr PartInfo PARTS[] = {
    // Page-write EEPROMs with software data protection.
    {.name = "SST29EE512", .kind = PAGE_WRITE, .size = 64 * K, .page_size = 128,
     .manufacturer = 0xBF, .device = 0x5D, .ids = {jedec_id(0xBF, 0x5D)},
     .erases = {chip(CHIP_ERASE, SST29_CHIP)},
     .protection = SDP, .program = SST29_PAGE, .typical_source = SST29_TYP, .worst_source = SST29_MAX,
     .parallel = PAGE_WRITE_BUS},
    {.name = "SST29LE512", .kind = PAGE_WRITE, .size = 64 * K, .page_size = 128,
     .manufacturer = 0xBF, .device = 0x3D, .ids = {jedec_id(0xBF, 0x3D)},
     .erases = {chip(CHIP_ERASE, SST29_CHIP)},
     .protection = SDP, .program = SST29_PAGE, .typical_source = SST29_TYP, .worst_source = SST29_MAX,
     .parallel = PAGE_WRITE_BUS},
    {.name = "SST29EE010", .kind = PAGE_WRITE, .size = 128 * K, .page_size = 128,
     .manufacturer = 0xBF, .device = 0x07, .ids = {jedec_id(0xBF, 0x07)},
     .erases = {chip(CHIP_ERASE, SST29_CHIP)},
     .protection = SDP, .program = SST29_PAGE, .typical_source = SST29_TYP, .worst_source = SST29_MAX,
     .parallel = PAGE_WRITE_BUS},
    {.name = "SST29LE010", .kind = PAGE_WRITE, .size = 128 * K, .page_size = 128,
     .manufacturer = 0xBF, .device = 0x08, .ids = {jedec_id(0xBF, 0x08)},
     .erases = {chip(CHIP_ERASE, SST29_CHIP)},
     .protection = SDP, .program = SST29_PAGE, .typical_source = SST29_TYP, .worst_source = SST29_MAX,
     .parallel = PAGE_WRITE_BUS},
    {.name = "AT29C512", .kind = PAGE_WRITE, .size = 64 * K, .page_size = 128,
     .manufacturer = 0x1F, .device = 0x5D, .ids = {jedec_id(0x1F, 0x5D)},
     .erases = {chip(CHIP_ERASE, AT29_CHIP)},
     .protection = SDP, .program = AT29_PAGE, .typical_source = AT29_TYP, .worst_source = AT29_MAX,
     .parallel = PAGE_WRITE_BUS},
    {.name = "AT29LV512", .kind = PAGE_WRITE, .size = 64 * K, .page_size = 128,
     .manufacturer = 0x1F, .device = 0x3D, .ids = {jedec_id(0x1F, 0x3D)},
     .erases = {chip(CHIP_ERASE, AT29_CHIP)},
     .protection = SDP, .program = AT29_PAGE, .typical_source = AT29_TYP, .worst_source = AT29_MAX,
     .parallel = PAGE_WRITE_BUS},
    // Older W29C011A steppings enter the software ID only by the six-cycle
    // sequence ending in 60; later ones take 90 too.
    {.name = "W29C011A", .kind = PAGE_WRITE, .size = 128 * K, .page_size = 128,
     .manufacturer = 0xDA, .device = 0xC1, .ids = {jedec_id(0xDA, 0xC1)},
     .erases = {chip(CHIP_ERASE, same(50 * MSEC))},
     .protection = SDP, .program = {5 * MSEC, 10 * MSEC},
     .typical_source = "W29C011A: page write cycle 5 ms typ, chip erase 50 ms",
     .worst_source = "W29C011A: page write cycle 10 ms max, chip erase 50 ms",
     .parallel = {.cmd_addr_mask = 0x7FFF, .load_window_us = 150, .page_replaces = true, .six_cycle_id = true},
     .silicon_six_cycle_id_only = true},

    // JEDEC byte-program flash: AA/55/A0 and the byte.
    {.name = "SST39VF512", .kind = BYTE_FLASH, .size = 64 * K, .page_size = 1,
     .manufacturer = 0xBF, .device = 0xD4, .ids = {jedec_id(0xBF, 0xD4)},
     .erases = {chip(CHIP_ERASE, SST39_CHIP), sectors(SECTOR_ERASE, 4 * K, SST39_SECTOR)},
     .protection = NONE, .program = SST39_BYTE, .typical_source = SST39_TYP, .worst_source = SST39_MAX,
     .parallel = BYTE_FLASH_BUS},
    {.name = "SST39VF010", .kind = BYTE_FLASH, .size = 128 * K, .page_size = 1,
     .manufacturer = 0xBF, .device = 0xD5, .ids = {jedec_id(0xBF, 0xD5)},
     .erases = {chip(CHIP_ERASE, SST39_CHIP), sectors(SECTOR_ERASE, 4 * K, SST39_SECTOR)},
     .protection = NONE, .program = SST39_BYTE, .typical_source = SST39_TYP, .worst_source = SST39_MAX,
     .parallel = BYTE_FLASH_BUS},
    {.name = "SST39SF010", .kind = BYTE_FLASH, .size = 128 * K, .page_size = 1,
     .manufacturer = 0xBF, .device = 0xB5, .ids = {jedec_id(0xBF, 0xB5)},
     .erases = {chip(CHIP_ERASE, SST39_CHIP), sectors(SECTOR_ERASE, 4 * K, SST39_SECTOR)},
     .protection = NONE, .program = SST39_BYTE, .typical_source = SST39_TYP, .worst_source = SST39_MAX,
     .parallel = BYTE_FLASH_BUS},
    // AT49F: chip erase only; the boot block (8K low on the 512/010, 16K low
    // on the 001, 16K high on the 001T) can be locked out for good.
    {.name = "AT49F512", .kind = BYTE_FLASH, .size = 64 * K, .page_size = 1,
     .manufacturer = 0x1F, .device = 0x03, .ids = {jedec_id(0x1F, 0x03)},
     .erases = {chip(CHIP_ERASE, AT49_CHIP)},
     .protection = NONE, .program = AT49_BYTE, .typical_source = AT49_TYP, .worst_source = AT49_MAX,
     .parallel = boot_block(0, 8 * K)},
    {.name = "AT49F001", .kind = BYTE_FLASH, .size = 128 * K, .page_size = 1,
     .manufacturer = 0x1F, .device = 0x05, .ids = {jedec_id(0x1F, 0x05)},
     .erases = {chip(CHIP_ERASE, AT49_CHIP)},
     .protection = NONE, .program = AT49_BYTE, .typical_source = AT49_TYP, .worst_source = AT49_MAX,
     .parallel = boot_block(0, 16 * K)},
    {.name = "AT49F001T", .kind = BYTE_FLASH, .size = 128 * K, .page_size = 1,
     .manufacturer = 0x1F, .device = 0x04, .ids = {jedec_id(0x1F, 0x04)},
     .erases = {chip(CHIP_ERASE, AT49_CHIP)},
     .protection = NONE, .program = AT49_BYTE, .typical_source = AT49_TYP, .worst_source = AT49_MAX,
     .parallel = boot_block(112 * K, 16 * K)},
    {.name = "AT49F010", .kind = BYTE_FLASH, .size = 128 * K, .page_size = 1,
     .manufacturer = 0x1F, .device = 0x17, .ids = {jedec_id(0x1F, 0x17)},
     .erases = {chip(CHIP_ERASE, AT49_CHIP)},
     .protection = NONE, .program = AT49_BYTE, .typical_source = AT49_TYP, .worst_source = AT49_MAX,
     .parallel = boot_block(0, 8 * K)},
    {.name = "AM29LV010", .kind = BYTE_FLASH, .size = 128 * K, .page_size = 1,
     .manufacturer = 0x01, .device = 0x6E, .ids = {jedec_id(0x01, 0x6E)},
     .erases = {chip(CHIP_ERASE, AM29_CHIP), sectors(SECTOR_ERASE, 16 * K, AM29_SECTOR)},
     .protection = NONE, .program = AM29_BYTE, .typical_source = AM29_TYP, .worst_source = AM29_MAX,
     .parallel = A10_BUS},
    // The T part has its small sectors at the top, the B part at the bottom.
    {.name = "AM29LV001BT", .kind = BYTE_FLASH, .size = 128 * K, .page_size = 1,
     .manufacturer = 0x01, .device = 0xED, .ids = {jedec_id(0x01, 0xED)},
     .erases = {chip(CHIP_ERASE, AM29_CHIP), mapped(SECTOR_ERASE, AM29LV001BT_MAP, AM29_SECTOR)},
     .protection = NONE, .program = AM29_BYTE, .typical_source = AM29_TYP, .worst_source = AM29_MAX,
     .parallel = A10_BUS},
    {.name = "AM29LV001BB", .kind = BYTE_FLASH, .size = 128 * K, .page_size = 1,
     .manufacturer = 0x01, .device = 0x6D, .ids = {jedec_id(0x01, 0x6D)},
     .erases = {chip(CHIP_ERASE, AM29_CHIP), mapped(SECTOR_ERASE, AM29LV001BB_MAP, AM29_SECTOR)},
     .protection = NONE, .program = AM29_BYTE, .typical_source = AM29_TYP, .worst_source = AM29_MAX,
     .parallel = A10_BUS},
    // W39L010: 4K sectors erased by 0x50; 8K boot blocks at both ends.
    {.name = "W39L010", .kind = BYTE_FLASH, .size = 128 * K, .page_size = 1,
     .manufacturer = 0xDA, .device = 0x31, .ids = {jedec_id(0xDA, 0x31)},
     .erases = {chip(CHIP_ERASE, same(100 * MSEC)), sectors(BLOCK_ERASE, 4 * K, same(25 * MSEC))},
     .protection = NONE, .program = {35, 50},
     .typical_source = "W39L010: byte program 35 us typ, chip erase 100 ms; 4K sector erase 25 ms: "
                       "catalogue figure, no datasheet typical entered",
     .worst_source = "W39L010: byte program 50 us max, chip erase 100 ms; 4K sector erase: no "
                     "datasheet maximum entered, the typical",
     .parallel = {.cmd_addr_mask = 0x7FFF, .boot_blocks = {Sector{0, 8 * K}, Sector{120 * K, 8 * K}}}},
    {.name = "PM39LV010", .kind = BYTE_FLASH, .size = 128 * K, .page_size = 1,
     .manufacturer = 0x9D, .device = 0x1C, .ids = {jedec_id(0x9D, 0x1C)},
     .erases = {chip(CHIP_ERASE, PM39_CHIP), sectors(SECTOR_ERASE, 4 * K, PM39_ERASE),
                sectors(BLOCK_ERASE, 64 * K, PM39_ERASE)},
     .protection = NONE, .program = PM39_BYTE, .typical_source = NO_TYPICAL, .worst_source = NO_MAXIMUM,
     .parallel = A10_BUS},
    {.name = "PM39LV512", .kind = BYTE_FLASH, .size = 64 * K, .page_size = 1,
     .manufacturer = 0x9D, .device = 0x1B, .ids = {jedec_id(0x9D, 0x1B)},
     .erases = {chip(CHIP_ERASE, PM39_CHIP), sectors(SECTOR_ERASE, 4 * K, PM39_ERASE),
                sectors(BLOCK_ERASE, 64 * K, PM39_ERASE)},
     .protection = NONE, .program = PM39_BYTE, .typical_source = NO_TYPICAL, .worst_source = NO_MAXIMUM,
     .parallel = A10_BUS},
    {.name = "A290011", .kind = BYTE_FLASH, .size = 128 * K, .page_size = 1,
     .manufacturer = 0x37, .device = 0xA1, .ids = {jedec_id(0x37, 0xA1)},
     .erases = {chip(CHIP_ERASE, same(1 * SEC)), mapped(SECTOR_ERASE, A290011_MAP, same(700 * MSEC))},
     .protection = NONE, .program = same(35),
     .typical_source = "A290011: byte program 35 us typ; erases: catalogue figures, no datasheet "
                       "typical entered",
     .worst_source = NO_MAXIMUM, .parallel = A10_BUS},

    // SPI NOR, page program 0x02.
    {.name = "M25P05", .kind = SPI_PAGE_PROGRAM, .size = 64 * K, .page_size = 128,
     .manufacturer = 0x05, .device = 0x05, .ids = {spi_id1(RES, 3, 0x05)},
     .erases = {chip(BULK_ERASE, M25P_BULK), sectors(SECTOR_ERASE_D8, 32 * K, M25P_SECTOR)},
     .protection = BP, .program = M25P_PAGE, .typical_source = M25P_TYP, .worst_source = M25P_MAX,
     .spi = SPI_PAGE_HALVES},
    {.name = "M25P10", .kind = SPI_PAGE_PROGRAM, .size = 128 * K, .page_size = 128,
     .manufacturer = 0x10, .device = 0x10, .ids = {spi_id1(RES, 3, 0x10)},
     .erases = {chip(BULK_ERASE, {3 * SEC, 6 * SEC}), sectors(SECTOR_ERASE_D8, 32 * K, M25P_SECTOR)},
     .protection = BP, .program = M25P_PAGE, .typical_source = M25P_TYP, .worst_source = M25P_MAX,
     .spi = SPI_PAGE},
    // Real AT25F512 parts answer 1F 60, as the AT25F1024 does (the
    // AT25F512A answers 1F 65).
    {.name = "AT25F512", .kind = SPI_PAGE_PROGRAM, .size = 64 * K, .page_size = 128,
     .manufacturer = 0x1F, .device = 0x40, .ids = {spi_id(RDID_ATMEL, 0, 0x1F, 0x40)},
     .erases = {chip(CHIP_ERASE_62, same(2 * SEC)), sectors(BLOCK_ERASE_52, 32 * K, same(1 * SEC))},
     .protection = BP, .program = same(128 * 75), .typical_source = AT25_TYP, .worst_source = NO_MAXIMUM,
     .spi = SPI_PAGE_BY_BYTE, .silicon_ids = {spi_id(RDID_ATMEL, 0, 0x1F, 0x60)}},
    {.name = "AT25F1024", .kind = SPI_PAGE_PROGRAM, .size = 128 * K, .page_size = 256,
     .manufacturer = 0x1F, .device = 0x60, .ids = {spi_id(RDID_ATMEL, 0, 0x1F, 0x60)},
     .erases = {chip(CHIP_ERASE_62, same(3 * SEC)), sectors(BLOCK_ERASE_52, 32 * K, same(1 * SEC))},
     .protection = BP, .program = same(256 * 75), .typical_source = AT25_TYP, .worst_source = NO_MAXIMUM,
     .spi = SPI_PAGE_BY_BYTE},
    {.name = "PM25LV512", .kind = SPI_PAGE_PROGRAM, .size = 64 * K, .page_size = 256,
     .manufacturer = 0x9D, .device = 0x7B, .ids = {spi_id(RES, 3, 0x9D, 0x7B)},
     .erases = {chip(BULK_ERASE, PM25_CHIP), sectors(SECTOR_ERASE_D7, 4 * K, PM25_SECTOR),
                sectors(SECTOR_ERASE_D8, 32 * K, PM25_BLOCK)},
     .protection = BP, .program = PM25_PAGE, .typical_source = NO_TYPICAL, .worst_source = NO_MAXIMUM,
     .spi = SPI_PAGE},
    {.name = "PM25LV010", .kind = SPI_PAGE_PROGRAM, .size = 128 * K, .page_size = 256,
     .manufacturer = 0x9D, .device = 0x7C, .ids = {spi_id(RES, 3, 0x9D, 0x7C)},
     .erases = {chip(BULK_ERASE, PM25_CHIP), sectors(SECTOR_ERASE_D7, 4 * K, PM25_SECTOR),
                sectors(SECTOR_ERASE_D8, 32 * K, PM25_BLOCK)},
     .protection = BP, .program = PM25_PAGE, .typical_source = NO_TYPICAL, .worst_source = NO_MAXIMUM,
     .spi = SPI_PAGE},
    {.name = "PM25LV020", .kind = SPI_PAGE_PROGRAM, .size = 256 * K, .page_size = 256,
     .manufacturer = 0x9D, .device = 0x7D, .ids = {spi_id(RES, 3, 0x9D, 0x7D)},
     .erases = {chip(BULK_ERASE, PM25_CHIP), sectors(SECTOR_ERASE_D7, 4 * K, PM25_SECTOR),
                sectors(SECTOR_ERASE_D8, 64 * K, PM25_BLOCK)},
     .protection = BP, .program = PM25_PAGE, .typical_source = NO_TYPICAL, .worst_source = NO_MAXIMUM,
     .spi = SPI_PAGE},
    {.name = "ICE25P05", .kind = SPI_PAGE_PROGRAM, .size = 64 * K, .page_size = 128,
     .manufacturer = 0x5E, .device = 0x01, .ids = {spi_id(RES, 3, 0x5E, 0x01)},
     .erases = {chip(BULK_ERASE, same(2500 * MSEC)), sectors(SECTOR_ERASE_D8, 32 * K, same(1 * SEC))},
     .protection = BP, .program = same(1400), .typical_source = NO_TYPICAL, .worst_source = NO_MAXIMUM,
     .spi = SPI_PAGE_HALVES},

    // SST25VF512: byte program 0x02 and AAI 0xAF; 0xAB and 0x90 answer BF 48
    // by address; WRSR needs EWSR 0x50 (or WEL). The silicon powers up with
    // BP1 = BP0 = 1 (all protected); here `protected` says so.
    {.name = "SST25VF512", .kind = PartKind::spi_byte_aai, .size = 64 * K, .page_size = 1,
     .manufacturer = 0xBF, .device = 0x48,
     .ids = {IdCommand{.op = RES, .skip = 3, .id = {0xBF, 0x48}, .id_len = 2, .addr_selects = true},
             IdCommand{.op = READ_ID_90, .skip = 3, .id = {0xBF, 0x48}, .id_len = 2, .addr_selects = true}},
     .erases = {chip(CHIP_ERASE_60, SST39_CHIP), sectors(SECTOR_ERASE_4K, 4 * K, SST39_SECTOR),
                sectors(BLOCK_ERASE_52, 32 * K, SST39_SECTOR)},
     .protection = BP, .program = SST39_BYTE,
     .typical_source = "SST25VF512: TBP 14 us, TSE and TBE 18 ms, TSCE 70 ms typ",
     .worst_source = "SST25VF512: TBP 20 us, TSE and TBE 25 ms, TSCE 100 ms max",
     .spi = {.program_op = PP, .aai_op = AAI, .ewsr_op = EWSR, .needs_wel = true,
             .bp_top_shift = BP_QUARTERS}},

    // SST45LF010: byte program 0x10 (address, data, one more byte), chip erase
    // 0x60 + three bytes + 0xD0, status stream 0x9F with bit 0 = ready; no
    // write-enable latch needed and no block protection. The silicon answers
    // its ID to 0x90.
    {.name = "SST45LF010", .kind = PartKind::spi_sst45, .size = 128 * K, .page_size = 1,
     .manufacturer = 0xBF, .device = 0x42,
     .ids = {IdCommand{.op = RES, .skip = 3, .id = {0xBF, 0x42}, .id_len = 2, .addr_selects = true}},
     .erases = {chip(CHIP_ERASE_60, same(70 * MSEC))},
     .protection = NONE, .program = same(20),
     .typical_source = "SST45LF010: chip erase 70 ms typ; byte program 20 us: catalogue figure, no "
                       "datasheet typical entered",
     .worst_source = NO_MAXIMUM,
     .spi = {.program_op = SST45_PROGRAM, .status_stream_op = SST45_STATUS,
             .erase_confirm = SST45_ERASE_CONFIRM},
     .silicon_ids = {IdCommand{.op = READ_ID_90, .skip = 3, .id = {0xBF, 0x42}, .id_len = 2,
                               .addr_selects = true}}},
};

} // namespace

// A view of the table itself, not a copy, so the address of an element equals what find_part()
// returns for its name.
std::span<const PartInfo> all_parts()
{
    return PARTS;
}

// The match is exact, including case. An unknown or empty name gives nullptr, which the caller
// must check before using the result.
const PartInfo* find_part(std::string_view name)
{
    for (const PartInfo& p : PARTS)
        if (name == p.name)
            return &p;
    return nullptr;
}

// The unit of work depends on the part: SST39VF512 returns 14 or 20 us for one byte, SST29EE512
// returns 5000 or 10000 us for one page. Any value other than worst selects the typical figure.
uint32_t program_time_us(const PartInfo& p, Timing t)
{
    return t == Timing::worst ? p.program.worst_us : p.program.typical_us;
}

// Takes the command rather than the part, because one part can have erases of different length:
// PM25LV512 needs 40 ms for a 4 KB sector and 80 ms for a 32 KB one.
uint32_t erase_time_us(const EraseCommand& e, Timing t)
{
    return t == Timing::worst ? e.time.worst_us : e.time.typical_us;
}

// The switch has no default, so a compiler can warn when a new Timing value is not handled here;
// the final return serves a value outside the enum.
const char* timing_name(Timing t)
{
    switch (t) {
    case Timing::typical: return "typical";
    case Timing::worst: return "worst";
    }
    return "?";
}

// Returns the range that an erase command given this address would clear, in the order uniform
// span, sector map, whole part.
Sector sector_at(const PartInfo& p, const EraseCommand& e, uint32_t addr)
{
    // Rounds down to the sector start: with a 4 KB span, address 0x5123 gives base 0x5000. The
    // address is not compared with the part size here, so the caller must pass one inside the
    // part.
    if (e.span)
        return {addr & ~(e.span - 1), e.span};
    // The base runs on across the runs, not restarting for each. For AM29LV001BT and address
    // 0x1D000 (116 KB), seven 16 KB sectors bring it to 112 KB, the first 4 KB sector ends just at
    // the address, and the second one matches: {0x1D000, 0x1000}.
    uint32_t base = 0;
    for (const SectorRun& r : e.map) {
        // The subtraction cannot wrap, because every sector below the current base has already
        // been ruled out and so addr is at or above base.
        for (uint32_t i = 0; i < r.count; ++i, base += r.size)
            if (addr - base < r.size)
                return {base, r.size};
    }
    return {0, p.size};  // a chip erase (or an address past the map)
}

// Lists the sectors in rising address order without gaps or overlaps, using the same three cases
// as sector_at(), so both agree on where a sector begins.
std::vector<Sector> sectors_of(const PartInfo& p, const EraseCommand& e)
{
    std::vector<Sector> out;
    if (e.span) {
        // A 64 KB part with a 4 KB span gives 16 entries; PM39LV512 with its 64 KB block erase
        // gives a single entry equal to the whole part.
        for (uint32_t a = 0; a < p.size; a += e.span)
            out.push_back({a, e.span});
    } else if (e.map[0].count) {
        // The first run decides whether there is a map at all, so a map must not begin with an
        // empty run. The end comes from the runs and not from p.size: AM29LV001BB yields 1 + 2 + 7
        // = 10 sectors, A290011 yields 7.
        uint32_t base = 0;
        for (const SectorRun& r : e.map)
            for (uint32_t i = 0; i < r.count; ++i, base += r.size)
                out.push_back({base, r.size});
    } else {
        // A chip erase is reported as one sector, so callers can treat it like the other erases.
        out.push_back({0, p.size});
    }
    return out;
}

std::string part_name_list()
{
    std::string s;
    for (const PartInfo& p : PARTS) {
        // The separator goes before each name but the first, which leaves none at the end:
        // "SST29EE512, SST29LE512, ...".
        if (!s.empty())
            s += ", ";
        s += p.name;
    }
    return s;
}

// Like timing_name(), it returns string literals, so the caller neither frees nor copies them, and
// a value outside the enum gives "?".
const char* kind_name(PartKind k)
{
    switch (k) {
    case PartKind::parallel_page_write: return "parallel page write";
    case PartKind::parallel_byte_program: return "parallel byte program";
    case PartKind::spi_page_program: return "SPI page program";
    case PartKind::spi_byte_aai: return "SPI byte program and AAI";
    case PartKind::spi_sst45: return "SPI byte program (SST45)";
    }
    return "?";
}

} // namespace sim
