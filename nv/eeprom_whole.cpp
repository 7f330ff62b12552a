// The whole EEPROM, every byte the part holds: read for a backup, and
// written back from one. The program command writes only the file's
// bytes, but its erase takes the whole part, so a backup must hold it all.
#include <cstdio>

#include "nv/eeprom.h"

bool read_whole_eeprom(NvRun& run, TX_EEPROM_ID flash_type, int nvchip_type, BYTE* data)
{
    const DWORD size = eeprom_size(flash_type);
    if (size == 0) {
        std::printf("ERROR: Supported EEPROM not found.\n");
        return false;
    }
    if (read_rom_to_buffer(run, flash_type, nvchip_type, data, 0, static_cast<int>(size)) != size) {
        std::printf("Error: accessing EEPROM\n");
        return false;
    }
    return true;
}

bool write_whole_eeprom(NvRun& run, TX_EEPROM_ID flash_type, int nvchip_type, BYTE* data, DWORD* verified)
{
    *verified = 0;
    const DWORD size = eeprom_size(flash_type);
    if (size == 0) {
        std::printf("ERROR: Supported EEPROM not found.\n");
        return false;
    }
    if (chip_erase(run, flash_type, nvchip_type, NVBOOL_False) != NVBOOL_True) {
        std::printf("\nEEPROM erase Failed.\n");
        return false;
    }
    const DWORD count = KesTrom_ProgramBuffer(run, flash_type, nvchip_type, data, 0, static_cast<int>(size));
    PromAccess prom(run, nvchip_type);
    if (!prom.open())
        return false;
    while (*verified < size && prom_rb(run, *verified) == data[*verified])
        ++*verified;
    prom.close();
    if (count != size) {
        std::printf("Error: Programming cycle had an error ... Aborting.\n");
        return false;
    }
    return true;
}
