// The -i command: one table row per ATI adapter, with its flash part, the
// lock state and the ROM size; the result names the boot adapter.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "ati/ati.h"
#include "ati/aticmd.h"
#include "ati/sf.h"
#include "hw/hw.h"
#include "image/layout.h"

namespace {

const char* const yesno[2] = {" no", "yes"};

// Appends to a fixed row buffer; a row never outgrows it.
struct Row {
    char text[256];
    size_t used = 0;
    Row() { text[0] = 0; }
    void add(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
};

void Row::add(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(text + used, sizeof text - used, fmt, ap);
    va_end(ap);
    if (n > 0)
        used += static_cast<size_t>(n) < sizeof text - used ? static_cast<size_t>(n)
                                                            : sizeof text - 1 - used;
}

// The ROM type code straight from the register window, no access opened.
uint32_t board_rom_code(uint8_t bn, uint8_t dn)
{
    uint16_t cmd = hw::PCI_rw(bn, dn, pci::COMMAND);
    if (!(cmd & pci::COMMAND_MEMORY))
        hw::PCI_ww(bn, dn, pci::COMMAND, static_cast<uint16_t>(cmd | pci::COMMAND_MEMORY));
    uint32_t code = 0;  // no window: nothing to read, list it as "No ROM"
    hw::Window win = hw::RomMap(hw::PCI_rd(bn, dn, ATI_BAR_REGISTERS) & ~0xFu);
    if (win) {
        code = reg_rom_code_byte(win);
        hw::RomUnmap(win);
    }
    if (!(cmd & pci::COMMAND_MEMORY))
        hw::PCI_ww(bn, dn, pci::COMMAND, cmd);
    return code;
}

void parallel_row(AtiRun& run, Row& row, uint8_t bn, uint8_t dn, ASICINFO* info, uint32_t code, char* note,
                  size_t notelen)
{
    hw::Window reg, rom;
    if (SetupAccess(run, bn, dn, info, &reg, &rom, 1)) {
        row.add("  no    -         -         -     -    -\n");
        return;
    }
    AccessGuard access{run};
    row.add(info->flreg != 0xFFFF ? " yes  " : "  -   ");
    read_hwchipid(run, bn, dn);
    uint32_t len = image::usable_size(run.chip_type, 0x10000);

    RomWriteEnable(reg, info);
    bool inverted = board_is_inverted(run.chip_type, run.chip_privateid, code);
    if (inverted)
        std::snprintf(note, notelen, "R200 Parallel ROM: TVO/DVO inverted.\n");

    // The ID through the plain tables, else the permuted ones; a part
    // whose size reads 0 both times is not called locked.
    bool remapped = false;
    const uint16_t id = rom_identify(run, rom, inverted, &remapped);
    const int remap = remapped ? 1 : 0;
    uint32_t lock = 0;
    if (RomSize(run, id) != 0)
        lock = RomChecklock(run, rom, len, inverted);
    RomWriteDisable(reg, info);

    const char* name = RomType(run, id);
    if (name)
        row.add("%04X %-15s %s  %s  %#x\n", id, name, yesno[remap], yesno[lock ? 1 : 0],
                RomSize(run, id));
    else
        row.add("%04X unknown          -     -    -\n", id);
}

// False when the part stays busy after identification: the listing stops.
bool serial_row(AtiRun& run, Row& row, uint8_t bn, uint8_t dn, uint16_t idx, uint32_t code)
{
    hw::Window reg, rom;
    if (!SetupAccess(run, bn, dn, &run.asicinfo[idx], &reg, &rom, 1)) {
        bool ok = sf_identify(reg, rom, &code);
        CloseAccess(run);
        if (!ok)
            return false;
    }
    int lock = SFRomCheckLock(run, bn, dn, idx, rom);
    row.add("  -    -   %-14s   -   %s  %#x\n", SRomType[code & 0xF], yesno[lock ? 1 : 0],
            Get_RomSFSize(static_cast<uint16_t>(code)));
    return true;
}

} // namespace

int ComLnInfo(AtiRun& run)
{
    char note[128] = "";
    int active = 9;

    FindAdapter(run);
    if (run.na == 0) {
        std::printf("ATI video adapter not found.\n");
        return 1;
    }
    std::printf("adapter bn dn dID       asic       flash  ID    flash type   remap lock romsize");
    std::printf("\n======= == == ==== =============== ===== ==== ============== ===== ==== =======\n");
    std::fflush(stdout);

    for (int i = 0; i < run.na; ++i) {
        uint8_t bn = run.bus[i];
        uint8_t dn = run.dev[i];
        uint16_t idx = run.asictype[i];
        if (idx >= run.nasic)
            continue;  // no record describes it: nothing to list it by
        uint32_t code = board_rom_code(bn, dn);
        dprintf(run.options, "\n%d %d bn:%x dn:%x asictype:0x%X romid:%d\n", i, run.na, bn, dn, idx,
                static_cast<int>(code));

        char mark = ' ';
        if (find_active_device(run, bn, dn)) {
            mark = '*';
            active = i;
        }
        Row row;
        row.add("   %d%c   %02X %02X %04X %-15s ", i, mark, bn, dn, hw::PCI_rw(bn, dn, pci::DEVICE_ID),
                run.asicinfo[idx].desc);
        if (rom_code_parallel_kind(code)) {
            parallel_row(run, row, bn, dn, &run.asicinfo[idx], code, note, sizeof note);
        } else if (!serial_row(run, row, bn, dn, idx, code)) {
            return 1;
        }
        std::fputs(row.text, stdout);
    }

    std::printf("%s", note);
    std::printf("\nNote: * - Active/boot-up device.\n");
    dprintf(run.options, "active = %d\n", active);
    return active;
}
