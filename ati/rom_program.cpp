// Parallel flash programming through the ROM window (sector-wise for
// page-write parts, chip erase and byte-wise for the others), the
// comparison, the write-lock probe and the image check.
#include <cstdlib>

#include "ati/ati.h"
#include "ati/progress.h"
#include "facts/jedec_flash.h"
#include "hw/hw.h"
#include "image/layout.h"

namespace {

// The configured pause: delaycount calls of clock.
void pause(const AtiRun& run)
{
    for (unsigned i = 0; i < run.delaycount; ++i)
        hw::clock();
}

uint8_t at(std::span<const uint8_t> data, uint32_t i) { return i < data.size() ? data[i] : 0xFF; }

// Data polling after a byte program: the byte reads back as written once
// the part is done. Fast waits poll over the span of the fixed waits.
bool byte_landed(hw::Window rom, uint32_t i, uint8_t want)
{
    if (hw::fast_waits())
        return hw::poll_edges(4 + 1000 * 2, [&] { return rom.rb(i) == want; });
    hw::wait15microsec(3);
    for (int n = 0; n < 1001; ++n) {
        if (n > 0)
            hw::wait15microsec(1);
        if (rom.rb(i) == want)
            return true;
    }
    return false;
}

constexpr uint32_t result(uint32_t code, uint32_t count) { return (code << 24) | (count & 0x00FFFFFF); }

} // namespace

bool RomReady(hw::Window rom) { return rom.rb(0) == rom.rb(0); }

uint32_t RomProgram(const AtiRun& run, hw::Window rom, std::span<const uint8_t> data, uint32_t len,
                    uint16_t id, int /*mac*/, uint32_t start)
{
    for (int i = 0; i < run.nrom; ++i) {
        if (run.rominfo[i].id != id)
            continue;
        if (run.rominfo[i].segsize != 0)
            return SegProgram(run, rom, data, len, run.rominfo[i].size, run.rominfo[i].segsize);
        return ByteProgram(run, rom, data, len, id, start);
    }
    return 0;
}

uint32_t SegProgram(const AtiRun& run, hw::Window rom, std::span<const uint8_t> data, uint32_t len,
                    uint32_t romsize, uint32_t sectorsize)
{
    std::printf("THIS IS SEGMENT PROGRAM");
    std::fflush(stdout);
    uint32_t total = 0;
    unsigned budget = run.errorcount;
    ProgressLine programming("Programming", romsize);
    for (uint32_t s = 0; s < romsize; s += sectorsize) {
        programming.at(s);
        if (rom_offset(run, s) >= len)
            continue;
        for (;;) {
            RomUnlock(run, rom, jedec::BYTE_PROGRAM);
            pause(run);
            for (uint32_t i = s; i < s + sectorsize; ++i) {
                const uint32_t p = rom_offset(run, i);
                rom.wb(p, at(data, p));
                pause(run);
            }
            const long t0 = hw::clock();
            bool done = false;
            bool timed_out = false;
            while (!done) {
                if (hw::clock() - t0 > 91) {
                    timed_out = true;
                    break;
                }
                done = true;
                for (uint32_t i = s; i < s + sectorsize && done; ++i) {
                    const uint32_t p = rom_offset(run, i);
                    done = rom.rb(p) == at(data, p);
                }
                hw::settle(1, [&] { return RomReady(rom); });
            }
            if (!timed_out)
                break;
            if (--budget == 0)
                return result(PROG_SECTOR_GAVE_UP, total);
        }
        total += sectorsize;
    }
    return total;
}

namespace {

// The AMIC A290011 (maker 0x37, device 0xA1): its chip erase is not
// polled but waited for.
constexpr uint16_t ID_A290011 = 0xA137;

} // namespace

uint32_t ByteProgram(const AtiRun& run, hw::Window rom, std::span<const uint8_t> data, uint32_t len,
                     uint16_t id, uint32_t /*startaddr*/)
{
    // Chip erase.
    if (id == ID_A290011)
        for (int i = 0; i < 3; ++i)
            hw::wait15microsec(66666);
    RomUnlock(run, rom, jedec::ERASE_SETUP);
    if (id != ID_A290011)
        hw::delay(50);
    RomUnlock(run, rom, jedec::CHIP_ERASE);

    if (id == ID_A290011) {
        // This part is not polled: wait a fixed ten seconds.
        std::printf("Please wait ");
        for (int i = 0; i < 10; ++i) {
            std::printf(".");
            std::fflush(stdout);
            for (int j = 0; j < 5; ++j)
                hw::wait15microsec(13333);
        }
        std::printf("\n");
    } else {
        ProgressLine erasing("Erasing flash", 0);
        hw::settle(500, [&] { return RomReady(rom); });
        const long t0 = hw::clock();
        while (RomID(run, rom) != id) {
            if (hw::clock() - t0 > 910)
                return result(PROG_ERASE_TIMEOUT, 0);
            hw::settle(50, [&] { return RomReady(rom); });
        }
    }

    ProgressLine programming("Programming", len);
    for (uint32_t i = 0; i < len; ++i) {
        programming.at(i);
        const uint8_t want = at(data, i);
        if (rom.rb(i) == want)
            continue;
        RomUnlock(run, rom, jedec::BYTE_PROGRAM);
        rom.wb(i, want);
        if (!byte_landed(rom, i, want))
            return result(PROG_BYTE_FAILED, i);
    }
    return len;
}

uint32_t RomCompare(hw::Window rom, std::span<const uint8_t> data, uint32_t len)
{
    uint32_t k = 0;
    while (k < len && k < data.size() && rom.rb(k) == data[k])
        ++k;
    return k;
}

uint32_t RomChecklock(const AtiRun& run, hw::Window rom, uint32_t len, bool inverted)
{
    // The copy holds whole 64 KB blocks: behind other lines a probed page
    // holds bytes beyond len (an HDCP area) that must go back too.
    uint32_t keep = (len + hw::PROBE_SPAN - 1) / hw::PROBE_SPAN * hw::PROBE_SPAN;
    if (keep == 0 || keep > rom.len)
        keep = len;
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(keep ? keep : 1));
    if (!copy)
        return 0;  // unknown counts as unlocked: the program command then fails
    for (uint32_t i = 0; i < keep; ++i)
        copy[i] = rom.rb(i);
    const std::span<const uint8_t> saved(copy, len);
    ProgressLine checking("Checking write protection", 0);

    const auto ready = [&] { return RomReady(rom); };
    hw::settle(250, ready);
    for (uint32_t off = 0; off < len; off += 3) {
        rom.wb(off, static_cast<uint8_t>(~copy[off]));
        hw::clock();
    }
    hw::settle(250, ready);
    uint32_t same = RomCompare(rom, saved, len);
    if (same == len) {
        hw::settle(100, ready);
        same = RomCompare(rom, saved, len);
    }
    const uint32_t locked = same == len ? 1 : 0;
    if (!locked && !hw::put_back_pages(rom, 0, copy, keep, rom_wiring(run, inverted)))
        std::printf("Flash ROM content could not be restored after the lock check.\n");
    std::free(copy);
    return locked;
}

int RomFileCheck(std::span<const uint8_t> data)
{
    // The image's own check; an image shorter than its length byte counts
    // as a checksum error here.
    const image::ImageCheck c = image::check_image(data);
    return c == image::IMAGE_SHORT ? image::IMAGE_BAD_SUM : c;
}

int RomFileCheck(hw::Window rom)
{
    if (rom.rb(0) != image::ROM_SIGNATURE_0)
        return 1;
    if (rom.rb(1) != image::ROM_SIGNATURE_1)
        return 2;
    const uint32_t length = rom.rb(2) * 512u;
    if (length == 0)
        return 3;
    uint8_t sum = 0;
    for (uint32_t i = 0; i < length; ++i)
        sum = static_cast<uint8_t>(sum + rom.rb(i));
    return sum == 0 ? 0 : 4;
}
