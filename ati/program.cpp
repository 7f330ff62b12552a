// The program command (-p, -u, -pm) for boards with parallel flash; boards
// with serial flash go to the serial program command.
#include <cstdlib>
#include <cstring>

#include "ati/aticmd.h"
#include "ati/ati.h"
#include "ati/progress.h"
#include "hw/flash_write.h"
#include "hw/hw.h"

namespace {

constexpr uint32_t BUFSZ = 0x30000;

// The digit text of a part number's version: its first 7 characters and
// every '-' read as '0'. An empty part number gives "0000000".
void version_text(const char* part, char* out)
{
    std::memcpy(out, part, 14);
    out[13] = 0;
    for (int i = 0; i < 7; ++i)
        out[i] = '0';
    for (int i = 7; out[i]; ++i)
        if (out[i] == '-')
            out[i] = '0';
}

long version_number(const char* digits)
{
    long v = 0;
    for (const char* p = digits; *p >= '0' && *p <= '9'; ++p)
        v = v * 10 + (*p - '0');
    return v;
}

void write_log(const char* text)
{
    FILE* f = std::fopen("error.log", "w");
    if (!f)
        return;
    std::fputs(text, f);
    std::fclose(f);
}

// Clears the ROM control bit and closes the access.
void closing(uint8_t bn, uint8_t dn)
{
    hw::Window reg;
    access_windows(&reg, nullptr);
    if (reg) {
        rom_control_close(reg, chip_is_pcie(bn, dn), ROM_CNTL_PCIE_WRITTEN);
    }
    SetupAccess(0, 0, nullptr, nullptr, nullptr, 0);
}

const ROMINFO* rom_record(uint16_t id)
{
    for (int i = 0; i < nrom; ++i)
        if (rominfo[i].id == id)
            return &rominfo[i];
    return nullptr;
}

struct Buffers {
    uint8_t* buf = nullptr;
    uint8_t* databuf = nullptr;
    uint8_t* rombuf = nullptr;
    ~Buffers()
    {
        std::free(buf);
        std::free(databuf);
        std::free(rombuf);
    }
};

} // namespace

int ComLnProgram(char* num, char* fn, char* /*rb*/, int mac)
{
    std::fflush(stdout);
    const char* usage = mac == 1 ? "Format : quorvel -pm <filename> [r]\n" : "Format : quorvel -p <filename> [r]\n";
    if (!fn) {
        std::printf("%s", usage);
        return 1;
    }
    const int anum = AdapterNumber(num);
    if (anum < 0) {
        std::printf("%s", usage);
        return 1;
    }
    FindAdapter();
    if (anum >= na) {
        const char* given = nullptr;
        const int digits = AdapterDigits(num, &given);
        std::printf("Adapter %.*s not found.\n", digits, given);
        return 1;
    }
    const uint8_t bn = bus[anum];
    const uint8_t dn = dev[anum];
    const uint16_t idx = asictype[anum];
    ASICINFO* info = &asicinfo[idx];
    dprintf("bn:%x dn:%x idx:%x anum:%d nasic:%d\n", bn, dn, idx, anum, na);

    if (CheckParSer(bn, dn) == 0) {
        std::printf("Serial ROM\n");
        return ComSFProgram(anum, fn, mac);
    }
    std::printf("Parallel ROM\n");

    Buffers b;
    b.buf = static_cast<uint8_t*>(std::malloc(BUFSZ));
    b.databuf = static_cast<uint8_t*>(std::malloc(BUFSZ));
    b.rombuf = static_cast<uint8_t*>(std::malloc(BUFSZ));
    if (!b.buf || !b.databuf || !b.rombuf) {
        std::printf("Memory allocation error\n");
        return 1;
    }
    uint8_t* buf = b.buf;

    if (find_active_device(bn, dn) == 1 && na > 1 && !force) {
        std::printf("Boot card! Cannot be flashed.\n");
        std::printf("Use '-f' to force flashing.\n");
        return 1;
    }

    hw::Window reg, rom;
    if (const char* err = SetupAccess(bn, dn, info, &reg, &rom, 1)) {
        std::printf("%s.\n", err);
        return 3;
    }

    // The board's part number and version.
    char rzBiosPartNum[14] = {}, romBiosPartNum[14] = {};
    char szBiosPartNum[14] = {}, fileBiosPartNum[14] = {};
    char romBiosVer[14] = {}, fileBiosVer[14] = {};
    char errmsg1[256] = {};
    uint32_t len = rom.rb(2) * 512u;
    for (uint32_t i = 0; i < len; ++i)
        b.rombuf[i] = rom.rb(i);
    PartNumSearch(std::span<const uint8_t>(b.rombuf, len), rzBiosPartNum);
    if (std::strstr(rzBiosPartNum, "113-"))
        std::printf("ROM BiosP/N  = %s\n", rzBiosPartNum);
    std::memcpy(romBiosPartNum, rzBiosPartNum, sizeof romBiosPartNum);
    rzBiosPartNum[7] = 0;
    version_text(romBiosPartNum, romBiosVer);
    const long lromBiosVer = version_number(romBiosVer);
    dprintf("%s %ld\n", romBiosVer, lromBiosVer);
    std::free(b.rombuf);
    b.rombuf = nullptr;

    // Load the file.
    FILE* fp = std::fopen(fn, "rb");
    if (!fp) {
        closing(bn, dn);
        std::snprintf(errmsg1, sizeof errmsg1, "\"%s\" File open error.\n", fn);
        std::printf("%s\n", errmsg1);
        write_log(errmsg1);
        return 1;
    }
    cardno_adapter = anum;
    GetFileInfo(&lPtr, &iSize, &cCardNo, fp);
    cardno_adapter = 0;

    // The card-number check replaced the access with its own (or closed it
    // on a serial board 0). Writes must go through an access to this
    // adapter only: take the open one if it is ours, else open ours again.
    if (!access_is(bn, dn)) {
        SetupAccess(0, 0, nullptr, nullptr, nullptr, 0);
        if (const char* err = SetupAccess(bn, dn, info, &reg, &rom, 1)) {
            std::fclose(fp);
            std::printf("%s.\n", err);
            return 3;
        }
    }
    access_windows(&reg, &rom);

    if (cCardNo == 1) {
        std::fclose(fp);
        std::printf("\nThe VGA BIOS file does not match with VGA card!\n");
        closing(bn, dn);
        return 1;
    }

    const uint32_t want = iSize > 0 ? (static_cast<uint32_t>(iSize) < BUFSZ ? static_cast<uint32_t>(iSize) : BUFSZ) : 0;
    len = 0;
    if (std::fseek(fp, static_cast<long>(lPtr), SEEK_SET) == 0)
        len = static_cast<uint32_t>(std::fread(buf, 1, want, fp));
    std::fclose(fp);
    // Whatever the file did not supply reads as erased flash, so the image
    // check and the padding see defined bytes.
    std::memset(buf + len, 0xFF, BUFSZ - len);
    if (len == 0) {
        closing(bn, dn);
        std::printf("File read error.\n");
        return 1;
    }
    std::memcpy(b.databuf, buf, len);
    PCIpointer = static_cast<uint16_t>(buf[0x18] | buf[0x19] << 8);
    if (PCIpointer == 0) {
        closing(bn, dn);
        std::printf("File read error.\n");
        return 1;
    }
    std::printf("   BIOS DeviceID = 0x%04X \n   ASIC DeviceID = 0x%04X\n",
                buf[PCIpointer + 6] | buf[PCIpointer + 7] << 8, device_id);

    // Does the file belong to the board?
    PartNumSearch(std::span<const uint8_t>(b.databuf, len), szBiosPartNum);
    std::memcpy(fileBiosPartNum, szBiosPartNum, sizeof fileBiosPartNum);
    szBiosPartNum[7] = 0;
    if (std::strstr(fileBiosPartNum, "113-"))
        std::printf("   File BiosP/N = %s\n", fileBiosPartNum);
    if (std::strcmp(rzBiosPartNum, szBiosPartNum) != 0 && !force) {
        closing(bn, dn);
        std::snprintf(errmsg1, sizeof errmsg1, "Error: BIOS P/N doesn't match.\n");
        std::printf("\n%s", errmsg1);
        std::printf("Use '-f' to force flashing.\n");
        write_log(errmsg1);
        return 1;
    }
    version_text(fileBiosPartNum, fileBiosVer);
    const long lfileBiosVer = version_number(fileBiosVer);
    dprintf("%s %ld\n", fileBiosVer, lfileBiosVer);
    if (lfileBiosVer < lromBiosVer && !force) {
        closing(bn, dn);
        std::snprintf(errmsg1, sizeof errmsg1, "Error: BIOS '%s' is older than BIOS '%s'.\n",
                      fileBiosPartNum, romBiosPartNum);
        std::printf("\n%s", errmsg1);
        std::printf("Use '-f' to force flashing.\n");
        write_log(errmsg1);
        return 1;
    }
    if (mac == 0) {
        const int retcode = RomFileCheck(std::span<const uint8_t>(buf, BUFSZ));
        if (retcode != 0) {
            std::snprintf(errmsg1, sizeof errmsg1, "%s",
                          retcode == 3   ? "Length in ROM header = 0 in rom file\n"
                          : retcode == 4 ? "Rom file data checksum error.\n"
                                         : "55AA not found in rom file.\n");
            closing(bn, dn);
            std::printf("%s\n", errmsg1);
            write_log(errmsg1);
            return 1;
        }
    }

    // The flash part.
    RomWriteEnable(reg, info);
    RomRemap(0);
    rom_control_open(reg, chip_is_pcie(bn, dn));

    const uint32_t romid = reg_rom_code(reg);
    read_hwchipid(bn, dn);
    dprintf("%X, (major: %X, minor: %X), prvid = %02X\n", chip_type, chip_version, chip_minor,
            chip_privateid & 0xFF);

    if (board_is_inverted(chip_type, chip_privateid, romid)) {
        std::printf("R200 Parallel ROM: TVO/DVO inverted.\n");
        std::printf("Use '-pi' option to write inverted BIOS image.\n");
        closing(bn, dn);
        return 1;
    }

    const uint16_t id = rom_identify(rom, false);
    uint32_t romsize = RomSize(id);
    const bool hdcp = chip_is_hdcp(chip_type);

    if (mac == 1 && hdcp && rom_code_is_parallel(romid)) {
        if (len > 0x10000 && !force) {
            std::printf("File too large, can't write to HDCP area!\n");
            closing(bn, dn);
            return 1;
        }
        romsize = 0xFC00;
        len = 0xFC00;
    } else if (mac == 1) {
        // At most the 128 KB window, and never more than the part holds:
        // an image beyond the part would alias over its own start after
        // the chip erase.
        if (romsize > 0x20000)
            romsize = 0x20000;
    } else if (hdcp) {
        if (len > 0xFC00 && !force) {
            std::printf("File too large, can't write to HDCP area!\n");
            closing(bn, dn);
            return 1;
        }
        romsize = 0xFC00;
    } else if (romsize > 0x10000) {
        romsize = 0x10000;
    }

    int programmed = 0;
    uint32_t nw = 0, lock = 0, cmp = 0;
    int retcode = 0;
    if (len <= romsize) {
        std::memset(buf + len, 0xFF, romsize - len);
        const std::span<const uint8_t> image(buf, BUFSZ);
        if (RomCompare(rom, image, romsize) == romsize) {
            programmed = 1;
        } else {
            hw::FlashWriteGuard writing;
            // A byte-wise part is chip-erased first, which would wipe the
            // HDCP area above romsize: carry that area through the erase by
            // programming it back with the image.
            uint32_t plen = romsize;
            const ROMINFO* part = rom_record(id);
            if (hdcp && part && part->segsize == 0 && part->size > romsize && part->size <= BUFSZ) {
                for (uint32_t i = romsize; i < part->size; ++i)
                    buf[i] = rom.rb(i);
                plen = part->size;
            }
            nw = RomProgram(rom, image, plen, id, mac, 0);
            if (nw == plen)
                nw = romsize;
            dprintf("nw:%x len:%x size:%x\n", nw, len, romsize);
            if (prog_code(nw) == 0) {
                hw::delay(300);
                lock = RomChecklock(rom, len);
                hw::delay(300);
                RomWriteDisable(reg, info);
                {
                    ProgressLine verifying("Verifying", 0);
                    cmp = RomCompare(rom, image, romsize);
                }
                if (mac == 0)
                    retcode = RomFileCheck(rom);
            }
        }
    }
    RomWriteDisable(reg, info);
    closing(bn, dn);

    if (romsize == 0) {
        std::printf("Flash type unknown.1\n");
        return 1;
    }
    const char* name = RomType(id);
    std::printf("Flash type = %04X, %s\n", id, name ? name : "unknown");
    if (len > romsize) {
        std::printf("File too large.\n");
        return 1;
    }
    if (programmed) {
        std::printf("Rom already programmed.\n");
        return 0;
    }
    if (prog_code(nw) != 0) {
        std::printf("Write Error %02X: %d of %d bytes written\n", prog_code(nw), prog_count(nw), romsize);
        return 1;
    }
    if (hdcp)
        std::printf("%d of %d bytes written (top 1k HDCP ROM area skipped)\n", nw, romsize);
    else
        std::printf("%d of %d bytes written\n", nw, romsize);
    if (lock == 0) {
        std::printf("Flash ROM is unlocked.\n");
        return 1;
    }
    std::printf("Flash ROM is locked.\n");
    if (mac == 0 && !force) {
        if (retcode != 0) {
            std::printf("Flash ROM checksum error.\n");
            return 1;
        }
        std::printf("Flash ROM checksum OK.\n");
    }
    if (cmp != romsize) {
        std::printf("Verify Error: %d of %d bytes verified\n", cmp, romsize);
        return 1;
    }
    std::printf("%d of %d bytes verified.\n", cmp, romsize);
    return 0;
}
