// The program command (-p, -u, -pm) for boards with parallel flash; boards
// with serial flash go to the serial program command.
#include <cstdlib>
#include <cstring>
#include <optional>

#include "ati/aticmd.h"
#include "ati/ati.h"
#include "ati/progress.h"
#include "hw/flash_write.h"
#include "hw/hw.h"
#include "image/files.h"
#include "image/layout.h"

namespace {

constexpr uint32_t BUFSZ = 0x30000;

// The digit text a part number's version is read from (its first 7
// characters and every '-' read as '0'), for the debug lines. An empty
// part number gives "0000000".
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

// A log that cannot be written is skipped; a pipe of that name that nobody
// reads is one (its open would wait for a reader, deaf to stop signals).
void write_log(const char* text)
{
    image::NewFile f;
    if (!image::new_file_open("error.log", image::Special::in_place, &f))
        return;
    std::fputs(text, f.fp);
    image::new_file_commit(&f);
}

// Clears the ROM control bit and closes the access.
void closing(AtiRun& run, uint8_t bn, uint8_t dn)
{
    hw::Window reg;
    access_windows(run, &reg, nullptr);
    if (reg) {
        rom_control_close(reg, chip_is_pcie(bn, dn), ROM_CNTL_PCIE_WRITTEN);
    }
    CloseAccess(run);
}

const ROMINFO* rom_record(const AtiRun& run, uint16_t id)
{
    for (int i = 0; i < run.nrom; ++i)
        if (run.rominfo[i].id == id)
            return &run.rominfo[i];
    return nullptr;
}

// Closes the access when the command ends, whichever way it ends, or
// earlier with close().
struct ClosingGuard {
    AtiRun& run;
    uint8_t bn, dn;
    bool open = true;
    void close()
    {
        if (open)
            closing(run, bn, dn);
        open = false;
    }
    ~ClosingGuard() { close(); }
};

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

// One program command: the adapter, its access, the image.
struct Job {
    int anum = 0;
    int mac = 0;
    uint8_t bn = 0, dn = 0;
    ASICINFO* info = nullptr;
    hw::Window reg, rom;
    Buffers b;
    uint32_t len = 0;              // bytes of the image
    char rzBiosPartNum[14] = {};   // the board's part number, cut to its board part
    char romBiosPartNum[14] = {};  // the board's whole part number
    long lromBiosVer = 0;
};

// The usage text when the command line names no file or no adapter.
bool usage(char* num, char* fn, int mac, int* anum)
{
    *anum = AdapterNumber(num);
    if (fn && *anum >= 0)
        return false;
    std::printf("%s", mac == 1 ? "Format : quorvel -pm <filename> [r]\n" : "Format : quorvel -p <filename> [r]\n");
    return true;
}

bool allocate(Buffers& b)
{
    b.buf = static_cast<uint8_t*>(std::malloc(BUFSZ));
    b.databuf = static_cast<uint8_t*>(std::malloc(BUFSZ));
    b.rombuf = static_cast<uint8_t*>(std::malloc(BUFSZ));
    return b.buf && b.databuf && b.rombuf;
}

// Prints an error the command also leaves in error.log; status 1.
int logged_error(const char* lead, const char* text, bool force_hint)
{
    hw::rom_printf("%s%s", lead, text);  // may quote part numbers of the ROM and the file
    if (force_hint)
        std::printf("Use '-f' to force flashing.\n");
    write_log(text);
    return 1;
}

// The board's part number and version, from the image in its flash.
void board_identity(AtiRun& run, Job& r)
{
    r.len = r.rom.rb(2) * 512u;
    for (uint32_t i = 0; i < r.len; ++i)
        r.b.rombuf[i] = r.rom.rb(i);
    PartNumSearch(run, std::span<const uint8_t>(r.b.rombuf, r.len), r.rzBiosPartNum);
    if (std::strstr(r.rzBiosPartNum, "113-"))
        hw::rom_printf("ROM BiosP/N  = %s\n", r.rzBiosPartNum);
    std::memcpy(r.romBiosPartNum, r.rzBiosPartNum, sizeof r.romBiosPartNum);
    r.rzBiosPartNum[7] = 0;
    char romBiosVer[14] = {};
    version_text(r.romBiosPartNum, romBiosVer);
    r.lromBiosVer = image::part_number_version(r.romBiosPartNum);
    dprintf(run.options, "%s %ld\n", romBiosVer, r.lromBiosVer);
    std::free(r.b.rombuf);
    r.b.rombuf = nullptr;
}

// Loads the image of the file that fits the board into buf (the rest of
// buf reads erased). 0 on success, else the command's status.
int load_file(AtiRun& run, Job& r, const char* fn)
{
    FILE* fp = image::open_input(fn, image::ROM_FILE_MAX);
    if (!fp) {
        char errmsg1[256];
        std::snprintf(errmsg1, sizeof errmsg1, "\"%s\" File open error.\n", fn);
        std::printf("%s\n", errmsg1);
        write_log(errmsg1);
        return 1;
    }
    GetFileInfo(run, fp);

    // The card-number check took the run's access over and handed back its
    // own (or none, on a serial board run.cardno_adapter). Writes must go
    // through an access to this adapter only: take the open one if it is
    // ours, else open ours again.
    if (!access_is(run, r.bn, r.dn)) {
        CloseAccess(run);
        if (const char* err = SetupAccess(run, r.bn, r.dn, r.info, &r.reg, &r.rom, 1)) {
            std::fclose(fp);
            std::printf("%s.\n", err);
            return 3;
        }
    }
    access_windows(run, &r.reg, &r.rom);

    if (run.cCardNo == 1) {
        std::fclose(fp);
        std::printf("\nThe VGA BIOS file does not match with VGA card!\n");
        return 1;
    }

    uint8_t* buf = r.b.buf;
    const uint32_t want =
        run.iSize > 0 ? (static_cast<uint32_t>(run.iSize) < BUFSZ ? static_cast<uint32_t>(run.iSize) : BUFSZ) : 0;
    r.len = 0;
    if (std::fseek(fp, static_cast<long>(run.lPtr), SEEK_SET) == 0)
        r.len = static_cast<uint32_t>(std::fread(buf, 1, want, fp));
    std::fclose(fp);
    // Whatever the file did not supply reads as erased flash, so the image
    // check and the padding see defined bytes.
    std::memset(buf + r.len, 0xFF, BUFSZ - r.len);
    if (r.len == 0) {
        std::printf("File read error.\n");
        return 1;
    }
    std::memcpy(r.b.databuf, buf, r.len);
    run.PCIpointer = static_cast<uint16_t>(buf[0x18] | buf[0x19] << 8);
    if (run.PCIpointer == 0) {
        std::printf("File read error.\n");
        return 1;
    }
    std::printf("   BIOS DeviceID = 0x%04X \n   ASIC DeviceID = 0x%04X\n",
                buf[run.PCIpointer + 6] | buf[run.PCIpointer + 7] << 8, run.device_id);
    return 0;
}

// Does the file belong to the board, is it not older, is it a sound image?
// 0 when it may be written, else the command's status.
int check_file_against_board(AtiRun& run, const Job& r)
{
    char szBiosPartNum[14] = {}, fileBiosPartNum[14] = {}, fileBiosVer[14] = {};
    char errmsg1[256] = {};
    PartNumSearch(run, std::span<const uint8_t>(r.b.databuf, r.len), szBiosPartNum);
    std::memcpy(fileBiosPartNum, szBiosPartNum, sizeof fileBiosPartNum);
    szBiosPartNum[7] = 0;
    if (std::strstr(fileBiosPartNum, "113-"))
        hw::rom_printf("   File BiosP/N = %s\n", fileBiosPartNum);
    if (std::strcmp(r.rzBiosPartNum, szBiosPartNum) != 0 && !run.options.force)
        return logged_error("\n", "Error: BIOS P/N doesn't match.\n", true);
    version_text(fileBiosPartNum, fileBiosVer);
    const long lfileBiosVer = image::part_number_version(fileBiosPartNum);
    dprintf(run.options, "%s %ld\n", fileBiosVer, lfileBiosVer);
    if (lfileBiosVer < r.lromBiosVer && !run.options.force) {
        std::snprintf(errmsg1, sizeof errmsg1, "Error: BIOS '%s' is older than BIOS '%s'.\n",
                      fileBiosPartNum, r.romBiosPartNum);
        return logged_error("\n", errmsg1, true);
    }
    if (r.mac == 0) {
        const int retcode = RomFileCheck(std::span<const uint8_t>(r.b.buf, BUFSZ));
        if (retcode != 0) {
            std::snprintf(errmsg1, sizeof errmsg1, "%s",
                          retcode == 3   ? "Length in ROM header = 0 in rom file\n"
                          : retcode == 4 ? "Rom file data checksum error.\n"
                                         : "55AA not found in rom file.\n");
            std::printf("%s\n", errmsg1);
            write_log(errmsg1);
            return 1;
        }
    }
    return 0;
}

// Opens the part for writing and reads the ROM type code. 0, or the
// command's status for a board this command must not write.
int open_flash_part(AtiRun& run, const Job& r, uint32_t* romid)
{
    RomWriteEnable(r.reg, r.info);
    RomRemap(run, 0);
    rom_control_open(r.reg, chip_is_pcie(r.bn, r.dn));

    *romid = reg_rom_code(r.reg);
    read_hwchipid(run, r.bn, r.dn);
    dprintf(run.options, "%X, (major: %X, minor: %X), prvid = %02X\n", run.chip_type, run.chip_version,
            run.chip_minor, run.chip_privateid & 0xFF);

    if (board_is_inverted(run.chip_type, run.chip_privateid, *romid)) {
        std::printf("R200 Parallel ROM: TVO/DVO inverted.\n");
        std::printf("Use '-pi' option to write inverted BIOS image.\n");
        return 1;
    }
    return 0;
}

// How many bytes of the part the command writes: the part's size, within
// the window the command may write and below an HDCP board's top 1 KB.
// 0, or the command's status for an image too large for an HDCP board.
int choose_size(const AtiRun& run, Job& r, uint32_t romid, bool hdcp, uint32_t* romsize)
{
    if (r.mac == 1 && hdcp && rom_code_is_parallel(romid)) {
        if (r.len > 0x10000 && !run.options.force) {
            std::printf("File too large, can't write to HDCP area!\n");
            return 1;
        }
        *romsize = image::HDCP_LIMIT;
        r.len = image::HDCP_LIMIT;
    } else if (r.mac == 1) {
        // At most the 128 KB window, and never more than the part holds:
        // an image beyond the part would alias over its own start after
        // the chip erase.
        if (*romsize > 0x20000)
            *romsize = 0x20000;
    } else if (hdcp) {
        if (r.len > image::HDCP_LIMIT && !run.options.force) {
            std::printf("File too large, can't write to HDCP area!\n");
            return 1;
        }
        *romsize = image::HDCP_LIMIT;
    } else if (*romsize > 0x10000) {
        *romsize = 0x10000;
    }
    return 0;
}

struct Outcome {
    int programmed = 0;  // the part already held the image
    uint32_t nw = 0;     // programming result (prog_code, prog_count)
    uint32_t lock = 0;
    uint32_t cmp = 0;    // bytes verified
    int retcode = 0;     // the image check of the part afterwards
};

// Writes the image unless the part already holds it, then checks the
// lock, verifies and checks the image in the part. writing is taken at the
// first erase and left to the caller, so that a stop held meanwhile waits
// for the report too.
Outcome program_part(const AtiRun& run, Job& r, uint16_t id, bool hdcp, uint32_t romsize,
                     std::optional<hw::FlashWriteGuard>& writing)
{
    Outcome o;
    if (r.len > romsize)
        return o;
    uint8_t* buf = r.b.buf;
    std::memset(buf + r.len, 0xFF, romsize - r.len);
    const std::span<const uint8_t> image(buf, BUFSZ);
    if (RomCompare(r.rom, image, romsize) == romsize) {
        o.programmed = 1;
        return o;
    }
    writing.emplace();
    // What lies above romsize on an HDCP board (the HDCP area) is written
    // back as it reads now wherever the write reaches it: a byte-wise part
    // is chip-erased first, and behind permuted lines the area's bytes
    // share their pages with the image, so those pages carry them.
    uint32_t plen = romsize;
    const ROMINFO* part = rom_record(run, id);
    if (hdcp && part && part->size > romsize && part->size <= BUFSZ) {
        for (uint32_t i = romsize; i < part->size; ++i)
            buf[i] = r.rom.rb(i);
        if (part->segsize == 0)
            plen = part->size;
    }
    o.nw = RomProgram(run, r.rom, image, plen, id, r.mac, 0);
    // The count covers the carried bytes too: what was written of the image is romsize.
    if (hdcp && prog_code(o.nw) == 0 && o.nw >= romsize)
        o.nw = romsize;
    dprintf(run.options, "nw:%x len:%x size:%x\n", o.nw, r.len, romsize);
    if (prog_code(o.nw) == 0) {
        const auto ready = [&] { return RomReady(r.rom); };
        hw::settle(300, ready);
        o.lock = RomChecklock(run, r.rom, r.len);
        hw::settle(300, ready);
        RomWriteDisable(r.reg, r.info);
        {
            ProgressLine verifying("Verifying", 0);
            o.cmp = RomCompare(r.rom, image, romsize);
        }
        if (r.mac == 0)
            o.retcode = RomFileCheck(r.rom);
    }
    return o;
}

// The closing report; the command's status.
int report(const AtiRun& run, const Outcome& o, uint16_t id, bool hdcp, uint32_t romsize, uint32_t len, int mac)
{
    if (romsize == 0) {
        std::printf("Flash type unknown.1\n");
        return 1;
    }
    const char* name = RomType(run, id);
    std::printf("Flash type = %04X, %s\n", id, name ? name : "unknown");
    if (len > romsize) {
        std::printf("File too large.\n");
        return 1;
    }
    if (o.programmed) {
        std::printf("Rom already programmed.\n");
        return 0;
    }
    if (prog_code(o.nw) != 0) {
        std::printf("Write Error %02X: %d of %d bytes written\n", prog_code(o.nw), prog_count(o.nw), romsize);
        return 1;
    }
    if (hdcp)
        std::printf("%d of %d bytes written (top 1k HDCP ROM area skipped)\n", o.nw, romsize);
    else
        std::printf("%d of %d bytes written\n", o.nw, romsize);
    if (o.lock == 0) {
        std::printf("Flash ROM is unlocked.\n");
        return 1;
    }
    std::printf("Flash ROM is locked.\n");
    if (mac == 0 && !run.options.force) {
        if (o.retcode != 0) {
            std::printf("Flash ROM checksum error.\n");
            return 1;
        }
        std::printf("Flash ROM checksum OK.\n");
    }
    if (o.cmp != romsize) {
        std::printf("Verify Error: %d of %d bytes verified\n", o.cmp, romsize);
        return 1;
    }
    std::printf("%d of %d bytes verified.\n", o.cmp, romsize);
    return 0;
}

} // namespace

int ComLnProgram(AtiRun& run, char* num, char* fn, char* /*rb*/, int mac)
{
    std::fflush(stdout);
    Job r;
    r.mac = mac;
    if (usage(num, fn, mac, &r.anum))
        return 1;
    FindAdapter(run);
    if (r.anum >= run.na) {
        const char* given = nullptr;
        const int digits = AdapterDigits(num, &given);
        std::printf("Adapter %.*s not found.\n", digits, given);
        return 1;
    }
    r.bn = run.bus[r.anum];
    r.dn = run.dev[r.anum];
    const uint16_t idx = run.asictype[r.anum];
    r.info = &run.asicinfo[idx];
    dprintf(run.options, "bn:%x dn:%x idx:%x anum:%d nasic:%d\n", r.bn, r.dn, idx, r.anum, run.na);

    if (CheckParSer(run, r.bn, r.dn) == 0) {
        std::printf("Serial ROM\n");
        return ComSFProgram(run, r.anum, fn, mac);
    }
    // The file is checked against this adapter, not against adapter 0.
    run.cardno_adapter = r.anum;
    std::printf("Parallel ROM\n");

    if (!allocate(r.b)) {
        std::printf("Memory allocation error\n");
        return 1;
    }
    if (find_active_device(run, r.bn, r.dn) == 1 && run.na > 1 && !run.options.force) {
        std::printf("Boot card! Cannot be flashed.\n");
        std::printf("Use '-f' to force flashing.\n");
        return 1;
    }
    if (const char* err = SetupAccess(run, r.bn, r.dn, r.info, &r.reg, &r.rom, 1)) {
        std::printf("%s.\n", err);
        return 3;
    }
    ClosingGuard guard{run, r.bn, r.dn};

    board_identity(run, r);
    if (int status = load_file(run, r, fn))
        return status;
    if (int status = check_file_against_board(run, r))
        return status;
    uint32_t romid = 0;
    if (int status = open_flash_part(run, r, &romid))
        return status;

    const uint16_t id = rom_identify(run, r.rom, false);
    uint32_t romsize = RomSize(run, id);
    if (!part_fits_rom_window(romsize, r.rom)) {
        RomWriteDisable(r.reg, r.info);
        return 1;
    }
    const bool hdcp = chip_is_hdcp(run.chip_type);
    if (int status = choose_size(run, r, romid, hdcp, &romsize))
        return status;

    std::optional<hw::FlashWriteGuard> writing;
    const Outcome o = program_part(run, r, id, hdcp, romsize, writing);
    RomWriteDisable(r.reg, r.info);
    guard.close();
    return report(run, o, id, hdcp, romsize, r.len, mac);
}
