/*
 * The BIOS flash parts that QEMU's own flash models can stand for on the
 * quorvel test cards (qv-ati, qv-nv).
 *
 * A parallel JEDEC part is a pflash_cfi02 given the part's geometry, its
 * autoselect IDs and its unlock addresses; a serial part is an m25p80 of
 * the same name in that model's own part table.  Any other part of the
 * quorvel catalogue is refused when the card is created.
 *
 * Copyright (c) the quorvel authors
 *
 * SPDX-License-Identifier: GPL-2.0-or-later
 */

#ifndef HW_QV_PARTS_H
#define HW_QV_PARTS_H

#include "exec/memory.h"
#include "hw/ssi/ssi.h"

typedef enum QVPartKind {
    QV_PART_PARALLEL,   /* pflash_cfi02 */
    QV_PART_SERIAL,     /* m25p80 */
} QVPartKind;

typedef struct QVPart {
    const char *name;       /* the quorvel catalogue name */
    QVPartKind kind;
    uint32_t size;
    /* Parallel parts. */
    uint32_t sector_len;
    uint8_t id_maker;
    uint8_t id_device;
    uint16_t unlock_addr0;
    uint16_t unlock_addr1;
    /* Serial parts: the m25p80 type. */
    const char *m25p80_type;
} QVPart;

/* The row named @name, or NULL with @errp set listing the parts. */
const QVPart *qv_part_find(const char *name, Error **errp);

/*
 * The flash behind a card: a pflash_cfi02 reached through its own
 * address space, or an m25p80 on an SSI bus of the card's own.
 */
typedef struct QVFlash {
    const QVPart *part;
    DeviceState *dev;
    AddressSpace as;        /* parallel: the part's address lines */
    /*
     * Parallel: the drive's file when the card writes it itself (else -1:
     * the model does), the model's array, and what the file holds.
     */
    int fd;
    uint8_t *storage;
    uint8_t *on_file;
    SSIBus *spi;            /* serial */
    qemu_irq cs;            /* serial: chip select, active low */
    bool selected;
    bool protect;           /* serial: block-protect the part at each boot */
    bool protect_pending;
} QVFlash;

/*
 * Creates the part named @part_name with its content from the -drive
 * named @drive_id, which must be exactly the part's size; every erase and
 * program goes back to that file.  @owner's SSI bus carries a serial part.
 */
bool qv_flash_init(QVFlash *f, DeviceState *owner, const char *part_name,
                   const char *drive_id, Error **errp);

/* Parallel parts: one byte cycle on the part's bus at @addr. */
uint8_t qv_flash_read(QVFlash *f, uint32_t addr);
void qv_flash_write(QVFlash *f, uint32_t addr, uint8_t val);

/*
 * Serial parts: the chip select line and one byte each way.  A part the
 * card protects gets its block-protect bits set by the card's reset, on
 * the first select after it (the part's own reset clears them).
 */
void qv_flash_select(QVFlash *f, bool selected);
uint8_t qv_flash_transfer(QVFlash *f, uint8_t out);
void qv_flash_reset(QVFlash *f);

#endif
