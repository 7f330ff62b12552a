// Discovery of the NVIDIA chip: the device table, the PCI BIOS helpers and
// the mapping of the chip's register window.
#pragma once

#include <array>
#include <cstddef>

#include "nv/run.h"

struct TX_PCIDEVINFO {
    unsigned int vendID;
    unsigned int devID;
    int OK;        // 1: searched for and listed
    char name[32]; // NUL-terminated when shorter; 32 characters fill it
};

constexpr size_t NV_DEVICE_ROWS = 405;
extern const std::array<TX_PCIDEVINFO, NV_DEVICE_ROWS> device;

constexpr DWORD NV_WINDOW_SIZE = 0x2000000;

// Finds the run's card (instance run.nIndex of the first device ID listed)
// and maps its register window into run.nv_base.
TX_NVBOOL mapNV(NvRun& run, WORD* nvchip_type, short int* device_index);
// Maps card k (nIndex = k) as the driver does, for a front door that works
// on one card by its slot: its PCI bus and device. False when it cannot be
// mapped.
bool map_nv_card(NvRun& run, int k, WORD* nvchip_type, uint8_t* bus, uint8_t* device);
// The card (0 or 1, of the scan's DualVGA count) at bus:device, left
// mapped; -1 when none is.
int find_nv_card(NvRun& run, uint8_t bus, uint8_t device, WORD* nvchip_type);
// Maps the register window of the chip whose BAR0 is bar0 into
// run.nv_base; false when it cannot be mapped.
bool map_nv_window(NvRun& run, uint32_t bar0);
// Opens the PROM window of the chip mapped in run.nv_base (bit 20 of
// register 0x200, written only when clear); returns the register as it was.
uint32_t open_prom_window(const NvRun& run);
// The strap bits: a serial EEPROM on the board or a parallel one
// (run.chip_flag), read on the card mapped now.
void read_chip_flag(NvRun& run);
// On a chip the scan named (host_clk_override_flag), the host clock is
// saved and overridden while the road works on it, then put back.
void override_host_clock(NvRun& run);
void restore_host_clock(NvRun& run);
short get_pci_busDeviceNo(const NvRun& run, unsigned int PCI_vend, unsigned int PCI_dev, WORD* bus_dev,
                          WORD* nvchip_type);
int PCI_read_config_reg(short int busDeviceNo, int reg);
void PCI_write_config_word(short int busDeviceNo, int reg, int value);
void display_PCI_device_info(short int device_index);
