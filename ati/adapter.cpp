// ATI adapter discovery: the adapter list, the flash kind, the boot-card
// test and the chip identity.
#include <strings.h>

#include <cstring>

#include "ati/ati.h"
#include "facts/ati_private_id.h"
#include "hw/hw.h"
#include "image/layout.h"

uint16_t na = 0;
uint8_t bus[MAX_ADAPTER];
uint8_t dev[MAX_ADAPTER];
uint16_t asictype[MAX_ADAPTER];

int rtype = 1;
uint16_t device_id = 0;
uint16_t chip_type = 0, chip_version = 0, chip_minor = 0, chip_privateid = 0;

namespace {

constexpr uint16_t ATI_VENDOR = 0x1002;

// First ASIC record whose masked ID matches; -1 when none.
int match_any(uint16_t devid)
{
    for (int i = 0; i < nasic; ++i)
        if ((asicinfo[i].idmask & devid) == asicinfo[i].id)
            return i;
    return -1;
}

// First matching record of the kind the board's flash needs; -1 when none.
int match_kind(uint16_t devid, int kind)
{
    const char* want = kind == 0 ? "asic_sf" : "asic";
    for (int i = 0; i < nasic; ++i) {
        const ASICINFO& a = asicinfo[i];
        dprintf("%X %X %X %s\n", devid, a.idmask, a.id, a.ref);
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

void FindAdapter()
{
    na = 0;
    int probe = 0;
    for (uint32_t n = 0; n <= 0x7F8; n += 8) {
        const uint8_t bn = static_cast<uint8_t>(n >> 8);
        const uint8_t dn = static_cast<uint8_t>(n & 0xFF);
        ++probe;
        dprintf("%d bus:0x%X dev:0x%X \n", probe, bn, dn);
        if (hw::PCI_rw(bn, dn, pci::VENDOR_ID) != ATI_VENDOR)
            continue;
        const uint16_t devid = hw::PCI_rw(bn, dn, pci::DEVICE_ID);
        if (match_any(devid) < 0)
            continue;
        dprintf("[Init] bus:0x%X dev:0x%X nasic:%d\n", bn, dn, nasic);
        const int kind = CheckParSer(bn, dn);
        const int idx = match_kind(devid, kind);
        if (idx < 0) {
            // Known chip, but no record for the flash kind its ROM type code
            // reports: no record could describe the adapter, so leave it out.
            dprintf("bus:0x%X dev:0x%X has no %s record, not listed\n", bn, dn,
                    kind == 0 ? "asic_sf" : "asic");
            continue;
        }
        bus[na] = bn;
        dev[na] = dn;
        asictype[na] = static_cast<uint16_t>(idx);
        dprintf(kind == 0 ? "[Serial] bus:0x%X dev:0x%X asictype:0x%X na:%d nasic:%d match#:%d\n"
                          : "[Parallel] bus:0x%X dev:0x%X asictype:0x%X na:%d nasic:%d match#:%d\n",
                bn, dn, idx, na, nasic, idx);
        ++na;
        if (na >= MAX_ADAPTER)
            break;
    }
    for (int i = 0; i < na; ++i)
        dprintf("bus:0x%X dev:0x%X asictype:0x%X na:%d nasic:%d match#:%d\n", bus[i], dev[i],
                asictype[i], na, nasic, i);
}

int CheckParSer(uint8_t bn, uint8_t dn)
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
    rtype = rom_code_parallel_kind(code) ? 1 : 0;
    dprintf("RomType: %s par/ser:%d\n", SRomType[code], rtype);
    return rtype;
}

uint8_t find_active_device(uint8_t pci_bn, uint8_t pci_dn)
{
    const uint16_t ven = hw::PCI_rw(pci_bn, pci_dn, pci::VENDOR_ID);
    dprintf("VenID:0x%04X ", ven);
    device_id = hw::PCI_rw(pci_bn, pci_dn, pci::DEVICE_ID);
    dprintf("DevID:0x%04X ", device_id);
    const uint16_t cmd = hw::PCI_rw(pci_bn, pci_dn, pci::COMMAND);
    dprintf("Cmd:0x%04X ", cmd);
    const uint8_t cls = hw::PCI_rb(pci_bn, pci_dn, pci::CLASS_CODE);
    dprintf("Class:0x%02X ", cls);
    const uint8_t sub = hw::PCI_rb(pci_bn, pci_dn, pci::SUBCLASS);
    dprintf("Sub-class:0x%02X\n", sub);
    constexpr uint16_t DECODES = pci::COMMAND_IO | pci::COMMAND_MEMORY;
    return ven == ATI_VENDOR && cls == 3 && sub == 0 && (cmd & DECODES) == DECODES ? 1 : 0;
}

void read_hwchipid(uint8_t pci_bn, uint8_t pci_dn)
{
    const uint8_t rev = hw::PCI_rb(pci_bn, pci_dn, pci::REVISION_ID);
    const uint16_t devid = hw::PCI_rw(pci_bn, pci_dn, pci::DEVICE_ID);
    const uint16_t iobase = hw::PCI_rw(pci_bn, pci_dn, ATI_BAR_IO) & 0xFF00;
    const uint32_t v = hw::inportl(static_cast<uint16_t>(iobase + ATI_IO_PRIVATE_ID));
    chip_type = devid;
    chip_version = (rev >> 4) & 0xF;
    chip_minor = rev & 0xF;
    chip_privateid = static_cast<uint16_t>((v & ATI_PRIVATE_ID_MASK) >> ATI_PRIVATE_ID_SHIFT);
}

int AdapterNumber(const char* num)
{
    if (!num || *num < '0' || *num > '9')
        return -1;
    long v = 0;
    for (const char* p = num; *p >= '0' && *p <= '9'; ++p)
        if (v < 1000000)
            v = v * 10 + (*p - '0');
    return static_cast<int>(v);
}

int AdapterDigits(const char* num, const char** first)
{
    const char* p = num ? num : "0";
    while (p[0] == '0' && p[1] >= '0' && p[1] <= '9')
        ++p;
    int n = 0;
    while (p[n] >= '0' && p[n] <= '9')
        ++n;
    *first = p;
    return n;
}
