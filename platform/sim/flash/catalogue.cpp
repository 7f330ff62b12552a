#include "platform/sim/flash/catalogue.h"

#include <algorithm>

#include "platform/sim/flash/commands.h"

namespace sim {
namespace {

constexpr uint32_t K = 1024;
constexpr uint32_t MSEC = 1000;  // in microseconds

using namespace jedec;
using namespace spi_op;

// The JEDEC software ID: manufacturer at address 0, device at 1.
constexpr IdCommand jedec_id(uint8_t mfr, uint8_t dev)
{
    return {.op = ID_ENTRY, .id = {mfr, dev}, .id_len = 2, .addr_selects = true};
}

// An SPI ID instruction: `skip` address or dummy bytes, then the answer.
constexpr IdCommand spi_id(uint8_t op, uint8_t skip, uint8_t mfr, uint8_t dev)
{
    return {.op = op, .skip = skip, .id = {mfr, dev}, .id_len = 2};
}
constexpr IdCommand spi_id1(uint8_t op, uint8_t skip, uint8_t code)
{
    return {.op = op, .skip = skip, .id = {code, 0}, .id_len = 1};
}

// An erase command: the catalogue's time and the datasheet's figures.
constexpr EraseCommand chip(uint8_t op, uint32_t time_us, Figure datasheet = {})
{
    return {.op = op, .time_us = time_us, .datasheet = datasheet};
}
constexpr EraseCommand sectors(uint8_t op, uint32_t span, uint32_t time_us, Figure datasheet = {})
{
    return {.op = op, .span = span, .time_us = time_us, .datasheet = datasheet};
}
constexpr EraseCommand mapped(uint8_t op, std::array<SectorRun, 5> map, uint32_t time_us,
                              Figure datasheet = {})
{
    return {.op = op, .map = map, .time_us = time_us, .datasheet = datasheet};
}

constexpr uint32_t SEC = 1000 * MSEC;

constexpr std::array<uint8_t, 4> BP_QUARTERS = {NOBP, 2, 1, 0};  // none, top 1/4, top 1/2, all
constexpr std::array<uint8_t, 4> BP_HALVES = {NOBP, 1, 0, 0};    // two sectors: none, top half, all

// Page-write EEPROMs: 128-byte pages, page write about 5 ms, byte-load
// window 150 us; a page write rewrites its page.
constexpr ParallelFacts PAGE_WRITE_BUS = {.cmd_addr_mask = 0x7FFF, .load_window_us = 150,
                                          .page_replaces = true};
// JEDEC byte-program flash: commands decoded on A14-A0 (SST, Atmel,
// Winbond) or on A10-A0 only (AMD, PMC, AMIC: 555/2AA work as 5555/2AAA).
constexpr ParallelFacts BYTE_FLASH_BUS = {.cmd_addr_mask = 0x7FFF};
constexpr ParallelFacts A10_BUS = {.cmd_addr_mask = 0x07FF};
// A boot block that a lockout keeps.
constexpr ParallelFacts boot_block(uint32_t base, uint32_t len)
{
    return {.cmd_addr_mask = 0x7FFF, .boot_blocks = {Sector{base, len}, Sector{}}};
}
// SPI NOR with page program 0x02 behind the write-enable latch.
constexpr SpiFacts SPI_PAGE = {.program_op = PP, .needs_wel = true, .bp_top_shift = BP_QUARTERS};
constexpr SpiFacts SPI_PAGE_HALVES = {.program_op = PP, .needs_wel = true, .bp_top_shift = BP_HALVES};

constexpr PartKind PAGE_WRITE = PartKind::parallel_page_write;
constexpr PartKind BYTE_FLASH = PartKind::parallel_byte_program;
constexpr PartKind SPI_PAGE_PROGRAM = PartKind::spi_page_program;
constexpr Protection SDP = Protection::software_data_protection;
constexpr Protection NONE = Protection::none;
constexpr Protection BP = Protection::block_protect_bits;

// Sector maps, from address 0 up.
constexpr std::array<SectorRun, 5> AM29LV001BT_MAP = {{{7, 16 * K}, {2, 4 * K}, {1, 8 * K}}};
constexpr std::array<SectorRun, 5> AM29LV001BB_MAP = {{{1, 8 * K}, {2, 4 * K}, {7, 16 * K}}};
constexpr std::array<SectorRun, 5> A290011_MAP = {{{1, 8 * K}, {2, 4 * K}, {1, 16 * K}, {3, 32 * K}}};

// Datasheet figures (typical, maximum; 0: the datasheet gives none) shared
// by a family.
constexpr Figure SST39_BYTE = {14, 20};
constexpr Figure SST39_SECTOR = {18 * MSEC, 25 * MSEC};
constexpr Figure SST39_CHIP = {70 * MSEC, 100 * MSEC};
constexpr Figure SST29_PAGE = {5 * MSEC, 10 * MSEC};
constexpr Figure SST29_CHIP = {20 * MSEC, 20 * MSEC};
constexpr Figure AT49_BYTE = {30, 50};
constexpr Figure AT49_CHIP = {0, 10 * SEC};
constexpr Figure AM29_SECTOR = {700 * MSEC, 15 * SEC};
constexpr Figure AM29_CHIP = {0, 15 * SEC};
constexpr Figure M25P_PAGE = {1400, 5 * MSEC};
constexpr Figure M25P_SECTOR = {0, 3 * SEC};
constexpr Figure M25P_BULK = {0, 6 * SEC};

constexpr const char* SST39_SOURCE = "SST39VF512/010, SST39SF010: TBP 14/20 us, TSE 18/25 ms, TSCE 70/100 ms";
constexpr const char* SST29_SOURCE = "SST29EE/LE512/010: TWC page write 5/10 ms, TSCE 20 ms";
constexpr const char* AT29_SOURCE = "AT29C512/AT29LV512: tWC page write max 10 ms, tEC chip erase 20 ms";
constexpr const char* AT49_SOURCE = "AT49F512/010: tBP 30/50 us, tEC erase cycle 10 s; 8K boot block lockout";
constexpr const char* AM29_SOURCE = "Am29LV010B/001B: sector erase 0.7/15 s; chip erase max taken as 15 s";
constexpr const char* PM39_SOURCE = "Pm39LV512/010: 4K sector erase 30, 64K block erase 50";
constexpr const char* M25P_SOURCE = "M25P05/10: tPP 1.4/5 ms, tSE max 3 s, tBE max 6 s";
constexpr const char* PM25_SOURCE = "Pm25LV512/010: 4K sector erase D7, 32K block erase D8";

constexpr PartInfo PARTS[] = {
    // Page-write EEPROMs with software data protection.
    {.name = "SST29EE512", .kind = PAGE_WRITE, .size = 64 * K, .page_size = 128,
     .manufacturer = 0xBF, .device = 0x5D, .ids = {jedec_id(0xBF, 0x5D)},
     .erases = {chip(CHIP_ERASE, 20 * MSEC, SST29_CHIP)},
     .protection = SDP, .program_us = 5 * MSEC, .program_datasheet = SST29_PAGE, .source = SST29_SOURCE,
     .parallel = PAGE_WRITE_BUS},
    {.name = "SST29LE512", .kind = PAGE_WRITE, .size = 64 * K, .page_size = 128,
     .manufacturer = 0xBF, .device = 0x3D, .ids = {jedec_id(0xBF, 0x3D)},
     .erases = {chip(CHIP_ERASE, 20 * MSEC, SST29_CHIP)},
     .protection = SDP, .program_us = 5 * MSEC, .program_datasheet = SST29_PAGE, .source = SST29_SOURCE,
     .parallel = PAGE_WRITE_BUS},
    {.name = "SST29EE010", .kind = PAGE_WRITE, .size = 128 * K, .page_size = 128,
     .manufacturer = 0xBF, .device = 0x07, .ids = {jedec_id(0xBF, 0x07)},
     .erases = {chip(CHIP_ERASE, 20 * MSEC, SST29_CHIP)},
     .protection = SDP, .program_us = 5 * MSEC, .program_datasheet = SST29_PAGE, .source = SST29_SOURCE,
     .parallel = PAGE_WRITE_BUS},
    {.name = "SST29LE010", .kind = PAGE_WRITE, .size = 128 * K, .page_size = 128,
     .manufacturer = 0xBF, .device = 0x08, .ids = {jedec_id(0xBF, 0x08)},
     .erases = {chip(CHIP_ERASE, 20 * MSEC, SST29_CHIP)},
     .protection = SDP, .program_us = 5 * MSEC, .program_datasheet = SST29_PAGE, .source = SST29_SOURCE,
     .parallel = PAGE_WRITE_BUS},
    {.name = "AT29C512", .kind = PAGE_WRITE, .size = 64 * K, .page_size = 128,
     .manufacturer = 0x1F, .device = 0x5D, .ids = {jedec_id(0x1F, 0x5D)},
     .erases = {chip(CHIP_ERASE, 20 * MSEC, {0, 20 * MSEC})},
     .protection = SDP, .program_us = 5 * MSEC, .program_datasheet = {0, 10 * MSEC}, .source = AT29_SOURCE,
     .parallel = PAGE_WRITE_BUS},
    {.name = "AT29LV512", .kind = PAGE_WRITE, .size = 64 * K, .page_size = 128,
     .manufacturer = 0x1F, .device = 0x3D, .ids = {jedec_id(0x1F, 0x3D)},
     .erases = {chip(CHIP_ERASE, 20 * MSEC, {0, 20 * MSEC})},
     .protection = SDP, .program_us = 5 * MSEC, .program_datasheet = {0, 10 * MSEC}, .source = AT29_SOURCE,
     .parallel = PAGE_WRITE_BUS},
    // Older W29C011A steppings enter the software ID only by the six-cycle
    // sequence ending in 60; later ones take 90 too.
    {.name = "W29C011A", .kind = PAGE_WRITE, .size = 128 * K, .page_size = 128,
     .manufacturer = 0xDA, .device = 0xC1, .ids = {jedec_id(0xDA, 0xC1)},
     .erases = {chip(CHIP_ERASE, 50 * MSEC, {50 * MSEC, 50 * MSEC})},
     .protection = SDP, .program_us = 5 * MSEC, .program_datasheet = {5 * MSEC, 10 * MSEC},
     .source = "W29C011A: page write cycle 5/10 ms, chip erase 50 ms; six-cycle ID entry",
     .parallel = {.cmd_addr_mask = 0x7FFF, .load_window_us = 150, .page_replaces = true, .six_cycle_id = true},
     .silicon_six_cycle_id_only = true},

    // JEDEC byte-program flash: AA/55/A0 and the byte.
    {.name = "SST39VF512", .kind = BYTE_FLASH, .size = 64 * K, .page_size = 1,
     .manufacturer = 0xBF, .device = 0xD4, .ids = {jedec_id(0xBF, 0xD4)},
     .erases = {chip(CHIP_ERASE, 70 * MSEC, SST39_CHIP), sectors(SECTOR_ERASE, 4 * K, 25 * MSEC, SST39_SECTOR)},
     .protection = NONE, .program_us = 20, .program_datasheet = SST39_BYTE, .source = SST39_SOURCE,
     .parallel = BYTE_FLASH_BUS},
    {.name = "SST39VF010", .kind = BYTE_FLASH, .size = 128 * K, .page_size = 1,
     .manufacturer = 0xBF, .device = 0xD5, .ids = {jedec_id(0xBF, 0xD5)},
     .erases = {chip(CHIP_ERASE, 70 * MSEC, SST39_CHIP), sectors(SECTOR_ERASE, 4 * K, 25 * MSEC, SST39_SECTOR)},
     .protection = NONE, .program_us = 20, .program_datasheet = SST39_BYTE, .source = SST39_SOURCE,
     .parallel = BYTE_FLASH_BUS},
    {.name = "SST39SF010", .kind = BYTE_FLASH, .size = 128 * K, .page_size = 1,
     .manufacturer = 0xBF, .device = 0xB5, .ids = {jedec_id(0xBF, 0xB5)},
     .erases = {chip(CHIP_ERASE, 70 * MSEC, SST39_CHIP), sectors(SECTOR_ERASE, 4 * K, 25 * MSEC, SST39_SECTOR)},
     .protection = NONE, .program_us = 20, .program_datasheet = SST39_BYTE, .source = SST39_SOURCE,
     .parallel = BYTE_FLASH_BUS},
    // AT49F: chip erase only; the boot block (8K low on the 512/010, 16K low
    // on the 001, 16K high on the 001T) can be locked out for good.
    {.name = "AT49F512", .kind = BYTE_FLASH, .size = 64 * K, .page_size = 1,
     .manufacturer = 0x1F, .device = 0x03, .ids = {jedec_id(0x1F, 0x03)},
     .erases = {chip(CHIP_ERASE, 3000 * MSEC, AT49_CHIP)},
     .protection = NONE, .program_us = 30, .program_datasheet = AT49_BYTE, .source = AT49_SOURCE,
     .parallel = boot_block(0, 8 * K)},
    {.name = "AT49F001", .kind = BYTE_FLASH, .size = 128 * K, .page_size = 1,
     .manufacturer = 0x1F, .device = 0x05, .ids = {jedec_id(0x1F, 0x05)},
     .erases = {chip(CHIP_ERASE, 3000 * MSEC, AT49_CHIP)},
     .protection = NONE, .program_us = 30, .program_datasheet = AT49_BYTE,
     .source = "AT49F001: blocks 16/8/8/32/64K, 16K boot block; tBP 30/50 us, tEC 10 s",
     .parallel = boot_block(0, 16 * K)},
    {.name = "AT49F001T", .kind = BYTE_FLASH, .size = 128 * K, .page_size = 1,
     .manufacturer = 0x1F, .device = 0x04, .ids = {jedec_id(0x1F, 0x04)},
     .erases = {chip(CHIP_ERASE, 3000 * MSEC, AT49_CHIP)},
     .protection = NONE, .program_us = 30, .program_datasheet = AT49_BYTE,
     .source = "AT49F001T: blocks 64/32/8/8/16K, 16K boot block; tBP 30/50 us, tEC 10 s",
     .parallel = boot_block(112 * K, 16 * K)},
    {.name = "AT49F010", .kind = BYTE_FLASH, .size = 128 * K, .page_size = 1,
     .manufacturer = 0x1F, .device = 0x17, .ids = {jedec_id(0x1F, 0x17)},
     .erases = {chip(CHIP_ERASE, 3000 * MSEC, AT49_CHIP)},
     .protection = NONE, .program_us = 30, .program_datasheet = AT49_BYTE, .source = AT49_SOURCE,
     .parallel = boot_block(0, 8 * K)},
    {.name = "AM29LV010", .kind = BYTE_FLASH, .size = 128 * K, .page_size = 1,
     .manufacturer = 0x01, .device = 0x6E, .ids = {jedec_id(0x01, 0x6E)},
     .erases = {chip(CHIP_ERASE, 1500 * MSEC, AM29_CHIP),
                sectors(SECTOR_ERASE, 16 * K, 700 * MSEC, AM29_SECTOR)},
     .protection = NONE, .program_us = 14, .source = AM29_SOURCE, .parallel = A10_BUS},
    // The T part has its small sectors at the top, the B part at the bottom.
    {.name = "AM29LV001BT", .kind = BYTE_FLASH, .size = 128 * K, .page_size = 1,
     .manufacturer = 0x01, .device = 0xED, .ids = {jedec_id(0x01, 0xED)},
     .erases = {chip(CHIP_ERASE, 1500 * MSEC, AM29_CHIP),
                mapped(SECTOR_ERASE, AM29LV001BT_MAP, 700 * MSEC, AM29_SECTOR)},
     .protection = NONE, .program_us = 14, .source = AM29_SOURCE, .parallel = A10_BUS},
    {.name = "AM29LV001BB", .kind = BYTE_FLASH, .size = 128 * K, .page_size = 1,
     .manufacturer = 0x01, .device = 0x6D, .ids = {jedec_id(0x01, 0x6D)},
     .erases = {chip(CHIP_ERASE, 1500 * MSEC, AM29_CHIP),
                mapped(SECTOR_ERASE, AM29LV001BB_MAP, 700 * MSEC, AM29_SECTOR)},
     .protection = NONE, .program_us = 14, .source = AM29_SOURCE, .parallel = A10_BUS},
    // W39L010: 4K sectors erased by 0x50; 8K boot blocks at both ends.
    {.name = "W39L010", .kind = BYTE_FLASH, .size = 128 * K, .page_size = 1,
     .manufacturer = 0xDA, .device = 0x31, .ids = {jedec_id(0xDA, 0x31)},
     .erases = {chip(CHIP_ERASE, 100 * MSEC, {100 * MSEC, 100 * MSEC}), sectors(BLOCK_ERASE, 4 * K, 25 * MSEC)},
     .protection = NONE, .program_us = 35, .program_datasheet = {35, 50},
     .source = "W39L010: byte program 35/50 us, chip erase 100 ms; 4K sector erase 50, 8K boot blocks",
     .parallel = {.cmd_addr_mask = 0x7FFF, .boot_blocks = {Sector{0, 8 * K}, Sector{120 * K, 8 * K}}}},
    {.name = "PM39LV010", .kind = BYTE_FLASH, .size = 128 * K, .page_size = 1,
     .manufacturer = 0x9D, .device = 0x1C, .ids = {jedec_id(0x9D, 0x1C)},
     .erases = {chip(CHIP_ERASE, 60 * MSEC), sectors(SECTOR_ERASE, 4 * K, 40 * MSEC),
                sectors(BLOCK_ERASE, 64 * K, 40 * MSEC)},
     .protection = NONE, .program_us = 20, .source = PM39_SOURCE, .parallel = A10_BUS},
    {.name = "PM39LV512", .kind = BYTE_FLASH, .size = 64 * K, .page_size = 1,
     .manufacturer = 0x9D, .device = 0x1B, .ids = {jedec_id(0x9D, 0x1B)},
     .erases = {chip(CHIP_ERASE, 60 * MSEC), sectors(SECTOR_ERASE, 4 * K, 40 * MSEC),
                sectors(BLOCK_ERASE, 64 * K, 40 * MSEC)},
     .protection = NONE, .program_us = 20, .source = PM39_SOURCE, .parallel = A10_BUS},
    {.name = "A290011", .kind = BYTE_FLASH, .size = 128 * K, .page_size = 1,
     .manufacturer = 0x37, .device = 0xA1, .ids = {jedec_id(0x37, 0xA1)},
     .erases = {chip(CHIP_ERASE, 1000 * MSEC), mapped(SECTOR_ERASE, A290011_MAP, 700 * MSEC)},
     .protection = NONE, .program_us = 20, .program_datasheet = {35, 0},
     .source = "A290011: sectors 8/4/4/16/32x3K; byte program 35 us typ", .parallel = A10_BUS},

    // SPI NOR, page program 0x02.
    {.name = "M25P05", .kind = SPI_PAGE_PROGRAM, .size = 64 * K, .page_size = 128,
     .manufacturer = 0x05, .device = 0x05, .ids = {spi_id1(RES, 3, 0x05)},
     .erases = {chip(BULK_ERASE, 2500 * MSEC, M25P_BULK),
                sectors(SECTOR_ERASE_D8, 32 * K, 1000 * MSEC, M25P_SECTOR)},
     .protection = BP, .program_us = 1400, .program_datasheet = M25P_PAGE, .source = M25P_SOURCE,
     .spi = SPI_PAGE_HALVES},
    {.name = "M25P10", .kind = SPI_PAGE_PROGRAM, .size = 128 * K, .page_size = 128,
     .manufacturer = 0x10, .device = 0x10, .ids = {spi_id1(RES, 3, 0x10)},
     .erases = {chip(BULK_ERASE, 3000 * MSEC, M25P_BULK),
                sectors(SECTOR_ERASE_D8, 32 * K, 1000 * MSEC, M25P_SECTOR)},
     .protection = BP, .program_us = 1400, .program_datasheet = M25P_PAGE, .source = M25P_SOURCE,
     .spi = SPI_PAGE},
    // Real AT25F512 parts answer 1F 60, as the AT25F1024 does (the
    // AT25F512A answers 1F 65).
    {.name = "AT25F512", .kind = SPI_PAGE_PROGRAM, .size = 64 * K, .page_size = 128,
     .manufacturer = 0x1F, .device = 0x40, .ids = {spi_id(RDID_ATMEL, 0, 0x1F, 0x40)},
     .erases = {chip(CHIP_ERASE_62, 2000 * MSEC), sectors(BLOCK_ERASE_52, 32 * K, 1000 * MSEC)},
     .protection = BP, .program_us = 2500, .program_datasheet = {128 * 75, 0},
     .source = "AT25F512: program 75 us a byte typ (a 128-byte page about 10 ms); RDID 1F 60",
     .spi = SPI_PAGE, .silicon_ids = {spi_id(RDID_ATMEL, 0, 0x1F, 0x60)}},
    {.name = "AT25F1024", .kind = SPI_PAGE_PROGRAM, .size = 128 * K, .page_size = 256,
     .manufacturer = 0x1F, .device = 0x60, .ids = {spi_id(RDID_ATMEL, 0, 0x1F, 0x60)},
     .erases = {chip(CHIP_ERASE_62, 3000 * MSEC), sectors(BLOCK_ERASE_52, 32 * K, 1000 * MSEC)},
     .protection = BP, .program_us = 2500, .program_datasheet = {256 * 75, 0},
     .source = "AT25F1024: program 75 us a byte typ (a 256-byte page about 19 ms)", .spi = SPI_PAGE},
    {.name = "PM25LV512", .kind = SPI_PAGE_PROGRAM, .size = 64 * K, .page_size = 256,
     .manufacturer = 0x9D, .device = 0x7B, .ids = {spi_id(RES, 3, 0x9D, 0x7B)},
     .erases = {chip(BULK_ERASE, 80 * MSEC), sectors(SECTOR_ERASE_D7, 4 * K, 40 * MSEC),
                sectors(SECTOR_ERASE_D8, 32 * K, 80 * MSEC)},
     .protection = BP, .program_us = 1500, .source = PM25_SOURCE, .spi = SPI_PAGE},
    {.name = "PM25LV010", .kind = SPI_PAGE_PROGRAM, .size = 128 * K, .page_size = 256,
     .manufacturer = 0x9D, .device = 0x7C, .ids = {spi_id(RES, 3, 0x9D, 0x7C)},
     .erases = {chip(BULK_ERASE, 80 * MSEC), sectors(SECTOR_ERASE_D7, 4 * K, 40 * MSEC),
                sectors(SECTOR_ERASE_D8, 32 * K, 80 * MSEC)},
     .protection = BP, .program_us = 1500, .source = PM25_SOURCE, .spi = SPI_PAGE},
    {.name = "PM25LV020", .kind = SPI_PAGE_PROGRAM, .size = 256 * K, .page_size = 256,
     .manufacturer = 0x9D, .device = 0x7D, .ids = {spi_id(RES, 3, 0x9D, 0x7D)},
     .erases = {chip(BULK_ERASE, 80 * MSEC), sectors(SECTOR_ERASE_D7, 4 * K, 40 * MSEC),
                sectors(SECTOR_ERASE_D8, 64 * K, 80 * MSEC)},
     .protection = BP, .program_us = 1500, .source = "Pm25LV020: 4K sector erase D7, 64K block erase D8",
     .spi = SPI_PAGE},
    {.name = "ICE25P05", .kind = SPI_PAGE_PROGRAM, .size = 64 * K, .page_size = 128,
     .manufacturer = 0x5E, .device = 0x01, .ids = {spi_id(RES, 3, 0x5E, 0x01)},
     .erases = {chip(BULK_ERASE, 2500 * MSEC), sectors(SECTOR_ERASE_D8, 32 * K, 1000 * MSEC)},
     .protection = BP, .program_us = 1400, .spi = SPI_PAGE_HALVES},

    // SST25VF512: byte program 0x02 and AAI 0xAF; 0xAB and 0x90 answer BF 48
    // by address; WRSR needs EWSR 0x50 (or WEL). The silicon powers up with
    // BP1 = BP0 = 1 (all protected); here `protected` says so.
    {.name = "SST25VF512", .kind = PartKind::spi_byte_aai, .size = 64 * K, .page_size = 1,
     .manufacturer = 0xBF, .device = 0x48,
     .ids = {IdCommand{.op = RES, .skip = 3, .id = {0xBF, 0x48}, .id_len = 2, .addr_selects = true},
             IdCommand{.op = READ_ID_90, .skip = 3, .id = {0xBF, 0x48}, .id_len = 2, .addr_selects = true}},
     .erases = {chip(CHIP_ERASE_60, 70 * MSEC, SST39_CHIP),
                sectors(SECTOR_ERASE_4K, 4 * K, 25 * MSEC, SST39_SECTOR),
                sectors(BLOCK_ERASE_52, 32 * K, 25 * MSEC, SST39_SECTOR)},
     .protection = BP, .program_us = 20, .program_datasheet = SST39_BYTE,
     .source = "SST25VF512: TBP 14/20 us, TSE and TBE 18/25 ms, TSCE 70/100 ms; 32K block erase 52",
     .spi = {.program_op = PP, .aai_op = AAI, .ewsr_op = EWSR, .needs_wel = true,
             .bp_top_shift = BP_QUARTERS}},

    // SST45LF010: byte program 0x10 (address, data, one more byte), chip erase
    // 0x60 + three bytes + 0xD0, status stream 0x9F with bit 0 = ready; no
    // write-enable latch needed and no block protection. The silicon answers
    // its ID to 0x90.
    {.name = "SST45LF010", .kind = PartKind::spi_sst45, .size = 128 * K, .page_size = 1,
     .manufacturer = 0xBF, .device = 0x42,
     .ids = {IdCommand{.op = RES, .skip = 3, .id = {0xBF, 0x42}, .id_len = 2, .addr_selects = true}},
     .erases = {chip(CHIP_ERASE_60, 10 * MSEC, {70 * MSEC, 0})},
     .protection = NONE, .program_us = 20, .source = "SST45LF010: chip erase 70 ms typ; ID by 0x90",
     .spi = {.program_op = SST45_PROGRAM, .status_stream_op = SST45_STATUS,
             .erase_confirm = SST45_ERASE_CONFIRM},
     .silicon_ids = {IdCommand{.op = READ_ID_90, .skip = 3, .id = {0xBF, 0x42}, .id_len = 2,
                               .addr_selects = true}}},
};

} // namespace

std::span<const PartInfo> all_parts()
{
    return PARTS;
}

const PartInfo* find_part(std::string_view name)
{
    for (const PartInfo& p : PARTS)
        if (name == p.name)
            return &p;
    return nullptr;
}

namespace {

// A figure the datasheet does not give is taken from what is known: a
// missing typical is the catalogue's time (never above the maximum), a
// missing maximum the longer of the catalogue's time and the typical.
uint32_t busy_time(uint32_t catalogue_us, Figure ds, Timing t)
{
    const uint32_t typical = ds.typical_us ? ds.typical_us
                             : ds.worst_us ? std::min(catalogue_us, ds.worst_us)
                                           : catalogue_us;
    switch (t) {
    case Timing::catalogue: return catalogue_us;
    case Timing::typical: return typical;
    case Timing::worst: return ds.worst_us ? ds.worst_us : std::max(catalogue_us, typical);
    }
    return catalogue_us;
}

} // namespace

uint32_t program_time_us(const PartInfo& p, Timing t)
{
    return busy_time(p.program_us, p.program_datasheet, t);
}

uint32_t erase_time_us(const EraseCommand& e, Timing t)
{
    return busy_time(e.time_us, e.datasheet, t);
}

const char* timing_name(Timing t)
{
    switch (t) {
    case Timing::catalogue: return "catalogue";
    case Timing::typical: return "typical";
    case Timing::worst: return "worst";
    }
    return "?";
}

Sector sector_at(const PartInfo& p, const EraseCommand& e, uint32_t addr)
{
    if (e.span)
        return {addr & ~(e.span - 1), e.span};
    uint32_t base = 0;
    for (const SectorRun& r : e.map) {
        for (uint32_t i = 0; i < r.count; ++i, base += r.size)
            if (addr - base < r.size)
                return {base, r.size};
    }
    return {0, p.size};  // a chip erase (or an address past the map)
}

std::vector<Sector> sectors_of(const PartInfo& p, const EraseCommand& e)
{
    std::vector<Sector> out;
    if (e.span) {
        for (uint32_t a = 0; a < p.size; a += e.span)
            out.push_back({a, e.span});
    } else if (e.map[0].count) {
        uint32_t base = 0;
        for (const SectorRun& r : e.map)
            for (uint32_t i = 0; i < r.count; ++i, base += r.size)
                out.push_back({base, r.size});
    } else {
        out.push_back({0, p.size});
    }
    return out;
}

std::string part_name_list()
{
    std::string s;
    for (const PartInfo& p : PARTS) {
        if (!s.empty())
            s += ", ";
        s += p.name;
    }
    return s;
}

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
