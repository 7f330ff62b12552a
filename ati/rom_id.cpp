// Parallel flash identification through the ROM window: the translation
// tables of the board's wiring, the software-ID command (plain and with
// inverted lines) and the lookups in the configuration's part table.
#include <cstdio>
#include <cstring>

#include "ati/ati.h"
#include "facts/jedec_flash.h"
#include "hw/flash_write.h"
#include "hw/hw.h"
#include "hw/page_restore.h"

uint8_t WrData[256];
uint8_t RdData[256];
uint16_t LoAddr[256];
uint16_t HiAddr[256];
uint32_t ReMap = 0;

namespace {

// Permuted wiring: window data bit k carries logical bit DATA_LINE[k],
// window offset bit k carries logical address bit ADDR_LINE[k].
constexpr int DATA_LINE[8] = {0, 1, 2, 4, 5, 6, 7, 3};
constexpr int ADDR_LINE[16] = {1, 2, 3, 4, 5, 6, 7, 12, 14, 13, 0, 8, 15, 10, 11, 9};

uint16_t permute_addr(uint32_t logical)
{
    uint16_t off = 0;
    for (int k = 0; k < 16; ++k)
        if (logical & (1u << ADDR_LINE[k]))
            off = static_cast<uint16_t>(off | (1u << k));
    return off;
}

// One command cycle: logical data at a logical address.
void cycle(hw::Window rom, uint32_t addr, uint8_t data) { rom.wb(rom_offset(addr), WrData[data]); }

uint8_t read_logical(hw::Window rom, uint32_t addr) { return RdData[rom.rb(rom_offset(addr))]; }

// Where a part address shows in the window, by the board's lines.
uint32_t permuted_part(uint32_t part) { return (part & ~0xFFFFu) | permute_addr(part & 0xFFFF); }
uint32_t inverted_part(uint32_t part) { return part ^ 0xFFFFu; }

// The window before the identification's command cycles, and after.
uint8_t g_before[hw::PROBE_SPAN];
uint8_t g_after[hw::PROBE_SPAN];

uint16_t read_id(hw::Window rom, bool inverted) { return inverted ? RomID_invert(rom) : RomID(rom); }

// A part that took the identification's cycles as data gets its pages
// back. Which lines they reached it through shows in what changed: the
// pages of the true wiring hold all of it, the same bytes seen through
// the other wiring spread over more pages. When both read alike (a
// change within erased bytes), the tables the part answered through, or
// the plain lines.
void put_back_after_identification(hw::Window rom, uint32_t span, bool inverted, bool known)
{
    hw::wait_part_settled(rom, 0);
    for (uint32_t i = 0; i < span; ++i)
        g_after[i] = rom.rb(i);
    if (std::memcmp(g_before, g_after, span) == 0)
        return;
    hw::PartToWindow where = inverted_part;
    if (!inverted) {
        const uint32_t plain = hw::pages_changed(g_before, g_after, span, hw::same_address);
        const uint32_t permuted = hw::pages_changed(g_before, g_after, span, permuted_part);
        const bool tables_permuted = known && ReMap != 0;
        where = permuted < plain || (permuted == plain && tables_permuted) ? permuted_part : hw::same_address;
    }
    if (!hw::put_back_pages(rom, 0, g_before, span, where))
        std::printf("Flash ROM content could not be restored after the identification.\n");
}

} // namespace

void RomRemap(uint32_t remap)
{
    ReMap = remap;
    for (uint32_t v = 0; v < 256; ++v) {
        if (remap == 0) {
            WrData[v] = RdData[v] = static_cast<uint8_t>(v);
            LoAddr[v] = static_cast<uint16_t>(v);
            HiAddr[v] = static_cast<uint16_t>(v << 8);
            continue;
        }
        uint8_t wr = 0, rd = 0;
        for (int k = 0; k < 8; ++k) {
            if (v & (1u << DATA_LINE[k]))
                wr = static_cast<uint8_t>(wr | (1u << k));
            if (v & (1u << k))
                rd = static_cast<uint8_t>(rd | (1u << DATA_LINE[k]));
        }
        WrData[v] = wr;
        RdData[v] = rd;
        LoAddr[v] = permute_addr(v);
        HiAddr[v] = permute_addr(v << 8);
    }
}

uint32_t rom_offset(uint32_t logical)
{
    return (logical & ~0xFFFFu) | LoAddr[logical & 0xFF] | HiAddr[(logical >> 8) & 0xFF];
}

void RomUnlock(hw::Window rom, uint8_t command)
{
    cycle(rom, jedec::UNLOCK_ADDR1, jedec::UNLOCK_DATA1);
    cycle(rom, jedec::UNLOCK_ADDR2, jedec::UNLOCK_DATA2);
    cycle(rom, jedec::UNLOCK_ADDR1, command);
}

namespace {

// The unlock cycles and a command on a board whose address and data
// lines are inverted: every address and byte complemented.
void unlock_inverted(hw::Window rom, uint8_t command)
{
    constexpr auto addr = [](uint32_t a) { return a ^ 0xFFFFu; };
    constexpr auto data = [](uint8_t d) { return static_cast<uint8_t>(~d); };
    cycle(rom, addr(jedec::UNLOCK_ADDR1), data(jedec::UNLOCK_DATA1));
    cycle(rom, addr(jedec::UNLOCK_ADDR2), data(jedec::UNLOCK_DATA2));
    cycle(rom, addr(jedec::UNLOCK_ADDR1), data(command));
}

} // namespace

uint16_t RomID(hw::Window rom)
{
    RomUnlock(rom, jedec::ID_ENTRY);
    hw::wait15microsec(1);
    const uint8_t man = read_logical(rom, 0);
    const uint8_t devc = read_logical(rom, 1);
    RomUnlock(rom, jedec::ID_EXIT);
    hw::wait15microsec(1);
    return static_cast<uint16_t>(devc * 256 + man);
}

uint16_t RomID_invert(hw::Window rom)
{
    unlock_inverted(rom, jedec::ID_ENTRY);
    hw::delay(10);
    const uint8_t man = read_logical(rom, 0xFFFF);
    const uint8_t devc = read_logical(rom, 0xFFFE);
    unlock_inverted(rom, jedec::ID_EXIT);
    hw::delay(10);
    return static_cast<uint16_t>(devc * 256 + man);
}

const char* RomType(uint16_t id)
{
    for (int i = 0; i < nrom; ++i)
        if (rominfo[i].id == id)
            return rominfo[i].desc;
    return nullptr;
}

uint32_t RomSize(uint16_t id)
{
    for (int i = 0; i < nrom; ++i)
        if (rominfo[i].id == id)
            return rominfo[i].size;
    return 0;
}

hw::PartToWindow rom_wiring(bool inverted)
{
    if (inverted)
        return inverted_part;
    return ReMap != 0 ? permuted_part : hw::same_address;
}

uint16_t rom_identify(hw::Window rom, bool inverted, bool* remapped)
{
    // From the first command cycle until what they changed is put back.
    hw::FlashProbeGuard probing;
    const uint32_t span = rom.len < hw::PROBE_SPAN ? rom.len : hw::PROBE_SPAN;
    for (uint32_t i = 0; i < span; ++i)
        g_before[i] = rom.rb(i);

    RomRemap(0);
    uint16_t id = read_id(rom, inverted);
    const bool remap = RomSize(id) == 0;
    if (remap) {
        // A part that took the cycles as data is writing a page now and
        // would not hear the next ones.
        hw::wait_part_settled(rom, 0);
        RomRemap(1);
        id = read_id(rom, inverted);
    }
    put_back_after_identification(rom, span, inverted, RomSize(id) != 0);
    if (remapped)
        *remapped = remap;
    return id;
}
