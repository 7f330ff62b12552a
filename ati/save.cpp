// The save command (-s): the adapter's ROM into a file, with its size and
// 16-bit checksum, never the HDCP area.
#include <cstdlib>

#include "ati/aticmd.h"
#include "ati/ati.h"
#include "hw/hw.h"

namespace {

constexpr uint32_t BUFSZ = 0x20000;

// The size argument in bytes: its decimal value taken as unsigned and
// limited to 128 KB, so a negative or huge value saves the whole window and
// a text that is no number saves nothing.
uint32_t size_from_kb(const char* kb)
{
    const long v = std::strtol(kb, nullptr, 10);
    const unsigned long u = static_cast<unsigned long>(v);
    return (u > 128 ? 128u : static_cast<uint32_t>(u)) * 1024u;
}

} // namespace

int ComLnSave(char* num, char* fn, char* kb)
{
    const int anum = AdapterNumber(num);
    if (!fn || anum < 0) {
        std::printf("Format : quorvel -s <filename> [kbytes]\n");
        return 1;
    }
    uint8_t* buf = static_cast<uint8_t*>(std::malloc(BUFSZ));
    if (!buf) {
        std::printf("Memory allocation error\n");
        return 1;
    }
    FindAdapter();
    if (anum >= na) {
        const char* given = nullptr;
        const int digits = AdapterDigits(num, &given);
        std::printf("Adapter %.*s not found.\n", digits, given);
        std::free(buf);
        return 1;
    }
    const uint8_t bn = bus[anum], dn = dev[anum];
    hw::Window reg, rom;
    if (const char* err = SetupAccess(bn, dn, &asicinfo[asictype[anum]], &reg, &rom, 2)) {
        std::printf("%s.\n", err);
        std::free(buf);
        return 1;
    }

    uint32_t len = kb ? size_from_kb(kb) : rom.rb(2) * 512u;

    const bool pcie = chip_is_pcie(bn, dn);
    rom_control_open(reg, pcie);

    const uint32_t romid = reg_rom_code(reg);
    read_hwchipid(bn, dn);
    dprintf("%X, (major: %X, minor: %X), prvid = %02X\n", chip_type, chip_version, chip_minor,
            chip_privateid & 0xFF);

    if (chip_is_hdcp(chip_type)) {
        if (rom_code_is_parallel(romid)) {
            if (len > 0xFC00)
                len = 0xFC00;
        } else {
            const uint32_t romsfsize = Get_RomSFSize(static_cast<uint16_t>(romid));
            if (romsfsize == 0x20000 && len > 0x1FC00)
                len = 0x1FC00;
            else if (romsfsize == 0x10000 && len > 0xFC00)
                len = 0xFC00;
        }
    }

    for (uint32_t i = 0; i < len; ++i)
        buf[i] = rom.rb(i);
    uint16_t sum = 0;
    for (uint32_t i = 0; i < len; ++i)
        sum = static_cast<uint16_t>(sum + rom.rb(i));

    std::printf("File '%s':\n", fn);
    std::printf("     Size = %d Bytes      Checksum = 0x%04X\n", len, sum);

    rom_control_close(reg, pcie, ROM_CNTL_PCIE_WRITTEN);
    SetupAccess(0, 0, nullptr, nullptr, nullptr, 0);

    FILE* f = std::fopen(fn, "wb");
    if (!f) {
        std::printf("\"%s\" File open error.\n", fn);
        std::free(buf);
        return 1;
    }
    const size_t written = std::fwrite(buf, 1, len, f);
    const bool closed = std::fclose(f) == 0;
    std::free(buf);
    if (written < len || !closed) {
        std::printf("File write error.\n");
        return 1;
    }
    return 0;
}
