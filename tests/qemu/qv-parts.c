/*
 * The BIOS flash parts of the quorvel test cards, on QEMU's own flash
 * models (pflash_cfi02 and m25p80).
 *
 * Copyright (c) the quorvel authors
 *
 * SPDX-License-Identifier: GPL-2.0-or-later
 */

#include "qemu/osdep.h"
#include "qemu/units.h"
#include "qapi/error.h"
#include "hw/qdev-properties.h"
#include "hw/sysbus.h"
#include "hw/block/flash.h"
#include "hw/ssi/ssi.h"
#include "hw/irq.h"
#include "sysemu/block-backend.h"
#include "block/block_int.h"
#include "qemu/main-loop.h"
#include "qv-parts.h"

#define KiB_64  (64 * KiB)
#define KiB_128 (128 * KiB)

/*
 * pflash_cfi02 takes any JEDEC part given its geometry: uniform sectors,
 * the maker and device bytes of autoselect, the two unlock addresses.
 * Parts with boot-block maps, a sector erase command other than 0x30,
 * chip erase only, or page writes under software data protection are not
 * here: the model would answer commands those parts refuse.
 */
static const QVPart qv_parts[] = {
    { .name = "SST39VF512", .kind = QV_PART_PARALLEL, .size = KiB_64,
      .sector_len = 4 * KiB, .id_maker = 0xbf, .id_device = 0xd4,
      .unlock_addr0 = 0x5555, .unlock_addr1 = 0x2aaa },
    { .name = "SST39VF010", .kind = QV_PART_PARALLEL, .size = KiB_128,
      .sector_len = 4 * KiB, .id_maker = 0xbf, .id_device = 0xd5,
      .unlock_addr0 = 0x5555, .unlock_addr1 = 0x2aaa },
    { .name = "SST39SF010", .kind = QV_PART_PARALLEL, .size = KiB_128,
      .sector_len = 4 * KiB, .id_maker = 0xbf, .id_device = 0xb5,
      .unlock_addr0 = 0x5555, .unlock_addr1 = 0x2aaa },
    { .name = "PM39LV512", .kind = QV_PART_PARALLEL, .size = KiB_64,
      .sector_len = 4 * KiB, .id_maker = 0x9d, .id_device = 0x1b,
      .unlock_addr0 = 0x555, .unlock_addr1 = 0x2aa },
    { .name = "PM39LV010", .kind = QV_PART_PARALLEL, .size = KiB_128,
      .sector_len = 4 * KiB, .id_maker = 0x9d, .id_device = 0x1c,
      .unlock_addr0 = 0x555, .unlock_addr1 = 0x2aa },
    { .name = "AM29LV010", .kind = QV_PART_PARALLEL, .size = KiB_128,
      .sector_len = 16 * KiB, .id_maker = 0x01, .id_device = 0x6e,
      .unlock_addr0 = 0x555, .unlock_addr1 = 0x2aa },
    /* m25p80 knows these two by their names; the other serial parts are
     * not in its table. */
    { .name = "M25P05", .kind = QV_PART_SERIAL, .size = KiB_64,
      .m25p80_type = "m25p05" },
    { .name = "M25P10", .kind = QV_PART_SERIAL, .size = KiB_128,
      .m25p80_type = "m25p10" },
};

const QVPart *qv_part_find(const char *name, Error **errp)
{
    g_autoptr(GString) names = g_string_new(NULL);
    size_t i;

    for (i = 0; i < ARRAY_SIZE(qv_parts); i++) {
        if (name && strcmp(name, qv_parts[i].name) == 0) {
            return &qv_parts[i];
        }
        g_string_append_printf(names, "%s%s", i ? ", " : "",
                               qv_parts[i].name);
    }
    error_setg(errp, "part '%s' cannot be modelled here (QEMU's flash "
               "models stand for: %s)", name ? name : "", names->str);
    return NULL;
}

static BlockBackend *qv_flash_drive(const QVPart *part, const char *drive_id,
                                    Error **errp)
{
    BlockBackend *blk;
    int64_t len;

    if (!drive_id) {
        error_setg(errp, "drive=ID naming a -drive if=none,id=ID is needed");
        return NULL;
    }
    blk = blk_by_name(drive_id);
    if (!blk) {
        error_setg(errp, "no -drive with id=%s", drive_id);
        return NULL;
    }
    len = blk_getlength(blk);
    if (len != part->size) {
        error_setg(errp, "drive %s holds %" PRId64 " bytes; %s holds %u",
                   drive_id, len, part->name, part->size);
        return NULL;
    }
    return blk;
}

/*
 * pflash_cfi02 writes each program and erase back to its drive through
 * the block layer, synchronously from the vCPU thread: some 75 us of the
 * host's time a byte, about as much as the rest of a parallel flash
 * guest.  Where the drive is a raw image of a plain file the card writes
 * the file itself: after each bus cycle, what the cycle changed in the
 * model's array goes to the file with one pwrite before the cycle ends,
 * so that a QEMU killed at any moment leaves on the file what the part
 * held, as the model's own write-back does.  This opens that file, or
 * gives -1 for any other drive (the model then writes it).
 */
static int qv_flash_file(BlockBackend *blk, uint32_t size)
{
    BlockDriverState *bs = blk_bs(blk);
    struct stat st;
    int fd;

    if (!bs || !blk_supports_write_perm(blk) || !bs->file ||
        g_strcmp0(bdrv_get_format_name(bs), "raw") != 0 ||
        g_strcmp0(bdrv_get_format_name(bs->file->bs), "file") != 0) {
        return -1;
    }
    fd = open(bs->file->bs->filename, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    /* The whole file is the part: no offset or size of the raw image. */
    if (fstat(fd, &st) < 0 || st.st_size != size) {
        close(fd);
        return -1;
    }
    return fd;
}

static bool qv_flash_init_parallel(QVFlash *f, BlockBackend *blk,
                                   const char *drive_id, Error **errp)
{
    const QVPart *p = f->part;
    DeviceState *dev = qdev_new(TYPE_PFLASH_CFI02);
    /* Its RAM block's name: one per card, as each card has its drive. */
    g_autofree char *name = g_strdup_printf("qv-flash.%s", drive_id);
    MemoryRegion *mr;

    f->fd = qv_flash_file(blk, p->size);
    qdev_prop_set_uint32(dev, "num-blocks", p->size / p->sector_len);
    qdev_prop_set_uint32(dev, "sector-length", p->sector_len);
    qdev_prop_set_uint8(dev, "width", 1);
    qdev_prop_set_uint8(dev, "mappings", 0);
    qdev_prop_set_uint16(dev, "id0", p->id_maker);
    qdev_prop_set_uint16(dev, "id1", p->id_device);
    qdev_prop_set_uint16(dev, "id2", 0);
    qdev_prop_set_uint16(dev, "id3", 0);
    qdev_prop_set_uint16(dev, "unlock-addr0", p->unlock_addr0);
    qdev_prop_set_uint16(dev, "unlock-addr1", p->unlock_addr1);
    qdev_prop_set_string(dev, "name", name);
    if ((f->fd < 0 && !qdev_prop_set_drive_err(dev, "drive", blk, errp)) ||
        !sysbus_realize_and_unref(SYS_BUS_DEVICE(dev), errp)) {
        return false;
    }
    /* Never mapped in the system's memory: the card's decoder drives it. */
    mr = sysbus_mmio_get_region(SYS_BUS_DEVICE(dev), 0);
    address_space_init(&f->as, mr, name);
    f->dev = dev;
    if (f->fd >= 0) {
        f->storage = memory_region_get_ram_ptr(mr);
        if (blk_pread(blk, 0, p->size, f->storage, 0) < 0) {
            error_setg(errp, "drive %s could not be read", drive_id);
            return false;
        }
        f->on_file = g_memdup2(f->storage, p->size);
    }
    return true;
}

static bool qv_flash_init_serial(QVFlash *f, DeviceState *owner,
                                 BlockBackend *blk, Error **errp)
{
    DeviceState *dev = qdev_new(f->part->m25p80_type);

    f->spi = ssi_create_bus(owner, "qv-spi");
    if (!qdev_prop_set_drive_err(dev, "drive", blk, errp) ||
        !ssi_realize_and_unref(dev, f->spi, errp)) {
        return false;
    }
    f->cs = qdev_get_gpio_in_named(dev, SSI_GPIO_CS, 0);
    f->dev = dev;
    qv_flash_select(f, false);
    return true;
}

bool qv_flash_init(QVFlash *f, DeviceState *owner, const char *part_name,
                   const char *drive_id, Error **errp)
{
    BlockBackend *blk;

    f->fd = -1;
    f->part = qv_part_find(part_name, errp);
    if (!f->part) {
        return false;
    }
    blk = qv_flash_drive(f->part, drive_id, errp);
    if (!blk) {
        return false;
    }
    if (f->part->kind == QV_PART_PARALLEL) {
        return qv_flash_init_parallel(f, blk, drive_id, errp);
    }
    return qv_flash_init_serial(f, owner, blk, errp);
}

uint8_t qv_flash_read(QVFlash *f, uint32_t addr)
{
    uint8_t val = 0xff;

    address_space_read(&f->as, addr % f->part->size, MEMTXATTRS_UNSPECIFIED,
                       &val, 1);
    return val;
}

/* What the model's array holds in [start, start + len) that the file does not, to the file. */
static void qv_flash_sync(QVFlash *f, uint32_t start, uint32_t len)
{
    uint32_t lo = start, hi = start + len;

    while (lo < hi && f->storage[lo] == f->on_file[lo]) {
        lo++;
    }
    while (hi > lo && f->storage[hi - 1] == f->on_file[hi - 1]) {
        hi--;
    }
    if (lo == hi) {
        return;
    }
    memcpy(f->on_file + lo, f->storage + lo, hi - lo);
    if (pwrite(f->fd, f->storage + lo, hi - lo, lo) != (ssize_t)(hi - lo)) {
        error_report("qv flash: could not write the part back to its file: %s",
                     strerror(errno));
    }
}

void qv_flash_write(QVFlash *f, uint32_t addr, uint8_t val)
{
    uint32_t offset = addr % f->part->size;

    address_space_write(&f->as, offset, MEMTXATTRS_UNSPECIFIED, &val, 1);
    if (f->fd >= 0) {
        /*
         * The model changes its array only in a write: a program the byte
         * written, an erase (its last cycle: 0x30 a sector, 0x10 the
         * chip) a sector or the whole part.
         */
        if (val == 0x30 || val == 0x10) {
            qv_flash_sync(f, 0, f->part->size);
        } else {
            qv_flash_sync(f, offset, 1);
        }
        return;
    }
    /*
     * pflash_cfi02 writes an erase or a programmed byte back to its drive
     * synchronously, polling the main AioContext from this vCPU thread.
     * That poll can take the event that was to wake the main loop for a
     * timer the guest just set (its APIC timer): the main loop then sleeps
     * on a stale deadline and the guest never wakes.  Wake it again.
     */
    qemu_notify_event();
}

#define SPI_WRSR    0x01
#define SPI_WREN    0x06
#define SPI_SR_BP   0x0c        /* BP1 BP0: the whole part on M25P05/10 */

static void qv_flash_cycle(QVFlash *f, const uint8_t *out, size_t len)
{
    size_t i;

    qemu_set_irq(f->cs, 0);
    for (i = 0; i < len; i++) {
        ssi_transfer(f->spi, out[i]);
    }
    qemu_set_irq(f->cs, 1);
}

void qv_flash_reset(QVFlash *f)
{
    f->protect_pending = f->part && f->part->kind == QV_PART_SERIAL &&
                         f->protect;
}

void qv_flash_select(QVFlash *f, bool selected)
{
    static const uint8_t wren[] = { SPI_WREN };
    static const uint8_t wrsr[] = { SPI_WRSR, SPI_SR_BP };

    if (selected && f->protect_pending) {
        f->protect_pending = false;
        qv_flash_cycle(f, wren, sizeof(wren));
        qv_flash_cycle(f, wrsr, sizeof(wrsr));
    }
    f->selected = selected;
    qemu_set_irq(f->cs, !selected);
}

uint8_t qv_flash_transfer(QVFlash *f, uint8_t out)
{
    return ssi_transfer(f->spi, out);
}
