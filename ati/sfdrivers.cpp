// The write drivers of the serial flash parts: erase (where the kind needs
// it), check the erase, program page by page (or byte by byte) with
// read-back, and give up after the eleventh bad read-back of the image.
#include <cstdio>

#include "ati/sf.h"
#include "ati/progress.h"
#include "facts/ati_rom_type.h"
#include "hw/hw.h"

namespace {

constexpr uint32_t MAX_BAD_READBACKS = 10;

inline void put_word(hw::Window reg, uint32_t word) { reg.wd(SEPROM_CNTL1, word); }
inline void put_cntl2(hw::Window reg, uint32_t v) { reg.wd(SEPROM_CNTL2, v); }

// Byte i of the image; the buffer is never read past its end.
inline uint8_t image_byte(std::span<const uint8_t> data, uint32_t i)
{
    return i < data.size() ? data[i] : 0xFF;
}

// One instruction step of a driver and the waits after it: the interface
// goes idle (a timeout puts seprom_cntl2 back), then, with a ready text,
// the part reports ready.
struct Step {
    uint8_t instr;
    bool lead_write;      // a write to offset 0 before the instruction (SST)
    uint32_t settle_ms;   // pause between arming and starting
    long idle_limit;
    const char* idle_text;
    long ready_limit;
    const char* ready_text;  // null: no wait for the part
};

const char* run_step(hw::Window reg, hw::Window rom, uint32_t saved, const Step& s)
{
    if (s.lead_write)
        rom.wb(0, 0);
    sf_put_instr(reg, saved, s.instr);
    put_word(reg, SF_INSTR);
    if (s.settle_ms)  // the word is armed: only the interface may be asked
        hw::settle(s.settle_ms, [&] { return sf_interface_idle(reg); });
    rom.wb(0, 0);
    if (!sf_idle_wait(reg, s.idle_limit)) {
        put_cntl2(reg, saved);
        return s.idle_text;
    }
    if (s.ready_text && !sf_ready_wait(reg, rom, saved, s.ready_limit))
        return s.ready_text;
    return nullptr;
}

// After the bytes of a write: the interface idle, the part ready, then
// read mode again.
const char* after_write(hw::Window reg, hw::Window rom, uint32_t saved)
{
    if (!sf_idle_wait(reg, SF_LIMIT_600S))
        return "timeout : poll asic idle after rom write";
    if (!sf_ready_wait(reg, rom, saved, SF_LIMIT_600S))
        return "timeout : poll rom idle after rom write";
    put_cntl2(reg, saved);
    put_word(reg, SF_READ_MODE);
    return nullptr;
}

// The first write enable of a driver.
const char* write_enable(hw::Window reg, hw::Window rom, uint32_t saved, bool lead_write)
{
    return run_step(reg, rom, saved,
                    {SFI_WREN, lead_write, 0, SF_LIMIT_2S, "timeout 1: poll idle after write enable", SF_LIMIT_2S,
                     "timeout 1: poll rom idle after write enable"});
}

bool erased(hw::Window rom, uint32_t len)
{
    for (uint32_t i = 0; i < len; ++i)
        if (rom.rb(i) != 0xFF)
            return false;
    return true;
}

// The bulk erase step, then read mode and the check that the part reads
// erased.
const char* erase_step(hw::Window reg, hw::Window rom, uint32_t saved, const Step& erase, uint32_t len,
                       bool pause_after)
{
    ProgressLine erasing("Erasing flash", 0);
    if (const char* err = run_step(reg, rom, saved, erase))
        return err;
    put_cntl2(reg, saved);
    put_word(reg, SF_READ_MODE);
    if (pause_after) {
        if (hw::fast_waits())
            hw::poll_edges(6668, [&] { return sf_part_ready(reg, rom, saved, false); });
        else
            hw::wait15microsec(6667);
    }
    if (!erased(rom, len))
        return "data not erased";
    erasing.end();
    return nullptr;
}

// Offset of the first byte of the page that differs from the image, or -1.
long page_mismatch(hw::Window rom, std::span<const uint8_t> data, uint32_t off, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        if (rom.rb(off + i) != image_byte(data, off + i))
            return static_cast<long>(off + i);
    return -1;
}

struct FamilyKind {
    uint8_t erase;
    const char* erase_ready_text;
    bool pause_after_erase;  // PMC parts want about 100 ms more after the erase
    uint32_t own_page;       // the part's page where its answer tells it (fast waits write it whole)
};

constexpr FamilyKind ST_KIND = {SFI_ERASE_ST, "timeout : poll rom idle after bulk erase", false, 128};
constexpr FamilyKind ATMEL_KIND = {SFI_ERASE_ATMEL, "timeout: poll rom idle after bulk erase",
                                   false, 128};
constexpr FamilyKind PMC_KIND = {SFI_ERASE_ST, "timeout : poll rom idle after bulk erase", true, 256};

// The ST family: ST, ATMEL and PMC differ only in the erase instruction,
// one text and the pause after the erase.
const char* write_family(const FamilyKind& kind, char* errbuf, size_t errlen, hw::Window reg,
                         hw::Window rom, std::span<const uint8_t> data, uint32_t len)
{
    uint32_t saved = reg.rd(SEPROM_CNTL2);
    uint32_t bad = 0;

    if (const char* err = write_enable(reg, rom, saved, false))
        return err;
    if (const char* err = erase_step(reg, rom, saved,
                                     {kind.erase, false, 10, SF_LIMIT_2S, "timeout: poll idle after bulk erase",
                                      SF_LIMIT_600S, kind.erase_ready_text},
                                     len, kind.pause_after_erase))
        return err;

    const uint32_t page = hw::fast_waits() ? kind.own_page : 128;
    ProgressLine programming("Programming", len);
    for (uint32_t off = 0; off < len;) {
        programming.at(off);
        uint8_t s = sf_status(reg, rom, saved);
        put_cntl2(reg, saved);
        if (!(s & spi::SR_WEL)) {
            if (const char* err = run_step(reg, rom, saved,
                                           {SFI_WREN, false, 1, SF_LIMIT_2S,
                                            "timeout 2: poll idle after write enable", 0, nullptr}))
                return err;
            s = sf_status(reg, rom, saved);
            put_cntl2(reg, saved);
            if (!(s & spi::SR_WEL))
                return "cannot set write enable";
        }
        put_word(reg, page == 256 ? SF_PAGE256 : SF_PAGE128);
        for (uint32_t i = 0; i < page; ++i)
            rom.wb(off + i, image_byte(data, off + i));
        if (const char* err = after_write(reg, rom, saved))
            return err;

        long at = page_mismatch(rom, data, off, page);
        if (at >= 0) {
            if (++bad > MAX_BAD_READBACKS) {
                std::snprintf(errbuf, errlen, "write error at %ld", at);
                return errbuf;
            }
            continue;  // the same page again
        }
        off += page;
    }
    hw::settle(10, [&] { return sf_part_ready(reg, rom, saved, false); });
    return nullptr;
}

} // namespace

const char* SFWriteST(hw::Window reg, hw::Window rom, std::span<const uint8_t> data, uint32_t len)
{
    static char errbuf[80];
    return write_family(ST_KIND, errbuf, sizeof errbuf, reg, rom, data, len);
}

const char* SFWriteATMEL(hw::Window reg, hw::Window rom, std::span<const uint8_t> data,
                         uint32_t len)
{
    static char errbuf[80];
    return write_family(ATMEL_KIND, errbuf, sizeof errbuf, reg, rom, data, len);
}

const char* SFWritePMC(hw::Window reg, hw::Window rom, std::span<const uint8_t> data, uint32_t len)
{
    static char errbuf[80];
    return write_family(PMC_KIND, errbuf, sizeof errbuf, reg, rom, data, len);
}

const char* SFWriteSST(hw::Window reg, hw::Window rom, std::span<const uint8_t> data, uint32_t len)
{
    static char errbuf[80];
    uint32_t saved = reg.rd(SEPROM_CNTL2);
    uint32_t bad = 0;

    if (sf_status(reg, rom, saved) & spi::SR_BP) {
        if (const char* err = run_step(reg, rom, saved,
                                       {SFI_EWSR, true, 0, SF_LIMIT_2S, "timeout: poll idle after EWSR", 0, nullptr}))
            return err;
        sf_put_instr(reg, saved, SFI_WRSR);
        put_word(reg, SF_WRSR);
        rom.wb(0, 0);  // the new status: no block protected
        if (!sf_idle_wait(reg, SF_LIMIT_2S)) {
            put_cntl2(reg, saved);
            return "timeout: poll idle after WRSR";
        }
        if (sf_status(reg, rom, saved) & spi::SR_BP)
            return "error: cannot disable block protection";
    }

    if (const char* err = write_enable(reg, rom, saved, true))
        return err;
    if (const char* err = erase_step(reg, rom, saved,
                                     {SFI_ERASE_SST, true, 0, SF_LIMIT_2S, "timeout: poll idle after bulk erase",
                                      SF_LIMIT_10S, "timeout: poll rom idle after bulk erase"},
                                     len, false))
        return err;

    ProgressLine programming("Programming", len);
    for (uint32_t off = 0; off < len;) {
        programming.at(off);
        if (const char* err = run_step(reg, rom, saved,
                                       {SFI_WREN, true, 0, SF_LIMIT_600S,
                                        "timeout 2: poll idle after write enable", 0, nullptr}))
            return err;
        if (!(sf_status(reg, rom, saved) & spi::SR_WEL)) {
            put_cntl2(reg, saved);
            return "cannot set write enable";
        }
        put_word(reg, SF_READ_MODE);  // a byte written now is programmed
        rom.wb(off, image_byte(data, off));
        if (const char* err = after_write(reg, rom, saved))
            return err;
        if (rom.rb(off) != image_byte(data, off)) {
            if (++bad > MAX_BAD_READBACKS) {
                std::snprintf(errbuf, sizeof errbuf, "write error at %u", off);
                return errbuf;
            }
            continue;
        }
        ++off;
    }
    hw::settle(10, [&] { return sf_part_ready(reg, rom, saved, false); });
    return nullptr;
}

const char* SFWriteISSI(hw::Window reg, hw::Window rom, std::span<const uint8_t> data,
                        uint32_t len)
{
    static char errbuf[80];
    uint32_t bad = 0;

    if (!(sf_status_own(reg, rom) & SEPROM_OWN_WRITE_ENABLED)) {
        put_word(reg, SF_INSTR);
        rom.wb(0, 0);
        if (!sf_idle_wait(reg, SF_LIMIT_2S))
            return "timeout : not idle after write enable";
        if (!(sf_status_own(reg, rom) & SEPROM_OWN_WRITE_ENABLED))
            return "cannot set write enable";
    }

    ProgressLine programming("Programming", len);
    for (uint32_t off = 0; off < len;) {
        programming.at(off);
        put_word(reg, SF_PAGE256);
        for (uint32_t i = 0; i < 256; ++i)
            rom.wb(off + i, image_byte(data, off + i));
        if (!sf_idle_wait(reg, SF_LIMIT_2S))
            return "timeout : asic not idle after rom write";
        if (!sf_ready_wait_own(reg, rom, SF_LIMIT_2S))
            return "timeout : rom not idle after rom write";
        put_word(reg, SF_READ_MODE);

        long at = page_mismatch(rom, data, off, 256);
        if (at >= 0) {
            if (++bad > MAX_BAD_READBACKS) {
                std::snprintf(errbuf, sizeof errbuf, "write error at %ld", at);
                return errbuf;
            }
            continue;
        }
        off += 256;
    }
    hw::settle(10, [&] { return sf_part_ready(reg, rom, 0, true); });
    return nullptr;
}

SFDriver sf_driver(uint32_t code)
{
    switch (code) {
    case ROM_CODE_ATMEL:
    case ROM_CODE_AT25F512:
        return {SFWriteATMEL, SFWriteDisableATMEL, true};
    case ROM_CODE_ST:
    case ROM_CODE_ST_11:
    case ROM_CODE_ST_12:
        return {SFWriteST, SFWriteDisableST, true};
    case ROM_CODE_SST:
        return {SFWriteSST, SFWriteDisableSST, true};
    case ROM_CODE_PM25LV512:
    case ROM_CODE_PM25LV010:
        return {SFWritePMC, SFWriteDisableST, true};
    default:  // 8, 14 and ROM_CODE_ISSI
        return {SFWriteISSI, SFWriteDisableISSI, false};
    }
}
