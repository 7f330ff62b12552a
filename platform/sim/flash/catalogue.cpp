#include "platform/sim/flash/catalogue.h"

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

constexpr EraseCommand chip(uint8_t op, uint32_t time_us)
{
    return {.op = op, .time_us = time_us};
}
constexpr EraseCommand sectors(uint8_t op, uint32_t span, uint32_t time_us)
{
    return {.op = op, .span = span, .time_us = time_us};
}

constexpr std::array<uint8_t, 4> BP_QUARTERS = {NOBP, 2, 1, 0};  // none, top 1/4, top 1/2, all
constexpr std::array<uint8_t, 4> BP_HALVES = {NOBP, 1, 0, 0};    // two sectors: none, top half, all

// Page-write EEPROMs: 128-byte pages, page write about 5 ms, byte-load
// window 150 us; a page write rewrites its page.
constexpr ParallelFacts PAGE_WRITE_BUS = {.cmd_addr_mask = 0x7FFF, .load_window_us = 150,
                                          .page_replaces = true};
// JEDEC byte-program flash: commands decoded on A14-A0.
constexpr ParallelFacts BYTE_FLASH_BUS = {.cmd_addr_mask = 0x7FFF};
// SPI NOR with page program 0x02 behind the write-enable latch.
constexpr SpiFacts SPI_PAGE = {.program_op = PP, .needs_wel = true, .bp_top_shift = BP_QUARTERS};
constexpr SpiFacts SPI_PAGE_HALVES = {.program_op = PP, .needs_wel = true, .bp_top_shift = BP_HALVES};

constexpr PartKind PAGE_WRITE = PartKind::parallel_page_write;
constexpr PartKind BYTE_FLASH = PartKind::parallel_byte_program;
constexpr Protection SDP = Protection::software_data_protection;
constexpr Protection NONE = Protection::none;
constexpr Protection BP = Protection::block_protect_bits;

constexpr PartInfo PARTS[] = {
    // Page-write EEPROMs with software data protection.
    {.name = "SST29EE512", .kind = PAGE_WRITE, .size = 64 * K, .page_size = 128,
     .manufacturer = 0xBF, .device = 0x5D, .ids = {jedec_id(0xBF, 0x5D)},
     .erases = {chip(CHIP_ERASE, 20 * MSEC)},
     .protection = SDP, .program_us = 5 * MSEC, .parallel = PAGE_WRITE_BUS},
    {.name = "SST29LE512", .kind = PAGE_WRITE, .size = 64 * K, .page_size = 128,
     .manufacturer = 0xBF, .device = 0x3D, .ids = {jedec_id(0xBF, 0x3D)},
     .erases = {chip(CHIP_ERASE, 20 * MSEC)},
     .protection = SDP, .program_us = 5 * MSEC, .parallel = PAGE_WRITE_BUS},
    {.name = "SST29EE010", .kind = PAGE_WRITE, .size = 128 * K, .page_size = 128,
     .manufacturer = 0xBF, .device = 0x07, .ids = {jedec_id(0xBF, 0x07)},
     .erases = {chip(CHIP_ERASE, 20 * MSEC)},
     .protection = SDP, .program_us = 5 * MSEC, .parallel = PAGE_WRITE_BUS},
    {.name = "SST29LE010", .kind = PAGE_WRITE, .size = 128 * K, .page_size = 128,
     .manufacturer = 0xBF, .device = 0x08, .ids = {jedec_id(0xBF, 0x08)},
     .erases = {chip(CHIP_ERASE, 20 * MSEC)},
     .protection = SDP, .program_us = 5 * MSEC, .parallel = PAGE_WRITE_BUS},
    {.name = "AT29C512", .kind = PAGE_WRITE, .size = 64 * K, .page_size = 128,
     .manufacturer = 0x1F, .device = 0x5D, .ids = {jedec_id(0x1F, 0x5D)},
     .erases = {chip(CHIP_ERASE, 20 * MSEC)},
     .protection = SDP, .program_us = 5 * MSEC, .parallel = PAGE_WRITE_BUS},
    {.name = "AT29LV512", .kind = PAGE_WRITE, .size = 64 * K, .page_size = 128,
     .manufacturer = 0x1F, .device = 0x3D, .ids = {jedec_id(0x1F, 0x3D)},
     .erases = {chip(CHIP_ERASE, 20 * MSEC)},
     .protection = SDP, .program_us = 5 * MSEC, .parallel = PAGE_WRITE_BUS},
    {.name = "W29C011A", .kind = PAGE_WRITE, .size = 128 * K, .page_size = 128,
     .manufacturer = 0xDA, .device = 0xC1, .ids = {jedec_id(0xDA, 0xC1)},
     .erases = {chip(CHIP_ERASE, 50 * MSEC)},
     .protection = SDP, .program_us = 5 * MSEC, .parallel = PAGE_WRITE_BUS},

    // JEDEC byte-program flash: AA/55/A0 and the byte.
    {.name = "SST39VF512", .kind = BYTE_FLASH, .size = 64 * K, .page_size = 1,
     .manufacturer = 0xBF, .device = 0xD4, .ids = {jedec_id(0xBF, 0xD4)},
     .erases = {chip(CHIP_ERASE, 70 * MSEC), sectors(SECTOR_ERASE, 4 * K, 25 * MSEC)},
     .protection = NONE, .program_us = 20, .parallel = BYTE_FLASH_BUS},
    {.name = "SST39VF010", .kind = BYTE_FLASH, .size = 128 * K, .page_size = 1,
     .manufacturer = 0xBF, .device = 0xD5, .ids = {jedec_id(0xBF, 0xD5)},
     .erases = {chip(CHIP_ERASE, 70 * MSEC), sectors(SECTOR_ERASE, 4 * K, 25 * MSEC)},
     .protection = NONE, .program_us = 20, .parallel = BYTE_FLASH_BUS},
    {.name = "SST39SF010", .kind = BYTE_FLASH, .size = 128 * K, .page_size = 1,
     .manufacturer = 0xBF, .device = 0xB5, .ids = {jedec_id(0xBF, 0xB5)},
     .erases = {chip(CHIP_ERASE, 70 * MSEC), sectors(SECTOR_ERASE, 4 * K, 25 * MSEC)},
     .protection = NONE, .program_us = 20, .parallel = BYTE_FLASH_BUS},
    {.name = "AT49F512", .kind = BYTE_FLASH, .size = 64 * K, .page_size = 1,
     .manufacturer = 0x1F, .device = 0x03, .ids = {jedec_id(0x1F, 0x03)},
     .erases = {chip(CHIP_ERASE, 3000 * MSEC)},
     .protection = NONE, .program_us = 30, .parallel = BYTE_FLASH_BUS},
    {.name = "AT49F001", .kind = BYTE_FLASH, .size = 128 * K, .page_size = 1,
     .manufacturer = 0x1F, .device = 0x05, .ids = {jedec_id(0x1F, 0x05)},
     .erases = {chip(CHIP_ERASE, 3000 * MSEC)},
     .protection = NONE, .program_us = 30, .parallel = BYTE_FLASH_BUS},
    {.name = "AT49F001T", .kind = BYTE_FLASH, .size = 128 * K, .page_size = 1,
     .manufacturer = 0x1F, .device = 0x04, .ids = {jedec_id(0x1F, 0x04)},
     .erases = {chip(CHIP_ERASE, 3000 * MSEC)},
     .protection = NONE, .program_us = 30, .parallel = BYTE_FLASH_BUS},
    {.name = "AT49F010", .kind = BYTE_FLASH, .size = 128 * K, .page_size = 1,
     .manufacturer = 0x1F, .device = 0x17, .ids = {jedec_id(0x1F, 0x17)},
     .erases = {chip(CHIP_ERASE, 3000 * MSEC)},
     .protection = NONE, .program_us = 30, .parallel = BYTE_FLASH_BUS},
    {.name = "AM29LV010", .kind = BYTE_FLASH, .size = 128 * K, .page_size = 1,
     .manufacturer = 0x01, .device = 0x6E, .ids = {jedec_id(0x01, 0x6E)},
     .erases = {chip(CHIP_ERASE, 1500 * MSEC), sectors(SECTOR_ERASE, 16 * K, 700 * MSEC)},
     .protection = NONE, .program_us = 14, .parallel = BYTE_FLASH_BUS},
    {.name = "AM29LV001BT", .kind = BYTE_FLASH, .size = 128 * K, .page_size = 1,
     .manufacturer = 0x01, .device = 0xED, .ids = {jedec_id(0x01, 0xED)},
     .erases = {chip(CHIP_ERASE, 1500 * MSEC), sectors(SECTOR_ERASE, 16 * K, 700 * MSEC)},
     .protection = NONE, .program_us = 14, .parallel = BYTE_FLASH_BUS},
    {.name = "AM29LV001BB", .kind = BYTE_FLASH, .size = 128 * K, .page_size = 1,
     .manufacturer = 0x01, .device = 0x6D, .ids = {jedec_id(0x01, 0x6D)},
     .erases = {chip(CHIP_ERASE, 1500 * MSEC), sectors(SECTOR_ERASE, 16 * K, 700 * MSEC)},
     .protection = NONE, .program_us = 14, .parallel = BYTE_FLASH_BUS},
    {.name = "W39L010", .kind = BYTE_FLASH, .size = 128 * K, .page_size = 1,
     .manufacturer = 0xDA, .device = 0x31, .ids = {jedec_id(0xDA, 0x31)},
     .erases = {chip(CHIP_ERASE, 100 * MSEC)},
     .protection = NONE, .program_us = 35, .parallel = BYTE_FLASH_BUS},
    {.name = "PM39LV010", .kind = BYTE_FLASH, .size = 128 * K, .page_size = 1,
     .manufacturer = 0x9D, .device = 0x1C, .ids = {jedec_id(0x9D, 0x1C)},
     .erases = {chip(CHIP_ERASE, 60 * MSEC), sectors(SECTOR_ERASE, 4 * K, 40 * MSEC)},
     .protection = NONE, .program_us = 20, .parallel = BYTE_FLASH_BUS},
    {.name = "PM39LV512", .kind = BYTE_FLASH, .size = 64 * K, .page_size = 1,
     .manufacturer = 0x9D, .device = 0x1B, .ids = {jedec_id(0x9D, 0x1B)},
     .erases = {chip(CHIP_ERASE, 60 * MSEC), sectors(SECTOR_ERASE, 4 * K, 40 * MSEC)},
     .protection = NONE, .program_us = 20, .parallel = BYTE_FLASH_BUS},
    {.name = "A290011", .kind = BYTE_FLASH, .size = 128 * K, .page_size = 1,
     .manufacturer = 0x37, .device = 0xA1, .ids = {jedec_id(0x37, 0xA1)},
     .erases = {chip(CHIP_ERASE, 1000 * MSEC), sectors(SECTOR_ERASE, 16 * K, 700 * MSEC)},
     .protection = NONE, .program_us = 20, .parallel = BYTE_FLASH_BUS},

    // SPI NOR, page program 0x02.
    {.name = "M25P05", .kind = PartKind::spi_page_program, .size = 64 * K, .page_size = 128,
     .manufacturer = 0x05, .device = 0x05, .ids = {spi_id1(RES, 3, 0x05)},
     .erases = {chip(BULK_ERASE, 2500 * MSEC), sectors(SECTOR_ERASE_D8, 32 * K, 1000 * MSEC)},
     .protection = BP, .program_us = 1400, .spi = SPI_PAGE_HALVES},
    {.name = "M25P10", .kind = PartKind::spi_page_program, .size = 128 * K, .page_size = 128,
     .manufacturer = 0x10, .device = 0x10, .ids = {spi_id1(RES, 3, 0x10)},
     .erases = {chip(BULK_ERASE, 3000 * MSEC), sectors(SECTOR_ERASE_D8, 32 * K, 1000 * MSEC)},
     .protection = BP, .program_us = 1400, .spi = SPI_PAGE},
    {.name = "AT25F512", .kind = PartKind::spi_page_program, .size = 64 * K, .page_size = 128,
     .manufacturer = 0x1F, .device = 0x40, .ids = {spi_id(RDID_ATMEL, 0, 0x1F, 0x40)},
     .erases = {chip(CHIP_ERASE_62, 2000 * MSEC), sectors(BLOCK_ERASE_52, 32 * K, 1000 * MSEC)},
     .protection = BP, .program_us = 2500, .spi = SPI_PAGE},
    {.name = "AT25F1024", .kind = PartKind::spi_page_program, .size = 128 * K, .page_size = 256,
     .manufacturer = 0x1F, .device = 0x60, .ids = {spi_id(RDID_ATMEL, 0, 0x1F, 0x60)},
     .erases = {chip(CHIP_ERASE_62, 3000 * MSEC), sectors(BLOCK_ERASE_52, 32 * K, 1000 * MSEC)},
     .protection = BP, .program_us = 2500, .spi = SPI_PAGE},
    {.name = "PM25LV512", .kind = PartKind::spi_page_program, .size = 64 * K, .page_size = 256,
     .manufacturer = 0x9D, .device = 0x7B, .ids = {spi_id(RES, 3, 0x9D, 0x7B)},
     .erases = {chip(BULK_ERASE, 80 * MSEC), sectors(SECTOR_ERASE_D7, 4 * K, 40 * MSEC)},
     .protection = BP, .program_us = 1500, .spi = SPI_PAGE},
    {.name = "PM25LV010", .kind = PartKind::spi_page_program, .size = 128 * K, .page_size = 256,
     .manufacturer = 0x9D, .device = 0x7C, .ids = {spi_id(RES, 3, 0x9D, 0x7C)},
     .erases = {chip(BULK_ERASE, 80 * MSEC), sectors(SECTOR_ERASE_D7, 4 * K, 40 * MSEC)},
     .protection = BP, .program_us = 1500, .spi = SPI_PAGE},
    {.name = "PM25LV020", .kind = PartKind::spi_page_program, .size = 256 * K, .page_size = 256,
     .manufacturer = 0x9D, .device = 0x7D, .ids = {spi_id(RES, 3, 0x9D, 0x7D)},
     .erases = {chip(BULK_ERASE, 80 * MSEC), sectors(SECTOR_ERASE_D7, 4 * K, 40 * MSEC)},
     .protection = BP, .program_us = 1500, .spi = SPI_PAGE},
    {.name = "ICE25P05", .kind = PartKind::spi_page_program, .size = 64 * K, .page_size = 128,
     .manufacturer = 0x5E, .device = 0x01, .ids = {spi_id(RES, 3, 0x5E, 0x01)},
     .erases = {chip(BULK_ERASE, 2500 * MSEC), sectors(SECTOR_ERASE_D8, 32 * K, 1000 * MSEC)},
     .protection = BP, .program_us = 1400, .spi = SPI_PAGE_HALVES},

    // SST25VF512: byte program 0x02 and AAI 0xAF; 0xAB and 0x90 answer BF 48
    // by address; WRSR needs EWSR 0x50 (or WEL).
    {.name = "SST25VF512", .kind = PartKind::spi_byte_aai, .size = 64 * K, .page_size = 1,
     .manufacturer = 0xBF, .device = 0x48,
     .ids = {IdCommand{.op = RES, .skip = 3, .id = {0xBF, 0x48}, .id_len = 2, .addr_selects = true},
             IdCommand{.op = READ_ID_90, .skip = 3, .id = {0xBF, 0x48}, .id_len = 2, .addr_selects = true}},
     .erases = {chip(CHIP_ERASE_60, 70 * MSEC), sectors(SECTOR_ERASE_4K, 4 * K, 25 * MSEC)},
     .protection = BP, .program_us = 20,
     .spi = {.program_op = PP, .aai_op = AAI, .ewsr_op = EWSR, .needs_wel = true,
             .bp_top_shift = BP_QUARTERS}},

    // SST45LF010: byte program 0x10 (address, data, one more byte), chip erase
    // 0x60 + three bytes + 0xD0, status stream 0x9F with bit 0 = ready; no
    // write-enable latch needed and no block protection.
    {.name = "SST45LF010", .kind = PartKind::spi_sst45, .size = 128 * K, .page_size = 1,
     .manufacturer = 0xBF, .device = 0x42,
     .ids = {IdCommand{.op = RES, .skip = 3, .id = {0xBF, 0x42}, .id_len = 2, .addr_selects = true}},
     .erases = {chip(CHIP_ERASE_60, 10 * MSEC)},
     .protection = NONE, .program_us = 20,
     .spi = {.program_op = SST45_PROGRAM, .status_stream_op = SST45_STATUS,
             .erase_confirm = SST45_ERASE_CONFIRM}},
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
