// The one register and ROM access of a run: opening with the ASIC
// record's lists, closing with the restoring and closing lists, write
// enable and disable, and the serial part size by ROM type code.
#include "ati/ati.h"
#include "facts/ati_seprom.h"
#include "hw/hw.h"
#include "image/layout.h"

namespace {

constexpr uint32_t VIPPAD_A = 0x19C;
constexpr uint32_t VIPPAD_EN = 0x1A0;
constexpr uint32_t VIPPAD_MASK = 0x198;

void show_rom_window(const AtiRun& run)
{
    dprintf(run.options, "maddr:%#10x raddr:%#10x crom: %#10x *crom:%x\n", hw::PCI_rd(run.acc.cbn, run.acc.cdn, ATI_BAR_MEMORY),
            hw::PCI_rd(run.acc.cbn, run.acc.cdn, pci::ROM_ADDRESS), run.acc.crom.phys, run.acc.crom.rb(0));
}

// Undo the configuration changes of an opening that failed after the ROM
// decoder was switched on.
const char* rom_mapping_failed(AtiRun& run)
{
    hw::PCI_wd(run.acc.cbn, run.acc.cdn, pci::ROM_ADDRESS, run.acc.raddr);
    hw::PCI_wd(run.acc.cbn, run.acc.cdn, ATI_BAR_MEMORY, run.acc.maddr);
    hw::PCI_ww(run.acc.cbn, run.acc.cdn, pci::COMMAND, run.acc.command);
    hw::RomUnmap(run.acc.creg);
    run.acc.creg = hw::Window{};
    return "Rom mapping error";
}

// Maps the ROM window with the ROM decoder on, at the ROM's own address
// or, when it does not decode there, over the memory aperture's range;
// the window ends where the card's ROM BAR does.
const char* map_rom_window(AtiRun& run, uint8_t bn, uint8_t dn)
{
    hw::PCI_wb(bn, dn, pci::ROM_ADDRESS, pci::ROM_ENABLE);
    run.acc.crom = hw::RomMap(run.acc.raddr & ~0xFFu);
    if (!run.acc.crom)
        return rom_mapping_failed(run);
    show_rom_window(run);

    if (run.acc.crom.rb(0) != image::ROM_SIGNATURE_0 && run.acc.crom.rb(1) != image::ROM_SIGNATURE_1) {
        // The ROM does not decode at its own address: move the memory
        // aperture away and decode the ROM over the aperture's range.
        hw::PCI_wd(bn, dn, ATI_BAR_MEMORY, 0x80000000);
        hw::PCI_wd(bn, dn, pci::ROM_ADDRESS, run.acc.maddr & ~0xFFu);
        hw::PCI_wb(bn, dn, pci::ROM_ADDRESS, pci::ROM_ENABLE);
        hw::RomUnmap(run.acc.crom);
        run.acc.crom = hw::RomMap(run.acc.maddr & ~0xFFu);
        if (!run.acc.crom)
            return rom_mapping_failed(run);
        show_rom_window(run);
    }

    // A ROM BAR smaller than the window (64 KB is common) decodes only its
    // own size: past it lies another device or nothing, which the program
    // must never read or write. The window ends there, so those offsets
    // read all ones and take no write, as absent bytes.
    const uint32_t decoded = hw::platform().rom_window_size(bn, dn);
    if (decoded != 0 && decoded < run.acc.crom.len)
        run.acc.crom.len = decoded;
    return nullptr;
}

// The registers an open access sets: a serial board's ROM control bit
// cleared, the serial interface and the VIP pads, then the record's
// opening list (the values it finds saved for the closing).
void prepare_registers(AtiRun& run, uint8_t bn, uint8_t dn, ASICINFO* info)
{
    if (run.rtype == 0) {
        if (chip_is_pcie(bn, dn))
            reg_write(run.acc.creg, 0x4C, reg_read(run.acc.creg, 0x4C) & ~0x4u);
        else
            reg_write(run.acc.creg, 0x30, reg_read(run.acc.creg, 0x30) & ~0x1000u);
    }

    const uint32_t cntl1 = reg_read(run.acc.creg, SEPROM_CNTL1);
    const uint32_t pad_a = reg_read(run.acc.creg, VIPPAD_A);
    const uint32_t pad_en = reg_read(run.acc.creg, VIPPAD_EN);
    const uint32_t pad_mask = reg_read(run.acc.creg, VIPPAD_MASK);
    reg_write(run.acc.creg, SEPROM_CNTL1, (cntl1 & 0x00FFFFFF) | 0x08000000);
    reg_write(run.acc.creg, VIPPAD_A, pad_a & 0x00380000);
    reg_write(run.acc.creg, VIPPAD_EN, pad_en & 0x00380000);
    reg_write(run.acc.creg, VIPPAD_MASK, pad_mask & 0x00380000);

    for (int i = 0; i < info->ninit && i < 16; ++i) {
        const uint32_t v = reg_read(run.acc.creg, info->initreg[i]);
        info->initval[i] = v;
        if (info->initand[i] == 0)
            reg_write(run.acc.creg, info->initreg[i], info->initor[i]);
        else
            reg_write(run.acc.creg, info->initreg[i], (v & info->initand[i]) | info->initor[i]);
    }
}

const char* open_access(AtiRun& run, uint8_t bn, uint8_t dn, ASICINFO* info, hw::Window* reg,
                        hw::Window* rom, uint32_t flag)
{
    run.acc.cbn = bn;
    run.acc.cdn = dn;
    run.acc.raddr = hw::PCI_rd(bn, dn, pci::ROM_ADDRESS);
    run.acc.maddr = hw::PCI_rd(bn, dn, ATI_BAR_MEMORY);
    run.acc.aaddr = hw::PCI_rd(bn, dn, ATI_BAR_REGISTERS);
    run.acc.command = hw::PCI_rw(bn, dn, pci::COMMAND);

    hw::PCI_ww(bn, dn, pci::COMMAND, static_cast<uint16_t>(run.acc.command | pci::COMMAND_MEMORY));

    run.acc.creg = hw::RomMap(run.acc.aaddr & ~0xFu);
    if (!run.acc.creg) {
        hw::PCI_ww(bn, dn, pci::COMMAND, run.acc.command);
        return "Reg mapping error";
    }

    if ((flag & 1) && info->flreg != 0xFFFF &&
        (reg_read(run.acc.creg, info->flreg) & info->flmask) != info->flval) {
        hw::RomUnmap(run.acc.creg);
        run.acc.creg = hw::Window{};
        hw::PCI_ww(bn, dn, pci::COMMAND, run.acc.command);
        return "Flash not detected";
    }

    dprintf(run.options, "maddr:%#10x raddr:%#10x\n", run.acc.maddr, run.acc.raddr);

    if (const char* err = map_rom_window(run, bn, dn))
        return err;

    for (uint32_t i = 0; i <= 20; ++i)
        dprintf(run.options, "%02x ", run.acc.crom.rb(i));
    dprintf(run.options, "\n");

    prepare_registers(run, bn, dn, info);
    hw::delay(30);

    run.acc.cflag = flag;
    run.acc.cinfo = info;
    if (reg)
        *reg = run.acc.creg;
    if (rom)
        *rom = run.acc.crom;
    return nullptr;
}

void close_access(AtiRun& run)
{
    ASICINFO* info = run.acc.cinfo;
    for (int i = 0; i < info->ninit && i < 16; ++i)
        if (info->initand2[i] != 0)
            reg_write(run.acc.creg, info->initreg[i], (info->initval[i] & info->initand2[i]) | info->initor2[i]);
    for (int i = 0; i < info->nend && i < 16; ++i)
        reg_apply(run.acc.creg, info->endreg[i], info->endand[i], info->endor[i]);
    hw::delay(30);
    hw::RomUnmap(run.acc.crom);
    hw::RomUnmap(run.acc.creg);
    run.acc.crom = hw::Window{};
    run.acc.creg = hw::Window{};
    hw::PCI_wd(run.acc.cbn, run.acc.cdn, pci::ROM_ADDRESS, run.acc.raddr);
    hw::PCI_wd(run.acc.cbn, run.acc.cdn, ATI_BAR_MEMORY, run.acc.maddr);
    hw::PCI_ww(run.acc.cbn, run.acc.cdn, pci::COMMAND, run.acc.command);
    run.acc.cflag = 0;
    run.acc.cinfo = nullptr;
}

} // namespace

uint32_t reg_read(hw::Window reg, uint32_t off) { return reg.rd(off & ~0x3u); }
void reg_write(hw::Window reg, uint32_t off, uint32_t v) { reg.wd(off & ~0x3u, v); }

void reg_apply(hw::Window reg, uint32_t off, uint32_t andmask, uint32_t orval)
{
    if (andmask == 0)
        reg_write(reg, off, orval);
    else
        reg_write(reg, off, (reg_read(reg, off) & andmask) | orval);
}

// CheckParSer gets the same code from the upper half of byte 0xE6, which holds bits 16 to 23 of
// the word at 0xE4.
uint32_t reg_rom_code(hw::Window reg)
{
    return (reg_read(reg, ATI_REG_ROM_TYPE) & ATI_ROM_TYPE_MASK) >> ATI_ROM_TYPE_SHIFT;
}

uint32_t reg_rom_code_byte(hw::Window reg)
{
    return static_cast<uint32_t>(reg.rb(ATI_ROM_TYPE_BYTE) >> ATI_ROM_TYPE_BYTE_SHIFT);
}

void rom_control_open(hw::Window reg, bool pcie)
{
    if (pcie)
        reg_write(reg, ROM_CNTL_PCIE, reg_read(reg, ROM_CNTL_PCIE) | ROM_CNTL_PCIE_OPEN);
    else
        reg_write(reg, ROM_CNTL, reg_read(reg, ROM_CNTL) | ROM_CNTL_OPEN);
}

void rom_control_close(hw::Window reg, bool pcie, uint32_t pcie_bit)
{
    if (pcie)
        reg_write(reg, ROM_CNTL_PCIE, reg_read(reg, ROM_CNTL_PCIE) & ~pcie_bit);
    else
        reg_write(reg, ROM_CNTL, reg_read(reg, ROM_CNTL) & ~ROM_CNTL_OPEN);
}

bool chip_is_pcie(uint8_t bn, uint8_t dn) { return hw::PCI_rb(bn, dn, pci::LINK_CAP) == pci::CAP_ID_PCIE; }

const char* SetupAccess(AtiRun& run, uint8_t bn, uint8_t dn, ASICINFO* info, hw::Window* reg,
                        hw::Window* rom, uint32_t flag)
{
    if (flag == 0 || run.acc.cflag != 0 || info == nullptr)
        return "SetupAccess() fail";
    return open_access(run, bn, dn, info, reg, rom, flag);
}

void CloseAccess(AtiRun& run)
{
    if (run.acc.cflag != 0)
        close_access(run);
}

bool access_open(const AtiRun& run) { return run.acc.cflag != 0; }
bool access_is(const AtiRun& run, uint8_t bn, uint8_t dn)
{
    return run.acc.cflag != 0 && run.acc.cbn == bn && run.acc.cdn == dn;
}

void access_windows(const AtiRun& run, hw::Window* reg, hw::Window* rom)
{
    if (reg)
        *reg = run.acc.cflag ? run.acc.creg : hw::Window{};
    if (rom)
        *rom = run.acc.cflag ? run.acc.crom : hw::Window{};
}

void RomWriteEnable(hw::Window reg, const ASICINFO* info)
{
    for (int i = 0; i < info->nenable && i < 8; ++i)
        reg_apply(reg, info->enreg[i], info->enand[i], info->enor[i]);
}

void RomWriteDisable(hw::Window reg, const ASICINFO* info)
{
    for (int i = 0; i < info->ndisable && i < 8; ++i)
        reg_apply(reg, info->disreg[i], info->disand[i], info->disor[i]);
}

bool part_fits_rom_window(uint32_t size, hw::Window rom)
{
    if (size <= rom.len)
        return true;
    std::printf("Flash ROM larger than its ROM BAR: %u bytes, %u decoded.\n", size, rom.len);
    std::printf("A write would change bytes no backup holds.\n");
    return false;
}

uint32_t Get_RomSFSize(uint16_t romid)
{
    switch (romid) {
    case ROM_CODE_ATMEL: return 0x20000;
    case ROM_CODE_ST: case ROM_CODE_ST_11: case ROM_CODE_ST_12: return 0x10000;
    case ROM_CODE_SST: return 0x10000;
    case ROM_CODE_AT25F512: return 0x10000;
    case ROM_CODE_PM25LV512: return 0x10000;
    case ROM_CODE_PM25LV010: return 0x20000;
    default: return 0;  // No ROM, Parallel
    }
}
