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
void cycle(const AtiRun& run, hw::Window rom, uint32_t addr, uint8_t data)
{
    rom.wb(rom_offset(run, addr), run.WrData[data]);
}

uint8_t read_logical(const AtiRun& run, hw::Window rom, uint32_t addr)
{
    return run.RdData[rom.rb(rom_offset(run, addr))];
}

// Where a part address shows in the window, by the board's lines.
uint32_t permuted_part(uint32_t part) { return (part & ~0xFFFFu) | permute_addr(part & 0xFFFF); }
uint32_t inverted_part(uint32_t part) { return part ^ 0xFFFFu; }

// The window before the identification's command cycles, and after.
uint8_t g_before[hw::PROBE_SPAN];
uint8_t g_after[hw::PROBE_SPAN];

uint16_t read_id(const AtiRun& run, hw::Window rom, bool inverted)
{
    return inverted ? RomID_invert(run, rom) : RomID(run, rom);
}

// A part that took the identification's cycles as data gets its pages
// back. Which lines they reached it through shows in what changed: the
// pages of the true wiring hold all of it, the same bytes seen through
// the other wiring spread over more pages. When both read alike (a
// change within erased bytes), the tables the part answered through, or
// the plain lines.
void put_back_after_identification(const AtiRun& run, hw::Window rom, uint32_t span, bool inverted, bool known)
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
        const bool tables_permuted = known && run.ReMap != 0;
        where = permuted < plain || (permuted == plain && tables_permuted) ? permuted_part : hw::same_address;
    }
    if (!hw::put_back_pages(rom, 0, g_before, span, where))
        std::printf("Flash ROM content could not be restored after the identification.\n");
}

} // namespace

void RomRemap(AtiRun& run, uint32_t remap)
{
    run.ReMap = remap;
    for (uint32_t v = 0; v < 256; ++v) {
        if (remap == 0) {
            run.WrData[v] = run.RdData[v] = static_cast<uint8_t>(v);
            run.LoAddr[v] = static_cast<uint16_t>(v);
            run.HiAddr[v] = static_cast<uint16_t>(v << 8);
            continue;
        }
        uint8_t wr = 0, rd = 0;
        for (int k = 0; k < 8; ++k) {
            if (v & (1u << DATA_LINE[k]))
                wr = static_cast<uint8_t>(wr | (1u << k));
            if (v & (1u << k))
                rd = static_cast<uint8_t>(rd | (1u << DATA_LINE[k]));
        }
        run.WrData[v] = wr;
        run.RdData[v] = rd;
        run.LoAddr[v] = permute_addr(v);
        run.HiAddr[v] = permute_addr(v << 8);
    }
}

uint32_t rom_offset(const AtiRun& run, uint32_t logical)
{
    return (logical & ~0xFFFFu) | run.LoAddr[logical & 0xFF] | run.HiAddr[(logical >> 8) & 0xFF];
}

void RomUnlock(const AtiRun& run, hw::Window rom, uint8_t command)
{
    cycle(run, rom, jedec::UNLOCK_ADDR1, jedec::UNLOCK_DATA1);
    cycle(run, rom, jedec::UNLOCK_ADDR2, jedec::UNLOCK_DATA2);
    cycle(run, rom, jedec::UNLOCK_ADDR1, command);
}

namespace {

// The unlock cycles and a command on a board whose address and data
// lines are inverted: every address and byte complemented.
void unlock_inverted(const AtiRun& run, hw::Window rom, uint8_t command)
{
    constexpr auto addr = [](uint32_t a) { return a ^ 0xFFFFu; };
    constexpr auto data = [](uint8_t d) { return static_cast<uint8_t>(~d); };
    cycle(run, rom, addr(jedec::UNLOCK_ADDR1), data(jedec::UNLOCK_DATA1));
    cycle(run, rom, addr(jedec::UNLOCK_ADDR2), data(jedec::UNLOCK_DATA2));
    cycle(run, rom, addr(jedec::UNLOCK_ADDR1), data(command));
}

} // namespace

uint16_t RomID(const AtiRun& run, hw::Window rom)
{
    RomUnlock(run, rom, jedec::ID_ENTRY);
    hw::wait15microsec(1);
    const uint8_t man = read_logical(run, rom, 0);
    const uint8_t devc = read_logical(run, rom, 1);
    RomUnlock(run, rom, jedec::ID_EXIT);
    hw::wait15microsec(1);
    return static_cast<uint16_t>(devc * 256 + man);
}

uint16_t RomID_invert(const AtiRun& run, hw::Window rom)
{
    unlock_inverted(run, rom, jedec::ID_ENTRY);
    hw::delay(10);
    const uint8_t man = read_logical(run, rom, 0xFFFF);
    const uint8_t devc = read_logical(run, rom, 0xFFFE);
    unlock_inverted(run, rom, jedec::ID_EXIT);
    hw::delay(10);
    return static_cast<uint16_t>(devc * 256 + man);
}

const char* RomType(const AtiRun& run, uint16_t id)
{
    for (int i = 0; i < run.nrom; ++i)
        if (run.rominfo[i].id == id)
            return run.rominfo[i].desc;
    return nullptr;
}

uint32_t RomSize(const AtiRun& run, uint16_t id)
{
    for (int i = 0; i < run.nrom; ++i)
        if (run.rominfo[i].id == id)
            return run.rominfo[i].size;
    return 0;
}

hw::PartToWindow rom_wiring(const AtiRun& run, bool inverted)
{
    if (inverted)
        return inverted_part;
    return run.ReMap != 0 ? permuted_part : hw::same_address;
}

uint16_t rom_identify(AtiRun& run, hw::Window rom, bool inverted, bool* remapped)
{
    // From the first command cycle until what they changed is put back.
    hw::FlashProbeGuard probing;
    const uint32_t span = rom.len < hw::PROBE_SPAN ? rom.len : hw::PROBE_SPAN;
    for (uint32_t i = 0; i < span; ++i)
        g_before[i] = rom.rb(i);

    RomRemap(run, 0);
    uint16_t id = read_id(run, rom, inverted);
    const bool remap = RomSize(run, id) == 0;
    if (remap) {
        // A part that took the cycles as data is writing a page now and
        // would not hear the next ones.
        hw::wait_part_settled(rom, 0);
        RomRemap(run, 1);
        id = read_id(run, rom, inverted);
    }
    put_back_after_identification(run, rom, span, inverted, RomSize(run, id) != 0);
    if (remapped)
        *remapped = remap;
    return id;
}
