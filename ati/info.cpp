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

void end_access() { SetupAccess(0, 0, nullptr, nullptr, nullptr, 0); }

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

void parallel_row(Row& row, uint8_t bn, uint8_t dn, ASICINFO* info, uint32_t code, char* note,
                  size_t notelen)
{
    hw::Window reg, rom;
    if (SetupAccess(bn, dn, info, &reg, &rom, 1)) {
        row.add("  no    -         -         -     -    -\n");
        return;
    }
    row.add(info->flreg != 0xFFFF ? " yes  " : "  -   ");
    read_hwchipid(bn, dn);
    uint32_t len = image::usable_size(chip_type, 0x10000);

    RomWriteEnable(reg, info);
    bool inverted = board_is_inverted(chip_type, chip_privateid, code);
    if (inverted)
        std::snprintf(note, notelen, "R200 Parallel ROM: TVO/DVO inverted.\n");

    // The ID through the plain tables, else the permuted ones; a part
    // whose size reads 0 both times is not called locked.
    bool remapped = false;
    const uint16_t id = rom_identify(rom, inverted, &remapped);
    const int remap = remapped ? 1 : 0;
    uint32_t lock = 0;
    if (RomSize(id) != 0)
        lock = RomChecklock(rom, len, inverted);
    RomWriteDisable(reg, info);

    const char* name = RomType(id);
    if (name)
        row.add("%04X %-15s %s  %s  %#x\n", id, name, yesno[remap], yesno[lock ? 1 : 0],
                RomSize(id));
    else
        row.add("%04X unknown          -     -    -\n", id);
    end_access();
}

// False when the part stays busy after identification: the listing stops.
bool serial_row(Row& row, uint8_t bn, uint8_t dn, uint16_t idx, uint32_t code)
{
    hw::Window reg, rom;
    if (!SetupAccess(bn, dn, &asicinfo[idx], &reg, &rom, 1)) {
        bool ok = sf_identify(reg, rom, &code);
        end_access();
        if (!ok)
            return false;
    }
    int lock = SFRomCheckLock(bn, dn, idx, rom);
    row.add("  -    -   %-14s   -   %s  %#x\n", SRomType[code & 0xF], yesno[lock ? 1 : 0],
            Get_RomSFSize(static_cast<uint16_t>(code)));
    return true;
}

} // namespace

int ComLnInfo()
{
    char note[128] = "";
    int active = 9;

    FindAdapter();
    if (na == 0) {
        std::printf("ATI video adapter not found.\n");
        return 1;
    }
    std::printf("adapter bn dn dID       asic       flash  ID    flash type   remap lock romsize");
    std::printf("\n======= == == ==== =============== ===== ==== ============== ===== ==== =======\n");
    std::fflush(stdout);

    for (int i = 0; i < na; ++i) {
        uint8_t bn = bus[i];
        uint8_t dn = dev[i];
        uint16_t idx = asictype[i];
        if (idx >= nasic)
            continue;  // no record describes it: nothing to list it by
        uint32_t code = board_rom_code(bn, dn);
        dprintf("\n%d %d bn:%x dn:%x asictype:0x%X romid:%d\n", i, na, bn, dn, idx,
                static_cast<int>(code));

        char mark = ' ';
        if (find_active_device(bn, dn)) {
            mark = '*';
            active = i;
        }
        Row row;
        row.add("   %d%c   %02X %02X %04X %-15s ", i, mark, bn, dn, hw::PCI_rw(bn, dn, pci::DEVICE_ID),
                asicinfo[idx].desc);
        if (rom_code_parallel_kind(code)) {
            parallel_row(row, bn, dn, &asicinfo[idx], code, note, sizeof note);
        } else if (!serial_row(row, bn, dn, idx, code)) {
            return 1;
        }
        std::fputs(row.text, stdout);
    }

    std::printf("%s", note);
    std::printf("\nNote: * - Active/boot-up device.\n");
    dprintf("active = %d\n", active);
    return active;
}
