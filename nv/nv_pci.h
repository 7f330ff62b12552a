// Discovery of the NVIDIA chip: the device table, the PCI BIOS helpers and
// the mapping of the chip's register window.
#pragma once

#include <array>
#include <cstddef>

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
short get_pci_busDeviceNo(unsigned int PCI_vend, unsigned int PCI_dev, WORD* bus_dev, WORD* nvchip_type);
int PCI_read_config_reg(short int busDeviceNo, int reg);
void PCI_write_config_word(short int busDeviceNo, int reg, int value);
void display_PCI_device_info(short int device_index);
