/*
 * The serial-EEPROM interface of the quorvel ATI test card: the decoder
 * between the chip's registers seprom_cntl1 (0x1c0), seprom_cntl2 (0x1c4),
 * its ROM window and the SPI byte stream of the serial part.
 *
 * Command words (bits 0-23 of seprom_cntl1):
 *   0x000000  read mode: window reads are flash data (READ 0x03); a byte
 *             written is sent as a one-byte program (0x02) at its offset
 *   0x000001  one-byte instruction (own: WREN 0x06) on a write to offset 0
 *   0x000002  write disable (own: WRDI 0x04) on a write to offset 0
 *   0x000008  write status (own: WRSR 0x01); the byte written to offset 0
 *             is the new status
 *   0x000010  instruction with answer (own: RDSR 0x05), performed at once;
 *             window offset k reads byte k of the part's answer; with the
 *             own instruction, the interface's status: bit 7 busy, bit 4
 *             write enabled
 *   0xNN0200  page write: the next NN+1 bytes written into the window are
 *             sent as one page program (own: WREN 0x06 first, then 0x02)
 * The instruction is bits 16-23 of seprom_cntl2 when they are not 0.
 * While a transaction shifts (2 us a byte), seprom_cntl1 reads with
 * 0x1100 set; a ROM read holds the host until its byte is in, and leaves
 * the interface idle.
 *
 * Copyright (c) the quorvel authors
 *
 * SPDX-License-Identifier: GPL-2.0-or-later
 */

#ifndef HW_QV_ATI_SEPROM_H
#define HW_QV_ATI_SEPROM_H

#include "qv-parts.h"

#define QV_SEPROM_CNTL1 0x1c0
#define QV_SEPROM_CNTL2 0x1c4
#define QV_SEPROM_ANSWER_LEN 5
#define QV_SEPROM_PAGE_MAX 256

typedef enum QVSepromMode {
    QV_SEPROM_READ,
    QV_SEPROM_ONE_BYTE,
    QV_SEPROM_WRITE_DISABLE,
    QV_SEPROM_WRITE_STATUS,
    QV_SEPROM_ANSWER,
    QV_SEPROM_PAGE_WRITE,
    QV_SEPROM_UNKNOWN,
} QVSepromMode;

typedef struct QVSeprom {
    QVFlash *flash;
    uint32_t cntl1;
    uint32_t cntl2;
    QVSepromMode mode;
    uint8_t answer[QV_SEPROM_ANSWER_LEN];
    uint32_t page_len;
    uint32_t page_addr;
    uint32_t page_fill;
    uint8_t page[QV_SEPROM_PAGE_MAX];
    int64_t busy_until;     /* QEMU_CLOCK_VIRTUAL, ns */
} QVSeprom;

void qv_seprom_reset(QVSeprom *s);
uint32_t qv_seprom_read_cntl1(QVSeprom *s);
void qv_seprom_write_cntl1(QVSeprom *s, uint32_t val);
uint32_t qv_seprom_read_cntl2(QVSeprom *s);
void qv_seprom_write_cntl2(QVSeprom *s, uint32_t val);
uint8_t qv_seprom_rom_read(QVSeprom *s, uint32_t off);
void qv_seprom_rom_write(QVSeprom *s, uint32_t off, uint8_t val);

#endif
