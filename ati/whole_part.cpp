// The whole ROM window of an ATI adapter: read as the save command reads
// it, and written back over the whole part with the road of its kind
// (parallel: the program's own programming; serial: the part's driver).
#include "ati/whole.h"

#include <cstdio>

#include "ati/ati.h"
#include "ati/sf.h"
#include "hw/flash_write.h"
#include "hw/hw.h"

namespace {

// The access of one whole-part operation, closed on every way out.
struct WholeAccess {
    explicit WholeAccess(AtiRun& r) : run(r) {}
    AtiRun& run;
    uint8_t bn = 0, dn = 0;
    hw::Window reg, rom;
    bool pcie = false;
    bool open = false;
    bool serial = false;
    // kind: find the flash kind first, as the program command does (the
    // opening depends on it); without, the access opens as the save
    // command opens it.
    const char* open_on(int anum, uint32_t flag, bool kind)
    {
        FindAdapter(run);
        if (anum < 0 || anum >= run.na)
            return "no such adapter";
        bn = run.bus[anum];
        dn = run.dev[anum];
        if (kind)
            serial = CheckParSer(run, bn, dn) == 0;
        if (const char* err = SetupAccess(run, bn, dn, &run.asicinfo[run.asictype[anum]], &reg, &rom, flag))
            return err;
        open = true;
        pcie = chip_is_pcie(bn, dn);
        read_hwchipid(run, bn, dn);
        rom_control_open(reg, pcie);
        return nullptr;
    }
    ~WholeAccess()
    {
        if (!open)
            return;
        rom_control_close(reg, pcie, ROM_CNTL_PCIE_WRITTEN);
        CloseAccess(run);
    }
};

uint32_t leading_equal(hw::Window rom, std::span<const uint8_t> window)
{
    uint32_t n = 0;
    while (n < window.size() && rom.rb(n) == window[n])
        ++n;
    return n;
}

// A part of `size` bytes shows in the window every `size` bytes as far as
// the ROM BAR decodes (`shown`), all ones past it: a copy that does not
// look so is not a copy of such a part.
bool shows_as(std::span<const uint8_t> window, uint32_t size, uint32_t shown)
{
    for (uint32_t i = size; i < window.size(); ++i)
        if (window[i] != (i < shown ? window[i % size] : 0xFF))
            return false;
    return true;
}

char g_why[160];

const char* check_fits(std::span<const uint8_t> window, uint32_t size, uint32_t shown)
{
    if (size == 0 || size > window.size()) {
        std::snprintf(g_why, sizeof g_why, "the part's size is unknown");
        return g_why;
    }
    if (size > shown) {
        std::snprintf(g_why, sizeof g_why, "the %u-byte part is larger than the %u bytes its ROM BAR shows", size,
                      shown);
        return g_why;
    }
    if (!shows_as(window, size, shown)) {
        std::snprintf(g_why, sizeof g_why, "the copy does not repeat every %u bytes as this %u-byte part shows",
                      size, size);
        return g_why;
    }
    return nullptr;
}

const char* write_parallel(WholeAccess& a, int anum, std::span<const uint8_t> window, uint32_t* verified)
{
    AtiRun& run = a.run;
    const ASICINFO* info = &run.asicinfo[run.asictype[anum]];
    RomWriteEnable(a.reg, info);
    RomRemap(run, 0);
    const uint32_t code = reg_rom_code(a.reg);
    if (board_is_inverted(run.chip_type, run.chip_privateid, code)) {
        RomWriteDisable(a.reg, info);
        return "the part sits behind inverted lines: it is written outside the board";
    }
    const uint16_t id = rom_identify(run, a.rom, false);
    if (const char* err = check_fits(window, RomSize(run, id), a.rom.len)) {
        RomWriteDisable(a.reg, info);
        return err;
    }
    const uint32_t size = RomSize(run, id);
    uint32_t nw;
    {
        hw::FlashWriteGuard writing;
        nw = RomProgram(run, a.rom, window, size, id, 1, 0);
        RomWriteDisable(a.reg, info);
        *verified = leading_equal(a.rom, window);
    }
    if (prog_code(nw) != 0) {
        std::snprintf(g_why, sizeof g_why, "Write Error %02X: %u of %u bytes written", prog_code(nw),
                      prog_count(nw), size);
        return g_why;
    }
    return nullptr;
}

const char* write_serial(WholeAccess& a, std::span<const uint8_t> window, uint32_t* verified)
{
    uint32_t code = reg_rom_code(a.reg);
    if (!sf_identify(a.reg, a.rom, &code))
        return "the serial part stays busy";
    if (code <= ROM_CODE_LAST_PARALLEL)
        return "Serial flash not detected";
    if (const char* err = check_fits(window, Get_RomSFSize(static_cast<uint16_t>(code)), a.rom.len))
        return err;
    const uint32_t size = Get_RomSFSize(static_cast<uint16_t>(code));
    const SFDriver drv = sf_driver(code);
    // A driver that does not erase can only write a blank part.
    for (uint32_t i = 0; !drv.erases && i < size; ++i) {
        if (a.rom.rb(i) != 0xFF) {
            std::snprintf(g_why, sizeof g_why,
                          "the driver of this part (ROM type code %u) writes without erasing, and the part is not "
                          "blank (offset %u): it cannot be put back on the board",
                          code, i);
            return g_why;
        }
    }
    const char* werr;
    const char* derr;
    {
        hw::FlashWriteGuard writing;
        rom_control_open(a.reg, a.pcie);
        werr = drv.write(a.reg, a.rom, window, size);
        derr = drv.disable(a.reg, a.rom);
        SFReadEnable(a.reg);
        rom_control_close(a.reg, a.pcie, ROM_CNTL_PCIE_WRITTEN);
        *verified = leading_equal(a.rom, window);
    }
    if (werr || derr) {
        std::snprintf(g_why, sizeof g_why, "Error: %s", werr ? werr : derr);
        return g_why;
    }
    return nullptr;
}

} // namespace

const char* ati_read_window(AtiRun& run, int anum, uint8_t* buf)
{
    WholeAccess a(run);
    if (const char* err = a.open_on(anum, 2, false))
        return err;
    for (uint32_t i = 0; i < ATI_ROM_WINDOW; ++i)
        buf[i] = a.rom.rb(i);
    return nullptr;
}

const char* ati_write_whole(AtiRun& run, int anum, std::span<const uint8_t> window, uint32_t* verified)
{
    *verified = 0;
    if (window.size() != ATI_ROM_WINDOW)
        return "the copy is not the size of the ROM window";
    WholeAccess a(run);
    if (const char* err = a.open_on(anum, 1, true))
        return err;
    const char* err = a.serial ? write_serial(a, window, verified)
                                                   : write_parallel(a, anum, window, verified);
    if (!err && *verified != window.size()) {
        std::snprintf(g_why, sizeof g_why, "Verify Error: %u of %u bytes verified", *verified,
                      static_cast<unsigned>(window.size()));
        return g_why;
    }
    return err;
}
