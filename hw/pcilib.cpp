// PCI BIOS wrappers: index masks by width, all ones on failure.
#include "hw/hw.h"

namespace hw {

uint8_t PCI_rb(uint8_t bus_number, uint8_t device_number, uint8_t index)
{
    uint32_t v = 0;
    // A failed read looks the same as a register full of ones; callers cannot tell the two apart.
    if (!platform().pcibios_read(bus_number, device_number, index, 1, &v))
        return 0xFF;
    return static_cast<uint8_t>(v);
}

uint16_t PCI_rw(uint8_t bus_number, uint8_t device_number, uint8_t index)
{
    uint32_t v = 0;
    // Clearing bit 0 aligns the word: index 0x0F reads the word at 0x0E.
    if (!platform().pcibios_read(bus_number, device_number, index & 0xFE, 2, &v))
        return 0xFFFF;
    return static_cast<uint16_t>(v);
}

uint32_t PCI_rd(uint8_t bus_number, uint8_t device_number, uint8_t index)
{
    uint32_t v = 0;
    // Clearing bits 0 and 1 aligns the dword: index 0x13 reads the four bytes from 0x10.
    if (!platform().pcibios_read(bus_number, device_number, index & 0xFC, 4, &v))
        return 0xFFFFFFFF;
    return v;
}

void PCI_wb(uint8_t bus_number, uint8_t device_number, uint8_t index, uint8_t byte_write)
{
    platform().pcibios_write(bus_number, device_number, index, 1, byte_write);
}

void PCI_ww(uint8_t bus_number, uint8_t device_number, uint8_t index, uint16_t word_write)
{
    // The platform's result is dropped, so a caller that must know has to read back; the mask
    // matches PCI_rw, so both reach the same word.
    platform().pcibios_write(bus_number, device_number, index & 0xFE, 2, word_write);
}

void PCI_wd(uint8_t bus_number, uint8_t device_number, uint8_t index, uint32_t dword_write)
{
    platform().pcibios_write(bus_number, device_number, index & 0xFC, 4, dword_write);
}

bool PCI_find_device(uint16_t device_id, uint16_t vendor_id, uint16_t index, uint8_t* bus,
                     uint8_t* device_number)
{
    return platform().pcibios_find_device(device_id, vendor_id, index, bus, device_number);
}

} // namespace hw
