/*
 * The bus link capability of the quorvel test cards.
 *
 * Copyright (c) the quorvel authors
 *
 * SPDX-License-Identifier: GPL-2.0-or-later
 */

#include "qemu/osdep.h"
#include "qapi/error.h"
#include "qv-link.h"

#define QV_AGP_CAP_SIZE     12
#define QV_AGP_VERSION_3_0  0x30
#define QV_AGP_STATUS       0x1f000a0b  /* 4x/8x, side band, fast writes */
#define QV_AGP_COMMAND_RW   0x00000f1f  /* rate and enable */
#define QV_PCIE_CAP_SIZE    0x14
#define QV_PCIE_V1_ENDPOINT 0x0001

/* A NULL link yields false, so an unset property counts as AGP. */
bool qv_link_is_pcie(const char *link)
{
    return link && strcmp(link, "pcie") == 0;
}

/* Rejects an unknown link name before config space is touched; on false, errp holds the reason and
   realize must stop. */
bool qv_link_add_capability(PCIDevice *pdev, const char *link, Error **errp)
{
    uint8_t *c = pdev->config + QV_LINK_CAP_OFFSET;

    if (link && strcmp(link, "agp") != 0 && !qv_link_is_pcie(link)) {
        error_setg(errp, "link=%s: agp or pcie", link);
        return false;
    }
    if (qv_link_is_pcie(link)) {
        if (pci_add_capability(pdev, PCI_CAP_ID_EXP, QV_LINK_CAP_OFFSET,
                               QV_PCIE_CAP_SIZE, errp) < 0) {
            return false;
        }
        /* Version 1 sits in bits 0-3; device type 0 in bits 4-7 means endpoint. */
        pci_set_word(c + PCI_EXP_FLAGS, QV_PCIE_V1_ENDPOINT);
        return true;
    }
    if (pci_add_capability(pdev, PCI_CAP_ID_AGP, QV_LINK_CAP_OFFSET,
                           QV_AGP_CAP_SIZE, errp) < 0) {
        return false;
    }
    /* Major version in the high nibble, minor in the low: 0x30 is 3.0. */
    c[2] = QV_AGP_VERSION_3_0;
    pci_set_long(c + 4, QV_AGP_STATUS);
    /* Must follow pci_add_capability, which makes the whole capability read-only; this reopens the
       command register at 0x58 + 8 = 0x60. */
    pci_set_long(pdev->wmask + QV_LINK_CAP_OFFSET + 8, QV_AGP_COMMAND_RW);
    return true;
}
