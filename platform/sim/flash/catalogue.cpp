#include "platform/sim/flash/catalogue.h"

namespace sim {
namespace {

constexpr uint32_t K = 1024;
constexpr uint32_t MSEC = 1000;  // in microseconds

constexpr IdCommand jedec_id(uint8_t mfr, uint8_t dev)
{
    return {0x90, 0, {mfr, dev}, 2, true};
}

constexpr std::array<uint8_t, 4> BP_QUARTERS = {NOBP, 2, 1, 0};  // none, top 1/4, top 1/2, all
constexpr std::array<uint8_t, 4> BP_HALVES = {NOBP, 1, 0, 0};    // two sectors: none, top half, all
constexpr std::array<uint8_t, 4> BP_NONE = {NOBP, NOBP, NOBP, NOBP};

// Page-write EEPROM: 128-byte pages, SDP, page write about 5 ms, byte-load
// window 150 us, chip erase by the six-cycle sequence ending in 0x10.
constexpr PartInfo page_write(const char* name, uint32_t size, uint8_t mfr, uint8_t dev,
                              uint32_t erase_ms)
{
    return {name, PartKind::parallel_page_write, size, 128, mfr, dev,
            {jedec_id(mfr, dev), {}},
            {EraseCommand{0x10, 0, erase_ms * MSEC}, {}},
            Protection::software_data_protection, 5 * MSEC, 150, 0x7FFF,
            0, 0, 0, 0, 0, false, BP_NONE, true};
}

// JEDEC byte-program flash: AA/55/A0 + byte, chip erase 0x10, sector erase
// 0x30 where the part has sectors (sector 0: none).
constexpr PartInfo byte_flash(const char* name, uint32_t size, uint8_t mfr, uint8_t dev,
                              uint32_t program_us, uint32_t chip_ms, uint32_t sector,
                              uint32_t sector_ms)
{
    return {name, PartKind::parallel_byte_program, size, 1, mfr, dev,
            {jedec_id(mfr, dev), {}},
            {EraseCommand{0x10, 0, chip_ms * MSEC},
             sector ? EraseCommand{0x30, sector, sector_ms * MSEC} : EraseCommand{}},
            Protection::none, program_us, 0, 0x7FFF,
            0, 0, 0, 0, 0, false, BP_NONE, false};
}

// SPI page-program part.
constexpr PartInfo spi_page(const char* name, uint32_t size, uint32_t page, IdCommand id,
                            uint8_t chip_op, uint32_t chip_ms, uint8_t sector_op,
                            uint32_t sector, uint32_t sector_ms, uint32_t page_us,
                            std::array<uint8_t, 4> bp)
{
    return {name, PartKind::spi_page_program, size, page, id.id[0],
            id.id_len == 2 ? id.id[1] : id.id[0],
            {id, {}},
            {EraseCommand{chip_op, 0, chip_ms * MSEC}, EraseCommand{sector_op, sector, sector_ms * MSEC}},
            Protection::block_protect_bits, page_us, 0, 0,
            0x02, 0, 0, 0, 0, true, bp, false};
}

constexpr PartInfo PARTS[] = {
    //          name          size     mfr   dev   chip erase ms
    page_write("SST29EE512", 64 * K, 0xBF, 0x5D, 20),
    page_write("SST29LE512", 64 * K, 0xBF, 0x3D, 20),
    page_write("SST29EE010", 128 * K, 0xBF, 0x07, 20),
    page_write("SST29LE010", 128 * K, 0xBF, 0x08, 20),
    page_write("AT29C512", 64 * K, 0x1F, 0x5D, 20),
    page_write("AT29LV512", 64 * K, 0x1F, 0x3D, 20),
    page_write("W29C011A", 128 * K, 0xDA, 0xC1, 50),

    //          name           size     mfr   dev  byte us  chip ms  sector  sector ms
    byte_flash("SST39VF512", 64 * K, 0xBF, 0xD4, 20, 70, 4 * K, 25),
    byte_flash("SST39VF010", 128 * K, 0xBF, 0xD5, 20, 70, 4 * K, 25),
    byte_flash("SST39SF010", 128 * K, 0xBF, 0xB5, 20, 70, 4 * K, 25),
    byte_flash("AT49F512", 64 * K, 0x1F, 0x03, 30, 3000, 0, 0),
    byte_flash("AT49F001", 128 * K, 0x1F, 0x05, 30, 3000, 0, 0),
    byte_flash("AT49F001T", 128 * K, 0x1F, 0x04, 30, 3000, 0, 0),
    byte_flash("AT49F010", 128 * K, 0x1F, 0x17, 30, 3000, 0, 0),
    byte_flash("AM29LV010", 128 * K, 0x01, 0x6E, 14, 1500, 16 * K, 700),
    byte_flash("AM29LV001BT", 128 * K, 0x01, 0xED, 14, 1500, 16 * K, 700),
    byte_flash("AM29LV001BB", 128 * K, 0x01, 0x6D, 14, 1500, 16 * K, 700),
    byte_flash("W39L010", 128 * K, 0xDA, 0x31, 35, 100, 0, 0),
    byte_flash("PM39LV010", 128 * K, 0x9D, 0x1C, 20, 60, 4 * K, 40),
    byte_flash("PM39LV512", 64 * K, 0x9D, 0x1B, 20, 60, 4 * K, 40),
    byte_flash("A290011", 128 * K, 0x37, 0xA1, 20, 1000, 16 * K, 700),

    //        name         size     page  id (op, skip, answer)               chip op, ms   sector op, size, ms   page us   BP levels
    spi_page("M25P05", 64 * K, 128, {0xAB, 3, {0x05, 0}, 1, false}, 0xC7, 2500, 0xD8, 32 * K, 1000, 1400, BP_HALVES),
    spi_page("M25P10", 128 * K, 128, {0xAB, 3, {0x10, 0}, 1, false}, 0xC7, 3000, 0xD8, 32 * K, 1000, 1400, BP_QUARTERS),
    spi_page("AT25F512", 64 * K, 128, {0x15, 0, {0x1F, 0x40}, 2, false}, 0x62, 2000, 0x52, 32 * K, 1000, 2500, BP_QUARTERS),
    spi_page("AT25F1024", 128 * K, 256, {0x15, 0, {0x1F, 0x60}, 2, false}, 0x62, 3000, 0x52, 32 * K, 1000, 2500, BP_QUARTERS),
    spi_page("PM25LV512", 64 * K, 256, {0xAB, 3, {0x9D, 0x7B}, 2, false}, 0xC7, 80, 0xD7, 4 * K, 40, 1500, BP_QUARTERS),
    spi_page("PM25LV010", 128 * K, 256, {0xAB, 3, {0x9D, 0x7C}, 2, false}, 0xC7, 80, 0xD7, 4 * K, 40, 1500, BP_QUARTERS),
    spi_page("PM25LV020", 256 * K, 256, {0xAB, 3, {0x9D, 0x7D}, 2, false}, 0xC7, 80, 0xD7, 4 * K, 40, 1500, BP_QUARTERS),
    spi_page("ICE25P05", 64 * K, 128, {0xAB, 3, {0x5E, 0x01}, 2, false}, 0xC7, 2500, 0xD8, 32 * K, 1000, 1400, BP_HALVES),

    // SST25VF512: byte program 0x02 and AAI 0xAF; 0xAB and 0x90 answer BF 48
    // by address; WRSR needs EWSR 0x50 (or WEL); chip erase 0x60.
    {"SST25VF512", PartKind::spi_byte_aai, 64 * K, 1, 0xBF, 0x48,
     {IdCommand{0xAB, 3, {0xBF, 0x48}, 2, true}, IdCommand{0x90, 3, {0xBF, 0x48}, 2, true}},
     {EraseCommand{0x60, 0, 70 * MSEC}, EraseCommand{0x20, 4 * K, 25 * MSEC}},
     Protection::block_protect_bits, 20, 0, 0,
     0x02, 0xAF, 0x50, 0, 0, true, BP_QUARTERS, false},

    // SST45LF010: byte program 0x10 (address, data, one more byte), chip erase
    // 0x60 + three bytes + 0xD0, status stream 0x9F with bit 0 = ready; no
    // write-enable latch needed and no block protection.
    {"SST45LF010", PartKind::spi_sst45, 128 * K, 1, 0xBF, 0x42,
     {IdCommand{0xAB, 3, {0xBF, 0x42}, 2, true}, {}},
     {EraseCommand{0x60, 0, 10 * MSEC}, {}},
     Protection::none, 20, 0, 0,
     0x10, 0, 0, 0x9F, 0xD0, false, BP_NONE, false},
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
