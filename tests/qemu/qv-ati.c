/*
 * quorvel ATI test card: an ATI graphics chip as the quorvel flash
 * utility drives it, with its BIOS in one of QEMU's own flash models.
 *
 *   -drive if=none,id=F,format=raw,file=CONTENT
 *   -device qv-ati,part=NAME,drive=F[,device=0xNNNN][,link=agp|pcie]
 *                  [,rom-type=N][,protected=on]
 *
 * BARs: 0 memory aperture (128 MiB, reads 0), 1 I/O range (256 bytes,
 * storage; the dword at 0xe0 carries the private ID 0 in bits 16-19),
 * 2 registers (64 KiB), expansion ROM (128 KiB: the ROM window).
 *
 * Registers (32-bit words, any width):
 *   0x030  ROM control of an AGP chip: bit 7 opens the ROM to writes
 *   0x04c  ROM control of a PCI Express chip: bit 1 opens it
 *   0x060  bit 0: the flash write enable line of the board
 *   0x0e4  bits 20-23: the ROM type code (read-only)
 *   0x0e8  bit 16: a flash part is fitted (read-only)
 *   0x1c0, 0x1c4  seprom_cntl1/2 on a board with a serial part
 *   any other offset: storage
 *
 * ROM window: a parallel part (pflash_cfi02) sees the window offset on
 * its address lines, above its size mirrored; a write reaches it only
 * while the write enable line and the ROM control's open bit are set.  A
 * serial part (m25p80) is reached through the serial-EEPROM interface;
 * protected=on sets its block-protect bits at every reset.
 * The part's content comes from and goes back to the drive.
 *
 * Copyright (c) the quorvel authors
 *
 * SPDX-License-Identifier: GPL-2.0-or-later
 */

#include "qemu/osdep.h"
#include "qemu/units.h"
#include "qemu/log.h"
#include "qemu/module.h"
#include "qapi/error.h"
#include "hw/pci/pci.h"
#include "hw/qdev-properties.h"
#include "qom/object.h"
#include "qv-parts.h"
#include "qv-link.h"
#include "qv-ati-seprom.h"

#define TYPE_QV_ATI "qv-ati"
OBJECT_DECLARE_SIMPLE_TYPE(QVAtiState, QV_ATI)

#define QV_ATI_VENDOR           0x1002
#define QV_ATI_DEFAULT_DEVICE   0x4e44      /* Radeon 9700 Pro */
#define QV_ATI_APERTURE_SIZE    (128 * MiB)
#define QV_ATI_IO_SIZE          256
#define QV_ATI_REGS_SIZE        (64 * KiB)
#define QV_ATI_ROM_SIZE         (128 * KiB)

#define QV_ATI_ROM_CNTL         0x030
#define QV_ATI_ROM_CNTL_OPEN    0x80
#define QV_ATI_ROM_CNTL_PCIE    0x04c
#define QV_ATI_ROM_CNTL_PCIE_OPEN 0x02
#define QV_ATI_WRITE_ENABLE     0x060
#define QV_ATI_WRITE_ENABLE_ON  0x01
#define QV_ATI_ROM_TYPE         0x0e4
#define QV_ATI_ROM_TYPE_SHIFT   20
#define QV_ATI_FLASH_STRAP      0x0e8
#define QV_ATI_FLASH_FITTED     (1u << 16)
#define QV_ATI_IO_PRIVATE_ID    0x0e0

#define QV_ATI_ROM_TYPE_PARALLEL 8
#define QV_ATI_ROM_TYPE_ST       6

struct QVAtiState {
    PCIDevice parent_obj;

    MemoryRegion aperture;
    MemoryRegion io;
    MemoryRegion regs;
    MemoryRegion rom;

    QVFlash flash;
    QVSeprom seprom;
    uint32_t reg[QV_ATI_REGS_SIZE / 4];
    uint32_t io_reg[QV_ATI_IO_SIZE / 4];
    uint32_t rom_writes_dropped;

    char *part;
    char *drive;
    char *link;
    uint16_t device_id;
    uint8_t rom_type;       /* 0xff: by the part's kind */
    bool protect;
};

static bool qv_ati_serial(QVAtiState *s)
{
    return s->flash.part->kind == QV_PART_SERIAL;
}

static uint32_t qv_ati_lanes_read(uint32_t dword, hwaddr addr, unsigned size)
{
    return extract32(dword, 8 * (addr & 3), 8 * size);
}

static uint32_t qv_ati_lanes_merge(uint32_t dword, hwaddr addr, uint64_t val,
                                   unsigned size)
{
    return deposit32(dword, 8 * (addr & 3), 8 * size, val);
}

static uint32_t qv_ati_reg_dword(QVAtiState *s, hwaddr off)
{
    uint32_t v = s->reg[off / 4];

    if (off == QV_ATI_ROM_TYPE) {
        v = deposit32(v, QV_ATI_ROM_TYPE_SHIFT, 4, s->rom_type);
    } else if (off == QV_ATI_FLASH_STRAP) {
        v |= QV_ATI_FLASH_FITTED;
    }
    return v;
}

static uint64_t qv_ati_regs_read(void *opaque, hwaddr addr, unsigned size)
{
    QVAtiState *s = opaque;
    hwaddr off = addr & ~3;
    uint32_t v;

    if (qv_ati_serial(s) && off == QV_SEPROM_CNTL1) {
        v = qv_seprom_read_cntl1(&s->seprom);
    } else if (qv_ati_serial(s) && off == QV_SEPROM_CNTL2) {
        v = qv_seprom_read_cntl2(&s->seprom);
    } else {
        v = qv_ati_reg_dword(s, off);
    }
    return qv_ati_lanes_read(v, addr, size);
}

static void qv_ati_regs_write(void *opaque, hwaddr addr, uint64_t val,
                              unsigned size)
{
    QVAtiState *s = opaque;
    hwaddr off = addr & ~3;

    if (qv_ati_serial(s) && off == QV_SEPROM_CNTL1) {
        qv_seprom_write_cntl1(&s->seprom,
            qv_ati_lanes_merge(s->seprom.cntl1, addr, val, size));
    } else if (qv_ati_serial(s) && off == QV_SEPROM_CNTL2) {
        qv_seprom_write_cntl2(&s->seprom,
            qv_ati_lanes_merge(s->seprom.cntl2, addr, val, size));
    } else {
        /* The read-only bits keep what they show. */
        s->reg[off / 4] = qv_ati_lanes_merge(qv_ati_reg_dword(s, off), addr,
                                             val, size);
    }
}

static const MemoryRegionOps qv_ati_regs_ops = {
    .read = qv_ati_regs_read,
    .write = qv_ati_regs_write,
    .endianness = DEVICE_LITTLE_ENDIAN,
    .valid.min_access_size = 1,
    .valid.max_access_size = 4,
    .impl.min_access_size = 1,
    .impl.max_access_size = 4,
};

static uint64_t qv_ati_io_read(void *opaque, hwaddr addr, unsigned size)
{
    QVAtiState *s = opaque;
    uint32_t v = s->io_reg[addr / 4];

    if ((addr & ~3) == QV_ATI_IO_PRIVATE_ID) {
        v = deposit32(v, 16, 4, 0);
    }
    return qv_ati_lanes_read(v, addr, size);
}

static void qv_ati_io_write(void *opaque, hwaddr addr, uint64_t val,
                            unsigned size)
{
    QVAtiState *s = opaque;

    s->io_reg[addr / 4] = qv_ati_lanes_merge(s->io_reg[addr / 4], addr, val,
                                             size);
}

static const MemoryRegionOps qv_ati_io_ops = {
    .read = qv_ati_io_read,
    .write = qv_ati_io_write,
    .endianness = DEVICE_LITTLE_ENDIAN,
    .valid.min_access_size = 1,
    .valid.max_access_size = 4,
    .impl.min_access_size = 1,
    .impl.max_access_size = 4,
};

static uint64_t qv_ati_aperture_read(void *opaque, hwaddr addr, unsigned size)
{
    return 0;
}

static void qv_ati_aperture_write(void *opaque, hwaddr addr, uint64_t val,
                                  unsigned size)
{
}

static const MemoryRegionOps qv_ati_aperture_ops = {
    .read = qv_ati_aperture_read,
    .write = qv_ati_aperture_write,
    .endianness = DEVICE_LITTLE_ENDIAN,
};

static bool qv_ati_rom_writable(QVAtiState *s)
{
    PCIDevice *pdev = PCI_DEVICE(s);
    bool pcie = pci_get_byte(pdev->config + QV_LINK_CAP_OFFSET) ==
                PCI_CAP_ID_EXP;
    bool open = pcie ?
        s->reg[QV_ATI_ROM_CNTL_PCIE / 4] & QV_ATI_ROM_CNTL_PCIE_OPEN :
        s->reg[QV_ATI_ROM_CNTL / 4] & QV_ATI_ROM_CNTL_OPEN;

    return open && (s->reg[QV_ATI_WRITE_ENABLE / 4] & QV_ATI_WRITE_ENABLE_ON);
}

static uint64_t qv_ati_rom_read(void *opaque, hwaddr addr, unsigned size)
{
    QVAtiState *s = opaque;

    if (qv_ati_serial(s)) {
        return qv_seprom_rom_read(&s->seprom, addr);
    }
    return qv_flash_read(&s->flash, addr);
}

static void qv_ati_rom_write(void *opaque, hwaddr addr, uint64_t val,
                             unsigned size)
{
    QVAtiState *s = opaque;

    if (qv_ati_serial(s)) {
        qv_seprom_rom_write(&s->seprom, addr, val);
        return;
    }
    if (!qv_ati_rom_writable(s)) {
        s->rom_writes_dropped++;
        qemu_log_mask(LOG_GUEST_ERROR, "qv-ati: ROM write dropped (write "
                      "enable off) +0x%05" HWADDR_PRIx " <- 0x%02x\n",
                      addr, (uint8_t)val);
        return;
    }
    qv_flash_write(&s->flash, addr, val);
}

/* One byte a cycle, as the chip's ROM port is 8 bits wide. */
static const MemoryRegionOps qv_ati_rom_ops = {
    .read = qv_ati_rom_read,
    .write = qv_ati_rom_write,
    .endianness = DEVICE_LITTLE_ENDIAN,
    .valid.min_access_size = 1,
    .valid.max_access_size = 4,
    .impl.min_access_size = 1,
    .impl.max_access_size = 1,
};

static void qv_ati_realize(PCIDevice *pdev, Error **errp)
{
    QVAtiState *s = QV_ATI(pdev);

    if (pdev->romfile) {
        error_setg(errp, "the ROM is the flash part: give its content with "
                   "drive=, not romfile=");
        return;
    }
    if (!qv_flash_init(&s->flash, DEVICE(pdev), s->part, s->drive, errp)) {
        return;
    }
    if (s->rom_type == 0xff) {
        s->rom_type = qv_ati_serial(s) ? QV_ATI_ROM_TYPE_ST :
                                         QV_ATI_ROM_TYPE_PARALLEL;
    }
    if (s->rom_type > 15) {
        error_setg(errp, "rom-type=%u: a ROM type code is 0 to 15",
                   s->rom_type);
        return;
    }
    if (s->protect && !qv_ati_serial(s)) {
        error_setg(errp, "protected=on: %s has no protection QEMU's model "
                   "offers", s->flash.part->name);
        return;
    }
    s->flash.protect = s->protect;
    s->seprom.flash = &s->flash;
    if (!qv_link_add_capability(pdev, s->link, errp)) {
        return;
    }
    pci_set_word(pdev->config + PCI_DEVICE_ID, s->device_id);
    pci_set_word(pdev->config + PCI_SUBSYSTEM_VENDOR_ID, 0);
    pci_set_word(pdev->config + PCI_SUBSYSTEM_ID, 0);

    memory_region_init_io(&s->aperture, OBJECT(s), &qv_ati_aperture_ops, s,
                          "qv-ati.aperture", QV_ATI_APERTURE_SIZE);
    memory_region_init_io(&s->io, OBJECT(s), &qv_ati_io_ops, s, "qv-ati.io",
                          QV_ATI_IO_SIZE);
    memory_region_init_io(&s->regs, OBJECT(s), &qv_ati_regs_ops, s,
                          "qv-ati.regs", QV_ATI_REGS_SIZE);
    memory_region_init_io(&s->rom, OBJECT(s), &qv_ati_rom_ops, s,
                          "qv-ati.rom", QV_ATI_ROM_SIZE);
    pci_register_bar(pdev, 0, PCI_BASE_ADDRESS_MEM_PREFETCH, &s->aperture);
    pci_register_bar(pdev, 1, PCI_BASE_ADDRESS_SPACE_IO, &s->io);
    pci_register_bar(pdev, 2, PCI_BASE_ADDRESS_SPACE_MEMORY, &s->regs);
    pci_register_bar(pdev, PCI_ROM_SLOT, PCI_BASE_ADDRESS_SPACE_MEMORY,
                     &s->rom);
}

static void qv_ati_reset(DeviceState *dev)
{
    QVAtiState *s = QV_ATI(dev);

    memset(s->reg, 0, sizeof(s->reg));
    memset(s->io_reg, 0, sizeof(s->io_reg));
    qv_seprom_reset(&s->seprom);
    qv_flash_reset(&s->flash);
}

static Property qv_ati_properties[] = {
    DEFINE_PROP_STRING("part", QVAtiState, part),
    DEFINE_PROP_STRING("drive", QVAtiState, drive),
    DEFINE_PROP_STRING("link", QVAtiState, link),
    DEFINE_PROP_UINT16("device", QVAtiState, device_id, QV_ATI_DEFAULT_DEVICE),
    DEFINE_PROP_UINT8("rom-type", QVAtiState, rom_type, 0xff),
    DEFINE_PROP_BOOL("protected", QVAtiState, protect, false),
    DEFINE_PROP_END_OF_LIST(),
};

static void qv_ati_class_init(ObjectClass *klass, void *data)
{
    DeviceClass *dc = DEVICE_CLASS(klass);
    PCIDeviceClass *k = PCI_DEVICE_CLASS(klass);

    k->realize = qv_ati_realize;
    k->vendor_id = QV_ATI_VENDOR;
    k->device_id = QV_ATI_DEFAULT_DEVICE;
    k->class_id = PCI_CLASS_DISPLAY_VGA;
    dc->reset = qv_ati_reset;
    dc->desc = "ATI board with its BIOS in a QEMU flash model (quorvel tests)";
    dc->hotpluggable = false;
    device_class_set_props(dc, qv_ati_properties);
    set_bit(DEVICE_CATEGORY_DISPLAY, dc->categories);
}

static const TypeInfo qv_ati_info = {
    .name = TYPE_QV_ATI,
    .parent = TYPE_PCI_DEVICE,
    .instance_size = sizeof(QVAtiState),
    .class_init = qv_ati_class_init,
    .interfaces = (InterfaceInfo[]) {
        { INTERFACE_CONVENTIONAL_PCI_DEVICE },
        { },
    },
};

static void qv_ati_register_types(void)
{
    type_register_static(&qv_ati_info);
}

type_init(qv_ati_register_types)
