// The save command (-s): the adapter's ROM into a file, with its size and
// 16-bit checksum, never the HDCP area. The file is kept only when it is
// complete.
#include <cstdlib>

#include "ati/aticmd.h"
#include "ati/ati.h"
#include "ati/sf.h"
#include "hw/hw.h"
#include "image/files.h"

namespace {

constexpr uint32_t BUFSZ = 0x20000;

// The size argument in bytes: a whole number of kilobytes from 1 to 128,
// in decimal digits only. 0 for anything else (0, -1, 200, "abc", "12k"):
// such a save would be empty, or another size than asked for.
uint32_t size_from_kb(const char* kb)
{
    uint32_t v = 0;
    for (const char* c = kb; *c; ++c) {
        if (*c < '0' || *c > '9' || v > 128)
            return 0;
        v = v * 10 + static_cast<uint32_t>(*c - '0');
    }
    return v >= 1 && v <= 128 ? v * 1024u : 0;
}

// Writes the saved bytes so that the name holds the old file (or none)
// until the whole new one is there. 0, or the command's result.
int write_save(const char* fn, const uint8_t* buf, uint32_t len)
{
    image::NewFile nf;
    if (!image::new_file_open(fn, image::Special::in_place, &nf)) {
        std::printf("\"%s\" File open error.\n", fn);
        return 1;
    }
    if (std::fwrite(buf, 1, len, nf.fp) < len) {
        image::new_file_abandon(&nf);
        std::printf("File write error.\n");
        return 1;
    }
    if (!image::new_file_commit(&nf)) {
        std::printf("File write error.\n");
        return 1;
    }
    return 0;
}

// Where an HDCP board's area starts: the part's top 1 KB, with the part
// sized as the program command sizes it (the flash kind the code counts
// as, and a serial part's own answer), so that no save ever holds it. A
// serial part of no known size keeps the lowest place the area can have.
uint32_t below_hdcp_area(hw::Window reg, hw::Window rom, uint32_t romid)
{
    constexpr uint32_t AREA = 1024;
    if (rom_code_parallel_kind(romid))
        return 0x10000 - AREA;
    uint32_t code = romid;
    const uint32_t size = sf_identify(reg, rom, &code) ? Get_RomSFSize(static_cast<uint16_t>(code)) : 0;
    return (size != 0 ? size : 0x10000) - AREA;
}

} // namespace

int ComLnSave(AtiRun& run, char* num, char* fn, char* kb)
{
    const int anum = AdapterNumber(num);
    const uint32_t asked = kb ? size_from_kb(kb) : 0;
    if (!fn || anum < 0 || (kb && asked == 0)) {
        std::printf("Format : quorvel -s <filename> [kbytes]\n");
        return 1;
    }
    uint8_t* buf = static_cast<uint8_t*>(std::malloc(BUFSZ));
    if (!buf) {
        std::printf("Memory allocation error\n");
        return 1;
    }
    FindAdapter(run);
    if (anum >= run.na) {
        const char* given = nullptr;
        const int digits = AdapterDigits(num, &given);
        std::printf("Adapter %.*s not found.\n", digits, given);
        std::free(buf);
        return 1;
    }
    const uint8_t bn = run.bus[anum], dn = run.dev[anum];
    hw::Window reg, rom;
    if (const char* err = SetupAccess(run, bn, dn, &run.asicinfo[run.asictype[anum]], &reg, &rom, 2)) {
        std::printf("%s.\n", err);
        std::free(buf);
        return 1;
    }
    AccessGuard access{run};

    uint32_t len = kb ? asked : rom.rb(2) * 512u;

    const bool pcie = chip_is_pcie(bn, dn);
    rom_control_open(reg, pcie);

    const uint32_t romid = reg_rom_code(reg);
    read_hwchipid(run, bn, dn);
    dprintf(run.options, "%X, (major: %X, minor: %X), prvid = %02X\n", run.chip_type, run.chip_version,
            run.chip_minor, run.chip_privateid & 0xFF);

    if (chip_is_hdcp(run.chip_type)) {
        const uint32_t below = below_hdcp_area(reg, rom, romid);
        if (len > below)
            len = below;
    }

    for (uint32_t i = 0; i < len; ++i)
        buf[i] = rom.rb(i);
    uint16_t sum = 0;
    for (uint32_t i = 0; i < len; ++i)
        sum = static_cast<uint16_t>(sum + rom.rb(i));

    std::printf("File '%s':\n", fn);
    std::printf("     Size = %d Bytes      Checksum = 0x%04X\n", len, sum);

    rom_control_close(reg, pcie, ROM_CNTL_PCIE_WRITTEN);
    access.close();

    const int result = write_save(fn, buf, len);
    std::free(buf);
    return result;
}
