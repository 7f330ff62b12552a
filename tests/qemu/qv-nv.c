/*
 * quorvel NVIDIA test card: an NVIDIA graphics chip as the quorvel flash
 * utility drives it, with its BIOS EEPROM in one of QEMU's own flash
 * models.
 *
 *   -drive if=none,id=F,format=raw,file=CONTENT
 *   -device qv-nv,part=NAME,drive=F[,device=0xNNNN][,link=agp|pcie]
 *
 * BAR0 is the 32 MiB register window (32-bit words, any width):
 *   0x000200  bit 20 opens the PROM window
 *   0x001204  serial control: while bit 0 (bypass) is set, bits 1-3 drive
 *             the serial part's CS# (active low), clock and data in; bit 4
 *             reads the part's data output
 *   0x001850  PROM access: 0 hands the PROM pins to the host, 1 (at
 *             power-on) to the chip
 *   0x00c040  host clock (0)
 *   0x101000  strap: bit 29 set for a serial part
 *   0x300000  the PROM window (1 MiB): byte a of the part, mirrored; a
 *             parallel part (pflash_cfi02) is read and written on its
 *             pins, a serial part (m25p80) reads as the chip's array
 *             fetches.  It decodes while bit 20 of 0x200 is set and the
 *             host owns the pins; otherwise reads are 0xff and writes
 *             vanish.
 *   any other offset: storage
 * The expansion ROM (128 KiB) shows the part as the PROM window does.
 *
 * QEMU's SSI moves whole bytes, the pins single bits: a byte the host
 * shifts in is sent to the part at its eighth rising clock edge, and a
 * byte the part answers (after a read, status or ID instruction and its
 * address bytes) is taken from it before the byte's first clock, since
 * the part ignores what the host shifts in then.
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

#define TYPE_QV_NV "qv-nv"
OBJECT_DECLARE_SIMPLE_TYPE(QVNvState, QV_NV)

#define QV_NV_VENDOR            0x10de
#define QV_NV_DEFAULT_DEVICE    0x0322      /* GeForce FX 5200 */
#define QV_NV_REGS_SIZE         (32 * MiB)
#define QV_NV_ROM_SIZE          (128 * KiB)

#define QV_NV_REG_200           0x000200
#define QV_NV_PROM_OPEN         (1u << 20)
#define QV_NV_SERIAL            0x001204
#define QV_NV_PROM_ACCESS       0x001850
#define QV_NV_STRAP             0x101000
#define QV_NV_STRAP_SERIAL      (1u << 29)
#define QV_NV_PROM_BASE         0x300000
#define QV_NV_PROM_SPAN         0x100000

#define SC_BYPASS               0x01
#define SC_CS_HIGH              0x02
#define SC_CLOCK                0x04
#define SC_DATA_OUT             0x08
#define SC_DATA_IN              0x10

/* The pins of a serial part, and the byte on the way each direction. */
typedef struct QVNvPins {
    uint32_t reg;           /* bits 0-3 as written */
    bool selected;
    bool clock_high;
    int bits;               /* of the byte now shifting */
    int index;              /* bytes since the part was selected */
    uint8_t command;
    uint8_t in;             /* from the host */
    uint8_t out;            /* from the part */
    bool answering;         /* out was taken ahead of this byte */
} QVNvPins;

struct QVNvState {
    PCIDevice parent_obj;

    MemoryRegion regs;
    MemoryRegion rom;

    QVFlash flash;
    QVNvPins pins;
    GHashTable *storage;
    uint32_t reg_200;
    uint32_t prom_access;

    char *part;
    char *drive;
    char *link;
    uint16_t device_id;
};

static bool qv_nv_serial(QVNvState *s)
{
    return s->flash.part->kind == QV_PART_SERIAL;
}

/* Where the part's answer starts after @command, or 0 if it gives none. */
static int qv_nv_answer_from(uint8_t command)
{
    switch (command) {
    case 0x05:  /* read status */
    case 0x15:  /* read ID (Atmel, PMC) */
    case 0x9f:  /* JEDEC ID */
        return 1;
    case 0x03:  /* read */
    case 0x90:  /* read manufacturer and device ID */
    case 0xab:  /* release from power-down, signature */
        return 4;
    case 0x0b:  /* fast read */
        return 5;
    default:
        return 0;
    }
}

/* At a byte boundary: take the part's answer now if this byte is one. */
static void qv_nv_pins_next_byte(QVNvState *s)
{
    QVNvPins *p = &s->pins;
    int from = p->index ? qv_nv_answer_from(p->command) : 0;

    p->bits = 0;
    p->in = 0;
    p->answering = from && p->index >= from;
    p->out = p->answering ? qv_flash_transfer(&s->flash, 0xff) : 0;
}

static void qv_nv_pins_rising(QVNvState *s, bool mosi)
{
    QVNvPins *p = &s->pins;

    p->in = (p->in << 1) | mosi;
    if (++p->bits < 8) {
        return;
    }
    if (!p->answering) {
        qv_flash_transfer(&s->flash, p->in);
    }
    if (p->index == 0) {
        p->command = p->in;
    }
    p->index++;
    qv_nv_pins_next_byte(s);
}

static uint32_t qv_nv_pins_read(QVNvState *s)
{
    QVNvPins *p = &s->pins;
    uint32_t v = p->reg;

    if ((p->reg & SC_BYPASS) && p->selected && p->bits < 8 &&
        (p->out >> (7 - p->bits)) & 1) {
        v |= SC_DATA_IN;
    }
    return v;
}

static void qv_nv_pins_write(QVNvState *s, uint32_t val)
{
    QVNvPins *p = &s->pins;
    bool bypass, cs, clk;

    p->reg = val & (SC_BYPASS | SC_CS_HIGH | SC_CLOCK | SC_DATA_OUT);
    bypass = p->reg & SC_BYPASS;
    /* Without bypass the chip drives the pins itself: the part is free. */
    cs = bypass && !(p->reg & SC_CS_HIGH);
    clk = bypass && (p->reg & SC_CLOCK);

    if (cs && !p->selected) {
        p->selected = true;
        p->index = 0;
        p->command = 0;
        qv_flash_select(&s->flash, true);
        qv_nv_pins_next_byte(s);
    }
    if (clk != p->clock_high) {
        p->clock_high = clk;
        if (clk && p->selected) {
            qv_nv_pins_rising(s, p->reg & SC_DATA_OUT);
        }
    }
    if (!cs && p->selected) {
        p->selected = false;
        qv_flash_select(&s->flash, false);
    }
}

/* The chip's own fetch of a serial part's array: one read at @addr. */
static uint8_t qv_nv_array_fetch(QVNvState *s, uint32_t addr)
{
    uint8_t val;

    addr %= s->flash.part->size;
    qv_flash_select(&s->flash, true);
    qv_flash_transfer(&s->flash, 0x03);
    qv_flash_transfer(&s->flash, addr >> 16);
    qv_flash_transfer(&s->flash, addr >> 8);
    qv_flash_transfer(&s->flash, addr);
    val = qv_flash_transfer(&s->flash, 0xff);
    qv_flash_select(&s->flash, false);
    return val;
}

static uint8_t qv_nv_part_read(QVNvState *s, uint32_t addr)
{
    if (qv_nv_serial(s)) {
        return qv_nv_array_fetch(s, addr);
    }
    return qv_flash_read(&s->flash, addr);
}

static void qv_nv_part_write(QVNvState *s, uint32_t addr, uint8_t val)
{
    if (qv_nv_serial(s)) {
        qemu_log_mask(LOG_GUEST_ERROR, "qv-nv: write to a serial part "
                      "through the PROM window\n");
        return;
    }
    qv_flash_write(&s->flash, addr, val);
}

static bool qv_nv_prom_open(QVNvState *s)
{
    return (s->reg_200 & QV_NV_PROM_OPEN) && s->prom_access == 0;
}

static uint32_t qv_nv_reg_read(QVNvState *s, hwaddr off)
{
    switch (off) {
    case QV_NV_REG_200:
        return s->reg_200;
    case QV_NV_SERIAL:
        return qv_nv_pins_read(s);
    case QV_NV_PROM_ACCESS:
        return s->prom_access;
    case QV_NV_STRAP:
        return qv_nv_serial(s) ? QV_NV_STRAP_SERIAL : 0;
    default:
        return GPOINTER_TO_UINT(g_hash_table_lookup(s->storage,
                                                    GUINT_TO_POINTER(off)));
    }
}

static void qv_nv_reg_write(QVNvState *s, hwaddr off, uint32_t val)
{
    switch (off) {
    case QV_NV_REG_200:
        s->reg_200 = val;
        break;
    case QV_NV_SERIAL:
        qv_nv_pins_write(s, val);
        break;
    case QV_NV_PROM_ACCESS:
        s->prom_access = val;
        break;
    case QV_NV_STRAP:
        break;
    default:
        g_hash_table_insert(s->storage, GUINT_TO_POINTER(off),
                            GUINT_TO_POINTER(val));
        break;
    }
}

static uint64_t qv_nv_regs_read(void *opaque, hwaddr addr, unsigned size)
{
    QVNvState *s = opaque;
    uint64_t v = 0;
    unsigned i;

    if (addr >= QV_NV_PROM_BASE && addr < QV_NV_PROM_BASE + QV_NV_PROM_SPAN) {
        for (i = 0; i < size; i++) {
            uint8_t b = qv_nv_prom_open(s) ?
                qv_nv_part_read(s, addr - QV_NV_PROM_BASE + i) : 0xff;
            v |= (uint64_t)b << (8 * i);
        }
        return v;
    }
    return extract32(qv_nv_reg_read(s, addr & ~3), 8 * (addr & 3), 8 * size);
}

static void qv_nv_regs_write(void *opaque, hwaddr addr, uint64_t val,
                             unsigned size)
{
    QVNvState *s = opaque;
    hwaddr off = addr & ~3;
    unsigned i;

    if (addr >= QV_NV_PROM_BASE && addr < QV_NV_PROM_BASE + QV_NV_PROM_SPAN) {
        if (!qv_nv_prom_open(s)) {
            qemu_log_mask(LOG_GUEST_ERROR, "qv-nv: PROM write while the "
                          "window is closed\n");
            return;
        }
        for (i = 0; i < size; i++) {
            qv_nv_part_write(s, addr - QV_NV_PROM_BASE + i, val >> (8 * i));
        }
        return;
    }
    if (size == 4) {
        qv_nv_reg_write(s, off, val);
        return;
    }
    /* Narrow writes merge into the register (never its data-in bit). */
    qv_nv_reg_write(s, off, deposit32(qv_nv_reg_read(s, off) & ~SC_DATA_IN,
                                      8 * (addr & 3), 8 * size, val));
}

static const MemoryRegionOps qv_nv_regs_ops = {
    .read = qv_nv_regs_read,
    .write = qv_nv_regs_write,
    .endianness = DEVICE_LITTLE_ENDIAN,
    .valid.min_access_size = 1,
    .valid.max_access_size = 4,
    .impl.min_access_size = 1,
    .impl.max_access_size = 4,
};

static uint64_t qv_nv_rom_read(void *opaque, hwaddr addr, unsigned size)
{
    return qv_nv_part_read(opaque, addr);
}

static void qv_nv_rom_write(void *opaque, hwaddr addr, uint64_t val,
                            unsigned size)
{
    qv_nv_part_write(opaque, addr, val);
}

static const MemoryRegionOps qv_nv_rom_ops = {
    .read = qv_nv_rom_read,
    .write = qv_nv_rom_write,
    .endianness = DEVICE_LITTLE_ENDIAN,
    .valid.min_access_size = 1,
    .valid.max_access_size = 4,
    .impl.min_access_size = 1,
    .impl.max_access_size = 1,
};

static void qv_nv_realize(PCIDevice *pdev, Error **errp)
{
    QVNvState *s = QV_NV(pdev);

    if (pdev->romfile) {
        error_setg(errp, "the ROM is the flash part: give its content with "
                   "drive=, not romfile=");
        return;
    }
    if (!qv_flash_init(&s->flash, DEVICE(pdev), s->part, s->drive, errp) ||
        !qv_link_add_capability(pdev, s->link, errp)) {
        return;
    }
    pci_set_word(pdev->config + PCI_DEVICE_ID, s->device_id);
    pci_set_word(pdev->config + PCI_SUBSYSTEM_VENDOR_ID, 0);
    pci_set_word(pdev->config + PCI_SUBSYSTEM_ID, 0);
    s->storage = g_hash_table_new(NULL, NULL);

    memory_region_init_io(&s->regs, OBJECT(s), &qv_nv_regs_ops, s,
                          "qv-nv.regs", QV_NV_REGS_SIZE);
    memory_region_init_io(&s->rom, OBJECT(s), &qv_nv_rom_ops, s,
                          "qv-nv.rom", QV_NV_ROM_SIZE);
    pci_register_bar(pdev, 0, PCI_BASE_ADDRESS_SPACE_MEMORY, &s->regs);
    pci_register_bar(pdev, PCI_ROM_SLOT, PCI_BASE_ADDRESS_SPACE_MEMORY,
                     &s->rom);
}

static void qv_nv_exit(PCIDevice *pdev)
{
    QVNvState *s = QV_NV(pdev);

    if (s->storage) {
        g_hash_table_destroy(s->storage);
    }
}

static void qv_nv_reset(DeviceState *dev)
{
    QVNvState *s = QV_NV(dev);

    if (s->storage) {
        g_hash_table_remove_all(s->storage);
    }
    s->reg_200 = 0;
    s->prom_access = 1;
    memset(&s->pins, 0, sizeof(s->pins));
    s->pins.reg = SC_CS_HIGH;
    qv_flash_reset(&s->flash);
}

static Property qv_nv_properties[] = {
    DEFINE_PROP_STRING("part", QVNvState, part),
    DEFINE_PROP_STRING("drive", QVNvState, drive),
    DEFINE_PROP_STRING("link", QVNvState, link),
    DEFINE_PROP_UINT16("device", QVNvState, device_id, QV_NV_DEFAULT_DEVICE),
    DEFINE_PROP_END_OF_LIST(),
};

static void qv_nv_class_init(ObjectClass *klass, void *data)
{
    DeviceClass *dc = DEVICE_CLASS(klass);
    PCIDeviceClass *k = PCI_DEVICE_CLASS(klass);

    k->realize = qv_nv_realize;
    k->exit = qv_nv_exit;
    k->vendor_id = QV_NV_VENDOR;
    k->device_id = QV_NV_DEFAULT_DEVICE;
    k->class_id = PCI_CLASS_DISPLAY_VGA;
    dc->reset = qv_nv_reset;
    dc->desc = "NVIDIA board with its BIOS in a QEMU flash model "
               "(quorvel tests)";
    dc->hotpluggable = false;
    device_class_set_props(dc, qv_nv_properties);
    set_bit(DEVICE_CATEGORY_DISPLAY, dc->categories);
}

static const TypeInfo qv_nv_info = {
    .name = TYPE_QV_NV,
    .parent = TYPE_PCI_DEVICE,
    .instance_size = sizeof(QVNvState),
    .class_init = qv_nv_class_init,
    .interfaces = (InterfaceInfo[]) {
        { INTERFACE_CONVENTIONAL_PCI_DEVICE },
        { },
    },
};

static void qv_nv_register_types(void)
{
    type_register_static(&qv_nv_info);
}

type_init(qv_nv_register_types)
