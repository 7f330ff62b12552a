// Discovery of the NVIDIA chip: the device table, the PCI BIOS helpers and
// the mapping of the chip's register window.
#pragma once

#include <array>
#include <cstddef>

#include "hw/card_scan.h"
#include "nv/nvdefs.h"

struct TX_PCIDEVINFO {
    unsigned int vendID;
    unsigned int devID;
    int OK;        // 1: searched for and listed
    char name[32]; // NUL-terminated when shorter; 32 characters fill it
};

constexpr size_t NV_DEVICE_ROWS = 405;
extern const std::array<TX_PCIDEVINFO, NV_DEVICE_ROWS> device;

// Which instance of a device ID the search returns (0 first, 1 second).
extern int nIndex;

constexpr DWORD NV_WINDOW_SIZE = 0x2000000;

TX_NVBOOL mapNV(WORD* nvchip_type, short int* device_index);
// Maps card k (nIndex = k) as the driver does, for a front door that works
// on one card by its slot: its PCI bus and device. False when it cannot be
// mapped.
bool map_nv_card(int k, WORD* nvchip_type, uint8_t* bus, uint8_t* device);
// The card (0 or 1, of the scan's DualVGA count) at bus:device, left
// mapped; -1 when none is.
int find_nv_card(const CardScan& scan, uint8_t bus, uint8_t device, WORD* nvchip_type);
short get_pci_busDeviceNo(unsigned int PCI_vend, unsigned int PCI_dev, WORD* bus_dev, WORD* nvchip_type);
int PCI_read_config_reg(short int busDeviceNo, int reg);
void PCI_write_config_word(short int busDeviceNo, int reg, int value);
void display_PCI_device_info(short int device_index);
