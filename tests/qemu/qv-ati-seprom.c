/*
 * The serial-EEPROM interface of the quorvel ATI test card.
 *
 * Copyright (c) the quorvel authors
 *
 * SPDX-License-Identifier: GPL-2.0-or-later
 */

#include "qemu/osdep.h"
#include "qemu/log.h"
#include "qemu/timer.h"
#include "qv-ati-seprom.h"

#define SPI_WRSR    0x01
#define SPI_PP      0x02
#define SPI_READ    0x03
#define SPI_WRDI    0x04
#define SPI_RDSR    0x05
#define SPI_WREN    0x06
#define SPI_SR_WIP  0x01
#define SPI_SR_WEL  0x02

#define SEPROM_BUSY             0x1100
#define SEPROM_OWN_BUSY         0x80
#define SEPROM_OWN_WRITE_ENABLED 0x10
#define SEPROM_BYTE_NS          (2 * SCALE_US)

static uint8_t seprom_instruction(QVSeprom *s, uint8_t own)
{
    uint8_t b = extract32(s->cntl2, 16, 8);

    return b ? b : own;
}

static bool seprom_own_instruction(QVSeprom *s)
{
    return extract32(s->cntl2, 16, 8) == 0;
}

static bool seprom_shifting(QVSeprom *s)
{
    return qemu_clock_get_ns(QEMU_CLOCK_VIRTUAL) < s->busy_until;
}

/* One select..deselect on the part; @in (may be NULL) gets what it drove. */
static void seprom_cycle(QVSeprom *s, const uint8_t *out, uint8_t *in,
                         size_t len)
{
    size_t i;

    qv_flash_select(s->flash, true);
    for (i = 0; i < len; i++) {
        uint8_t got = qv_flash_transfer(s->flash, out[i]);
        if (in) {
            in[i] = got;
        }
    }
    qv_flash_select(s->flash, false);
}

/* A transaction the interface shifts while the host goes on: busy. */
static void seprom_shift(QVSeprom *s, const uint8_t *out, uint8_t *in,
                         size_t len)
{
    int64_t now = qemu_clock_get_ns(QEMU_CLOCK_VIRTUAL);

    seprom_cycle(s, out, in, len);
    s->busy_until = MAX(s->busy_until, now) + len * SEPROM_BYTE_NS;
}

static void seprom_send1(QVSeprom *s, uint8_t op)
{
    seprom_shift(s, &op, NULL, 1);
}

void qv_seprom_reset(QVSeprom *s)
{
    s->cntl1 = 0;
    s->cntl2 = 0;
    s->mode = QV_SEPROM_READ;
    memset(s->answer, 0xff, sizeof(s->answer));
    s->page_fill = 0;
    s->busy_until = 0;
}

uint32_t qv_seprom_read_cntl1(QVSeprom *s)
{
    return s->cntl1 | (seprom_shifting(s) ? SEPROM_BUSY : 0);
}

uint32_t qv_seprom_read_cntl2(QVSeprom *s)
{
    return s->cntl2;
}

void qv_seprom_write_cntl2(QVSeprom *s, uint32_t val)
{
    s->cntl2 = val;
}

static void seprom_answer_now(QVSeprom *s)
{
    uint8_t out[1 + QV_SEPROM_ANSWER_LEN] = { 0 };
    uint8_t in[1 + QV_SEPROM_ANSWER_LEN];
    bool own = seprom_own_instruction(s);
    int k;

    /* Address and dummy bytes go out as zeros. */
    out[0] = seprom_instruction(s, SPI_RDSR);
    seprom_shift(s, out, in, sizeof(out));
    for (k = 0; k < QV_SEPROM_ANSWER_LEN; k++) {
        uint8_t b = in[1 + k];
        if (own) {
            b = ((b & SPI_SR_WIP) ? SEPROM_OWN_BUSY : 0) |
                ((b & SPI_SR_WEL) ? SEPROM_OWN_WRITE_ENABLED : 0);
        }
        s->answer[k] = b;
    }
}

void qv_seprom_write_cntl1(QVSeprom *s, uint32_t val)
{
    uint32_t word = val & 0x00ffffff;

    s->cntl1 = val & ~SEPROM_BUSY;
    s->page_fill = 0;
    if (word == 0x000000) {
        s->mode = QV_SEPROM_READ;
    } else if (word == 0x000001) {
        s->mode = QV_SEPROM_ONE_BYTE;
    } else if (word == 0x000002) {
        s->mode = QV_SEPROM_WRITE_DISABLE;
    } else if (word == 0x000008) {
        s->mode = QV_SEPROM_WRITE_STATUS;
    } else if (word == 0x000010) {
        s->mode = QV_SEPROM_ANSWER;
        seprom_answer_now(s);
    } else if ((word & 0xffff) == 0x0200) {
        s->mode = QV_SEPROM_PAGE_WRITE;
        s->page_len = extract32(word, 16, 8) + 1;
    } else {
        s->mode = QV_SEPROM_UNKNOWN;
        qemu_log_mask(LOG_GUEST_ERROR, "qv-ati: unknown seprom word 0x%06x\n",
                      word);
    }
}

static void seprom_send_page(QVSeprom *s)
{
    uint8_t out[4 + QV_SEPROM_PAGE_MAX];

    if (seprom_own_instruction(s)) {
        seprom_send1(s, SPI_WREN);
    }
    out[0] = seprom_instruction(s, SPI_PP);
    out[1] = s->page_addr >> 16;
    out[2] = s->page_addr >> 8;
    out[3] = s->page_addr;
    memcpy(out + 4, s->page, s->page_fill);
    seprom_shift(s, out, NULL, 4 + s->page_fill);
    s->page_fill = 0;
}

uint8_t qv_seprom_rom_read(QVSeprom *s, uint32_t off)
{
    uint8_t out[5] = { SPI_READ, off >> 16, off >> 8, off, 0xff };
    uint8_t in[5];

    switch (s->mode) {
    case QV_SEPROM_ANSWER:
        return off < QV_SEPROM_ANSWER_LEN ? s->answer[off] : 0xff;
    case QV_SEPROM_READ:
        /*
         * The chip holds the host's read until the byte is in, so the
         * transaction is over when the read returns: never busy after.
         */
        seprom_cycle(s, out, in, sizeof(out));
        return in[4];
    default:
        qemu_log_mask(LOG_GUEST_ERROR, "qv-ati: ROM read while a seprom "
                      "command word is armed\n");
        return 0xff;
    }
}

void qv_seprom_rom_write(QVSeprom *s, uint32_t off, uint8_t val)
{
    uint8_t prog[5] = { SPI_PP, off >> 16, off >> 8, off, val };
    uint8_t status[2] = { 0, val };

    switch (s->mode) {
    case QV_SEPROM_READ:
        seprom_shift(s, prog, NULL, sizeof(prog));
        return;
    case QV_SEPROM_ONE_BYTE:
    case QV_SEPROM_WRITE_DISABLE:
        if (off != 0) {
            qemu_log_mask(LOG_GUEST_ERROR, "qv-ati: a one-byte seprom word "
                          "starts at offset 0 only\n");
            return;
        }
        seprom_send1(s, seprom_instruction(s, s->mode == QV_SEPROM_ONE_BYTE ?
                                              SPI_WREN : SPI_WRDI));
        return;
    case QV_SEPROM_WRITE_STATUS:
        if (off != 0) {
            qemu_log_mask(LOG_GUEST_ERROR, "qv-ati: a seprom status write "
                          "starts at offset 0 only\n");
            return;
        }
        status[0] = seprom_instruction(s, SPI_WRSR);
        seprom_shift(s, status, NULL, sizeof(status));
        return;
    case QV_SEPROM_PAGE_WRITE:
        if (s->page_fill == 0) {
            s->page_addr = off;
        } else if (off != s->page_addr + s->page_fill) {
            qemu_log_mask(LOG_GUEST_ERROR, "qv-ati: a seprom page byte out "
                          "of sequence\n");
        }
        if (s->page_fill < QV_SEPROM_PAGE_MAX) {
            s->page[s->page_fill++] = val;
        }
        if (s->page_fill == s->page_len ||
            s->page_fill == QV_SEPROM_PAGE_MAX) {
            seprom_send_page(s);
        }
        return;
    default:
        /* The answer was taken when the word was armed. */
        return;
    }
}
