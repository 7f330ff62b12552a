// SPDX-License-Identifier: GPL-2.0
/*
 * For the real-kernel tests only: QEMU's display cards have no capability
 * list, and quorvel's card scan takes only a display controller with an
 * AGP or PCI Express capability, so without this module it would take
 * none of QEMU's ATI cards and no road of the program could run in the
 * guest.
 *
 * Loaded with the chosen functions, it wraps the read accessor of their
 * bus (pci_bus_set_ops) so that configuration reads of those functions
 * alone show a capability list: status bit 4 set, the capability pointer
 * (0x34) at 0x58, and at 0x58 an AGP capability (cap=agp) or a PCI Express
 * endpoint capability (cap=pcie), as real cards of either kind carry it.
 * Every other byte, every other function and every write pass through to
 * the bus's own accessors, and unloading puts those back.
 *
 *   insmod qv_capability.ko functions=0000:00:03.0,0000:00:04.0 cap=pcie
 */
#include <linux/module.h>
#include <linux/pci.h>

#define QV_MAX_FUNCTIONS 4
#define QV_CAP_AT 0x58

static char *functions[QV_MAX_FUNCTIONS];
static int nfunctions;
module_param_array(functions, charp, &nfunctions, 0444);
MODULE_PARM_DESC(functions, "PCI functions (DDDD:BB:DD.F) that show the capability");
static char *cap = "agp";
module_param(cap, charp, 0444);
MODULE_PARM_DESC(cap, "agp or pcie");

/* The bytes shown from 0x58; the rest of the space reads as the device has it. */
static const u8 agp_cap[12] = {
	0x02, 0x00, 0x20, 0x00,		/* AGP, last in the list, version 2.0 */
	0x07, 0x02, 0x00, 0x1f,		/* status: 1x/2x/4x, sideband, 32 requests */
	0x00, 0x00, 0x00, 0x00,		/* command: AGP off */
};
static const u8 pcie_cap[0x3c] = {
	0x10, 0x00, 0x02, 0x00,		/* PCI Express, last, version 2, endpoint */
	0x00, 0x80, 0x00, 0x00,		/* device capabilities: role-based errors */
	0x10, 0x28, 0x00, 0x00,		/* device control: 128-byte payload, 512-byte reads */
	0x01, 0x0d, 0x00, 0x00,		/* link capabilities: 2.5 GT/s, x16, L0s and L1 */
	0x00, 0x00, 0x01, 0x11,		/* link status: 2.5 GT/s, x16, common clock */
};

struct shown {
	u8 bus;
	unsigned int devfn;
};
static struct shown shown[QV_MAX_FUNCTIONS];
static int nshown;
static struct pci_bus *wrapped;
static struct pci_ops *own_ops;
static struct pci_ops ops;
static const u8 *cap_bytes;
static int cap_len;

static bool is_shown(struct pci_bus *bus, unsigned int devfn)
{
	int i;

	for (i = 0; i < nshown; ++i)
		if (shown[i].bus == bus->number && shown[i].devfn == devfn)
			return true;
	return false;
}

/* The byte at offset off as shown, given the byte the device gave. */
static u8 shown_byte(int off, u8 real)
{
	if (off == PCI_STATUS)
		return real | PCI_STATUS_CAP_LIST;
	if (off == PCI_CAPABILITY_LIST)
		return QV_CAP_AT;
	if (off >= QV_CAP_AT && off < QV_CAP_AT + cap_len)
		return cap_bytes[off - QV_CAP_AT];
	return real;
}

static int read_shown(struct pci_bus *bus, unsigned int devfn, int where, int size, u32 *val)
{
	int rc = own_ops->read(bus, devfn, where, size, val);
	u32 v = 0;
	int i;

	if (rc != PCIBIOS_SUCCESSFUL || !is_shown(bus, devfn))
		return rc;
	for (i = size - 1; i >= 0; --i)
		v = v << 8 | shown_byte(where + i, (*val >> (8 * i)) & 0xff);
	*val = v;
	return rc;
}

static int __init qv_capability_init(void)
{
	int i;

	if (!strcmp(cap, "agp")) {
		cap_bytes = agp_cap;
		cap_len = sizeof(agp_cap);
	} else if (!strcmp(cap, "pcie")) {
		cap_bytes = pcie_cap;
		cap_len = sizeof(pcie_cap);
	} else {
		pr_err("qv_capability: cap=%s: agp or pcie\n", cap);
		return -EINVAL;
	}
	if (nfunctions == 0) {
		pr_err("qv_capability: no functions given\n");
		return -EINVAL;
	}
	for (i = 0; i < nfunctions; ++i) {
		unsigned int domain, bus, dev, fn;
		struct pci_dev *pdev;

		if (sscanf(functions[i], "%x:%x:%x.%x", &domain, &bus, &dev, &fn) != 4) {
			pr_err("qv_capability: %s is no DDDD:BB:DD.F\n", functions[i]);
			return -EINVAL;
		}
		pdev = pci_get_domain_bus_and_slot(domain, bus, PCI_DEVFN(dev, fn));
		if (!pdev) {
			pr_err("qv_capability: no function %s\n", functions[i]);
			return -ENODEV;
		}
		/* One bus is wrapped: the functions must share it. */
		if (wrapped && pdev->bus != wrapped) {
			pci_dev_put(pdev);
			pr_err("qv_capability: %s is on another bus\n", functions[i]);
			return -EINVAL;
		}
		wrapped = pdev->bus;
		shown[nshown].bus = pdev->bus->number;
		shown[nshown].devfn = pdev->devfn;
		++nshown;
		pci_dev_put(pdev);
	}
	ops = *wrapped->ops;
	ops.read = read_shown;
	own_ops = pci_bus_set_ops(wrapped, &ops);
	pr_info("qv_capability: %d function(s) show a%s capability at 0x%x\n", nshown,
		cap_bytes == agp_cap ? "n AGP" : " PCI Express", QV_CAP_AT);
	return 0;
}

static void __exit qv_capability_exit(void)
{
	pci_bus_set_ops(wrapped, own_ops);
}

module_init(qv_capability_init);
module_exit(qv_capability_exit);
MODULE_DESCRIPTION("Shows a capability list on chosen PCI functions (quorvel's real-kernel tests)");
MODULE_LICENSE("GPL");
