/*
 * The bus link capability of the quorvel test cards: AGP or PCI Express
 * at 0x58, as the quorvel simulator's cards carry it, so the program sees
 * a graphics chip on its link.
 *
 * Copyright (c) the quorvel authors
 *
 * SPDX-License-Identifier: GPL-2.0-or-later
 */

#ifndef HW_QV_LINK_H
#define HW_QV_LINK_H

#include "hw/pci/pci.h"

#define QV_LINK_CAP_OFFSET 0x58

/* @link is "agp" (also when NULL) or "pcie". */
bool qv_link_add_capability(PCIDevice *pdev, const char *link, Error **errp);
bool qv_link_is_pcie(const char *link);

#endif
