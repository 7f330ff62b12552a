// ATI adapter discovery: the adapter list, the flash kind, the boot-card
// test and the chip identity.
#include <strings.h>

#include <cstring>

#include "ati/ati.h"
#include "facts/ati_private_id.h"
#include "hw/hw.h"
#include "image/layout.h"

namespace {

constexpr uint16_t ATI_VENDOR = 0x1002;

// First ASIC record whose masked ID matches; -1 when none.
int match_any(const AtiRun& run, uint16_t devid)
{
    for (int i = 0; i < run.nasic; ++i)
        if ((run.asicinfo[i].idmask & devid) == run.asicinfo[i].id)
            return i;
    return -1;
}

// First matching record of the kind the board's flash needs; -1 when none.
int match_kind(const AtiRun& run, uint16_t devid, int kind)
{
    const char* want = kind == 0 ? "asic_sf" : "asic";
    for (int i = 0; i < run.nasic; ++i) {
        const ASICINFO& a = run.asicinfo[i];
        dprintf(run.options, "%X %X %X %s\n", devid, a.idmask, a.id, a.ref);
        if ((a.idmask & devid) == a.id && strcasecmp(a.ref, want) == 0)
            return i;
    }
    return -1;
}

} // namespace

bool chip_is_hdcp(uint16_t chip) { return image::is_hdcp_chip(chip); }
bool board_is_inverted(uint16_t chip, uint16_t privateid, uint32_t code)
{
    return chip == 0x514C && privateid == 0 && rom_code_is_parallel(code);
}

void FindAdapter(AtiRun& run)
{
    run.na = 0;
    int probe = 0;
    for (uint32_t n = 0; n <= 0x7F8; n += 8) {
        const uint8_t bn = static_cast<uint8_t>(n >> 8);
        const uint8_t dn = static_cast<uint8_t>(n & 0xFF);
        ++probe;
        dprintf(run.options, "%d bus:0x%X dev:0x%X \n", probe, bn, dn);
        if (hw::PCI_rw(bn, dn, pci::VENDOR_ID) != ATI_VENDOR)
            continue;
        const uint16_t devid = hw::PCI_rw(bn, dn, pci::DEVICE_ID);
        if (match_any(run, devid) < 0)
            continue;
        dprintf(run.options, "[Init] bus:0x%X dev:0x%X nasic:%d\n", bn, dn, run.nasic);
        const int kind = CheckParSer(run, bn, dn);
        const int idx = match_kind(run, devid, kind);
        if (idx < 0) {
            // Known chip, but no record for the flash kind its ROM type code
            // reports: no record could describe the adapter, so leave it out.
            dprintf(run.options, "bus:0x%X dev:0x%X has no %s record, not listed\n", bn, dn,
                    kind == 0 ? "asic_sf" : "asic");
            continue;
        }
        run.bus[run.na] = bn;
        run.dev[run.na] = dn;
        run.asictype[run.na] = static_cast<uint16_t>(idx);
        dprintf(run.options, kind == 0 ? "[Serial] bus:0x%X dev:0x%X asictype:0x%X na:%d nasic:%d match#:%d\n"
                          : "[Parallel] bus:0x%X dev:0x%X asictype:0x%X na:%d nasic:%d match#:%d\n",
                bn, dn, idx, run.na, run.nasic, idx);
        ++run.na;
        if (run.na >= MAX_ADAPTER)
            break;
    }
    for (int i = 0; i < run.na; ++i)
        dprintf(run.options, "bus:0x%X dev:0x%X asictype:0x%X na:%d nasic:%d match#:%d\n", run.bus[i], run.dev[i],
                run.asictype[i], run.na, run.nasic, i);
}

int CheckParSer(AtiRun& run, uint8_t bn, uint8_t dn)
{
    const uint16_t cmd = hw::PCI_rw(bn, dn, pci::COMMAND);
    const bool set_mem = (cmd & pci::COMMAND_MEMORY) == 0;
    if (set_mem)
        hw::PCI_ww(bn, dn, pci::COMMAND, static_cast<uint16_t>(cmd | pci::COMMAND_MEMORY));
    hw::Window regs = hw::RomMap(hw::PCI_rd(bn, dn, ATI_BAR_REGISTERS) & ~0xFu);
    // Without a window the code cannot be read; all ones (15) would claim
    // a serial part, so a failed mapping counts as "No ROM" (0).
    const uint32_t code = regs ? reg_rom_code_byte(regs) : 0;
    hw::RomUnmap(regs);
    if (set_mem)
        hw::PCI_ww(bn, dn, pci::COMMAND, cmd);
    run.rtype = rom_code_parallel_kind(code) ? 1 : 0;
    dprintf(run.options, "RomType: %s par/ser:%d\n", SRomType[code], run.rtype);
    return run.rtype;
}

uint8_t find_active_device(AtiRun& run, uint8_t pci_bn, uint8_t pci_dn)
{
    const uint16_t ven = hw::PCI_rw(pci_bn, pci_dn, pci::VENDOR_ID);
    dprintf(run.options, "VenID:0x%04X ", ven);
    run.device_id = hw::PCI_rw(pci_bn, pci_dn, pci::DEVICE_ID);
    dprintf(run.options, "DevID:0x%04X ", run.device_id);
    const uint16_t cmd = hw::PCI_rw(pci_bn, pci_dn, pci::COMMAND);
    dprintf(run.options, "Cmd:0x%04X ", cmd);
    const uint8_t cls = hw::PCI_rb(pci_bn, pci_dn, pci::CLASS_CODE);
    dprintf(run.options, "Class:0x%02X ", cls);
    const uint8_t sub = hw::PCI_rb(pci_bn, pci_dn, pci::SUBCLASS);
    dprintf(run.options, "Sub-class:0x%02X\n", sub);
    constexpr uint16_t DECODES = pci::COMMAND_IO | pci::COMMAND_MEMORY;
    return ven == ATI_VENDOR && cls == 3 && sub == 0 && (cmd & DECODES) == DECODES ? 1 : 0;
}

void read_hwchipid(AtiRun& run, uint8_t pci_bn, uint8_t pci_dn)
{
    const uint8_t rev = hw::PCI_rb(pci_bn, pci_dn, pci::REVISION_ID);
    const uint16_t devid = hw::PCI_rw(pci_bn, pci_dn, pci::DEVICE_ID);
    const uint16_t iobase = hw::PCI_rw(pci_bn, pci_dn, ATI_BAR_IO) & 0xFF00;
    const uint32_t v = hw::inportl(static_cast<uint16_t>(iobase + ATI_IO_PRIVATE_ID));
    run.chip_type = devid;
    run.chip_version = (rev >> 4) & 0xF;
    run.chip_minor = rev & 0xF;
    run.chip_privateid = static_cast<uint16_t>((v & ATI_PRIVATE_ID_MASK) >> ATI_PRIVATE_ID_SHIFT);
}

int AdapterNumber(const char* num)
{
    if (!num || *num < '0' || *num > '9')
        return -1;
    long v = 0;
    // Once v reaches a million, further digits are passed over without being added, so it stays
    // below ten million and cannot overflow: "12345678" gives 1234567.
    for (const char* p = num; *p >= '0' && *p <= '9'; ++p)
        if (v < 1000000)
            v = v * 10 + (*p - '0');
    return static_cast<int>(v);
}

int AdapterDigits(const char* num, const char** first)
{
    const char* p = num ? num : "0";
    // A zero is skipped only when another digit follows, so "007x" yields "7" and "000" still
    // yields one "0". A null num is treated as "0".
    while (p[0] == '0' && p[1] >= '0' && p[1] <= '9')
        ++p;
    int n = 0;
    while (p[n] >= '0' && p[n] <= '9')
        ++n;
    *first = p;
    return n;
}
