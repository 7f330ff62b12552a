// The program command of serial-flash boards and the serial lock check.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "ati/ati.h"
#include "ati/aticmd.h"
#include "ati/sf.h"
#include "ati/progress.h"
#include "hw/flash_write.h"
#include "hw/hw.h"
#include "image/files.h"

namespace {

constexpr uint32_t HDCP_AREA = 1024;

inline void put_word(hw::Window reg, uint32_t word) { reg.wd(SEPROM_CNTL1, word); }
inline void put_cntl2(hw::Window reg, uint32_t v) { reg.wd(SEPROM_CNTL2, v); }

// The ROM control register, opened and closed (ati.h).
void rom_ctl_open(hw::Window reg, uint8_t bn, uint8_t dn) { rom_control_open(reg, chip_is_pcie(bn, dn)); }
void rom_ctl_close(hw::Window reg, uint8_t bn, uint8_t dn, uint32_t pcie_bit)
{
    rom_control_close(reg, chip_is_pcie(bn, dn), pcie_bit);
}

// Bytes from offset 0 on that the window and the buffer agree on.
uint32_t verified(hw::Window rom, const uint8_t* buf, uint32_t len)
{
    uint32_t n = 0;
    while (n < len && rom.rb(n) == buf[n])
        ++n;
    return n;
}

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

// The two lock-test kinds, by ROM type code.
bool lock_kind_atmel(uint32_t code)
{
    return code == ROM_CODE_ATMEL || code == ROM_CODE_ST || code == ROM_CODE_AT25F512 ||
           code == ROM_CODE_ST_11 || code == ROM_CODE_ST_12;
}

// Trial write of the complement: shared by both kinds.
struct LockKind {
    uint32_t page_word;
    uint32_t page;
    bool own_status;
    long ready_limit;
};

const char* check_lock(const LockKind& k, hw::Window reg, hw::Window rom,
                       std::span<const uint8_t> data, uint32_t len)
{
    if (len > data.size())
        len = static_cast<uint32_t>(data.size());
    uint32_t saved = reg.rd(SEPROM_CNTL2);
    uint8_t s;
    if (k.own_status) {
        s = sf_status_own(reg, rom);
        if (s & SEPROM_OWN_WRITE_ENABLED)
            return "part is write enabled";
    } else {
        s = sf_status(reg, rom, saved);
        put_cntl2(reg, saved);
        if (s & spi::SR_WEL)
            return "part is write enabled";
    }
    for (uint32_t off = 0; off < len; off += k.page) {
        put_word(reg, k.page_word);
        for (uint32_t i = 0; i < k.page; ++i) {
            uint32_t a = off + i;
            rom.wb(a, static_cast<uint8_t>(~(a < len ? data[a] : 0xFF)));
        }
        if (!sf_idle_wait(reg, SF_LIMIT_2S))
            return "interface not idle after trial write";
        bool ready = k.own_status ? sf_ready_wait_own(reg, rom, k.ready_limit)
                                  : sf_ready_wait(reg, rom, saved, k.ready_limit);
        if (!ready)
            return "part not ready after trial write";
        if (!k.own_status)
            put_cntl2(reg, saved);
        put_word(reg, SF_READ_MODE);
    }
    hw::settle(10, [&] { return sf_part_ready(reg, rom, saved, k.own_status); });
    // The caller compares the whole part with its copy next: fast waits
    // leave this pass to it.
    if (hw::fast_waits())
        return nullptr;
    for (uint32_t i = 0; i < len; ++i)
        if (rom.rb(i) != data[i])
            return "part took the trial write";
    return nullptr;
}

} // namespace

const char* SFCheckLockATMEL(hw::Window reg, hw::Window rom, std::span<const uint8_t> data,
                             uint32_t len)
{
    return check_lock({SF_PAGE128, 128, false, SF_LIMIT_600S}, reg, rom, data, len);
}

const char* SFCheckLockISSI(hw::Window reg, hw::Window rom, std::span<const uint8_t> data,
                            uint32_t len)
{
    return check_lock({SF_PAGE256, 256, true, SF_LIMIT_2S}, reg, rom, data, len);
}

namespace {

// The copy of a part that took the trial write goes back with the driver
// of its kind, and is checked.
void put_back_after_trial(hw::Window reg, hw::Window rom, uint8_t bn, uint8_t dn, uint32_t code,
                          std::span<const uint8_t> copy, uint32_t whole)
{
    SFDriver drv = sf_driver(code);
    rom_ctl_open(reg, bn, dn);
    const char* werr = drv.write(reg, rom, copy, whole);
    const char* derr = drv.disable(reg, rom);
    SFReadEnable(reg);
    rom_ctl_close(reg, bn, dn, ROM_CNTL_PCIE_WRITTEN);
    uint32_t n = verified(rom, copy.data(), whole);
    if (werr || derr)
        std::printf("Error: flash not restored after lock test: %s\n", werr ? werr : derr);
    else if (n != whole)
        std::printf("Error: flash not restored after lock test: %u of %u bytes verified\n", n, whole);
}

// The trial write can only be refused everywhere when every block is
// protected (both protection bits set). On a part with blocks left open it
// would wipe those blocks, and a part that keeps some blocks protected
// cannot be chip-erased to put them back: such a part is unlocked without
// trying.
bool all_blocks_protected(hw::Window reg, hw::Window rom)
{
    const uint32_t saved = reg.rd(SEPROM_CNTL2);
    const bool all = (sf_status(reg, rom, saved) & spi::SR_BP) == spi::SR_BP;
    reg.wd(SEPROM_CNTL2, saved);
    return all;
}

} // namespace

int SFRomCheckLock(AtiRun& run, uint8_t bn, uint8_t dn, uint16_t idx, hw::Window)
{
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[SF_BUF_SIZE]);
    if (!buf) {
        std::printf("Memory allocation error\n");
        return 1;
    }
    std::memset(buf.get(), 0xFF, SF_BUF_SIZE);
    std::span<const uint8_t> copy(buf.get(), SF_BUF_SIZE);

    hw::Window reg, rom;
    const char* err = SetupAccess(run, bn, dn, &run.asicinfo[idx], &reg, &rom, 1);
    if (err) {
        std::printf("%s.\n", err);
        return 0;
    }
    read_hwchipid(run, bn, dn);
    rom_ctl_open(reg, bn, dn);

    uint32_t code = reg_rom_code(reg);
    uint32_t size = Get_RomSFSize(static_cast<uint16_t>(code));
    bool hdcp = chip_is_hdcp(run.chip_type);
    uint32_t len = SF_BUF_SIZE;
    if (hdcp)
        len = (size == 0x20000 ? 0x20000 : 0x10000) - HDCP_AREA;

    const char* lockres = "not tested";
    const char* disres = nullptr;
    // The copy that puts a taken trial write back is read through the ROM
    // window: on a part larger than its card's ROM BAR decodes, the bytes
    // past the BAR would go back as all ones. Such a part is not tried.
    if (code > ROM_CODE_LAST_PARALLEL && size > rom.len)
        lockres = "part larger than its ROM BAR";
    else if (code > ROM_CODE_LAST_PARALLEL) {
        ProgressLine checking("Checking write protection", 0);
        // The whole part goes into the copy, HDCP area included: if the
        // trial write is taken, the copy is what we put back.
        uint32_t whole = hdcp ? len + HDCP_AREA : len;
        for (uint32_t i = 0; i < whole; ++i)
            buf[i] = rom.rb(i);
        hw::settle(10, [&] { return sf_interface_idle(reg); });
        if (chip_is_pcie(bn, dn))
            reg.wd(ROM_CNTL_PCIE, reg.rd(ROM_CNTL_PCIE) & ~ROM_CNTL_PCIE_WRITTEN);

        const bool all_protected = all_blocks_protected(reg, rom);
        // The trial write may take and the copy go back: no stop between.
        std::optional<hw::FlashWriteGuard> writing;
        if (all_protected)
            writing.emplace();
        if (!all_protected) {
            lockres = "not every block protected";
            disres = nullptr;
        } else if (lock_kind_atmel(code)) {
            lockres = SFCheckLockATMEL(reg, rom, copy, len);
            disres = SFWriteDisableATMEL(reg, rom);
        } else {
            lockres = SFCheckLockISSI(reg, rom, copy, len);
            disres = SFWriteDisableISSI(reg, rom);
        }
        SFReadEnable(reg);
        rom_ctl_close(reg, bn, dn, ROM_CNTL_PCIE_WRITTEN);

        // A part that took the trial write has lost its BIOS: put the copy
        // back with the driver of its kind and check it.
        if (all_protected && verified(rom, buf.get(), whole) != whole) {
            put_back_after_trial(reg, rom, bn, dn, code, copy, whole);
            if (!lockres)
                lockres = "part took the trial write";
        }
    }

    rom_ctl_close(reg, bn, dn, ROM_CNTL_PCIE_WRITTEN);
    CloseAccess(run);
    return (lockres == nullptr && disres == nullptr) ? 1 : 0;
}

namespace {

// The serial road's access: the ROM control register opened on the way in
// and closed (the after-write step) with the access on every way out, or
// earlier with close().
struct SerialAccess {
    AtiRun& run;
    uint8_t bn, dn;
    hw::Window reg, rom;
    bool open = false;
    void close(uint32_t pcie_bit)
    {
        if (open) {
            rom_ctl_close(reg, bn, dn, pcie_bit);
            CloseAccess(run);
        }
        open = false;
    }
    ~SerialAccess() { close(ROM_CNTL_PCIE_WRITTEN); }
};

// Loads the image of the open file that fits adapter run.cardno_adapter
// into buf (the rest reads erased), and closes the file. 0 on success,
// else the command's status.
int load_file(AtiRun& run, std::unique_ptr<FILE, FileCloser> fp, uint8_t* buf, uint32_t* len)
{
    std::memset(buf, 0xFF, SF_BUF_SIZE);

    GetFileInfo(run, fp.get());
    if (run.cCardNo == 1) {
        std::printf("\nThe VGA BIOS file does not match with VGA card!\n");
        return 1;
    }

    uint32_t want = run.iSize > 0 ? static_cast<uint32_t>(run.iSize) : 0;
    if (want > SF_BUF_SIZE)
        want = SF_BUF_SIZE;
    *len = 0;
    if (want > 0 && std::fseek(fp.get(), static_cast<long>(run.lPtr), SEEK_SET) == 0)
        *len = static_cast<uint32_t>(std::fread(buf, 1, want, fp.get()));
    fp.reset();
    if (*len == 0) {
        std::printf("Zero byte read\n");
        return 1;
    }

    run.PCIpointer = static_cast<uint16_t>(buf[0x18] | (buf[0x19] << 8));
    if (run.PCIpointer == 0) {
        std::printf("File read error.\n");
        return 1;
    }
    uint32_t p = run.PCIpointer + 6u;
    std::printf("BIOS DeviceID = 0x%04X \nASIC DeviceID = 0x%04X\n", buf[p] | (buf[p + 1] << 8),
                run.device_id);
    return 0;
}

// Opens this adapter's access and its ROM control register.
bool open_serial_access(SerialAccess& a, uint16_t idx)
{
    AtiRun& run = a.run;
    // The card-number check may have handed back an access open on a parallel board.
    CloseAccess(run);
    if (const char* err = SetupAccess(run, a.bn, a.dn, &run.asicinfo[idx], &a.reg, &a.rom, 1)) {
        std::printf("%s.\n", err);
        return false;
    }
    a.open = true;
    read_hwchipid(run, a.bn, a.dn);
    rom_ctl_open(a.reg, a.bn, a.dn);
    return true;
}

struct SerialOutcome {
    bool programmed = false;  // the part already held the image
    long not_blank = -1;      // a driver without erase: first byte it cannot write, or -1
    const char* drverr = nullptr;
    const char* diserr = nullptr;
    uint32_t cmp = 0;  // bytes verified
};

// A driver that does not erase programs onto what the part holds, and
// programming only clears bits: every byte of the pages it writes that is
// to change must read erased. The offset of the first that does not, or -1.
long first_unwritable(hw::Window rom, const uint8_t* buf, uint32_t fit)
{
    constexpr uint32_t ISSI_PAGE = 256;
    uint32_t end = (fit + ISSI_PAGE - 1) / ISSI_PAGE * ISSI_PAGE;
    if (end > SF_BUF_SIZE)
        end = SF_BUF_SIZE;
    for (uint32_t i = 0; i < end; ++i) {
        const uint8_t now = rom.rb(i);
        if (now != buf[i] && now != 0xFF)
            return static_cast<long>(i);
    }
    return -1;
}

// Writes the image unless the part already holds it, and verifies it.
// writing is taken before the first write and left to the caller, so that
// a stop held meanwhile waits for the report too.
SerialOutcome program_part(SerialAccess& a, uint32_t code, bool hdcp, uint32_t size, uint32_t fit,
                           uint8_t* buf, std::optional<hw::FlashWriteGuard>& writing)
{
    SerialOutcome o;
    o.programmed = verified(a.rom, buf, fit) == fit;
    if (o.programmed)
        return o;
    SFDriver drv = sf_driver(code);
    // From here the command is about to write this card: its backup is
    // kept even when the part then turns out to be one it cannot write.
    writing.emplace();
    if (!drv.erases) {
        o.not_blank = first_unwritable(a.rom, buf, fit);
        if (o.not_blank >= 0)
            return o;
    }
    rom_ctl_open(a.reg, a.bn, a.dn);
    std::printf("Flash type = %s\n", SRomType[code]);
    // A driver that erases the whole part would take the HDCP data with
    // it: write it back with the image.
    uint32_t wlen = fit;
    if (hdcp && drv.erases && size != 0) {
        for (uint32_t i = fit; i < size; ++i)
            buf[i] = a.rom.rb(i);
        wlen = size;
    }
    o.drverr = drv.write(a.reg, a.rom, std::span<const uint8_t>(buf, SF_BUF_SIZE), wlen);
    o.diserr = drv.disable(a.reg, a.rom);
    SFReadEnable(a.reg);
    rom_ctl_close(a.reg, a.bn, a.dn, ROM_CNTL_PCIE_WRITTEN);
    ProgressLine verifying("Verifying", 0);
    o.cmp = verified(a.rom, buf, fit);
    verifying.end();
    return o;
}

// The closing report; the command's status.
int report(const SerialOutcome& o, uint32_t code, bool hdcp, uint32_t fit)
{
    if (code <= ROM_CODE_LAST_PARALLEL) {
        std::printf("Serial flash not detected\n");
        return 3;
    }
    if (o.programmed) {
        std::printf("Flash type = %s\n", SRomType[code]);
        std::printf("Rom already programmed.\n");
        return 2;
    }
    if (o.not_blank >= 0) {
        // Writing would stop half-way and leave a broken BIOS.
        std::printf("Flash type = %s\n", SRomType[code]);
        std::printf("Error: flash not blank at %ld: this part is written without an erase\n", o.not_blank);
        return 1;
    }
    if (o.drverr) {
        std::printf("Error: %s\n", o.drverr);
        return 1;
    }
    if (o.diserr) {
        std::printf("Error: %s\n", o.diserr);
        return 1;
    }
    if (o.cmp != fit) {
        std::printf("Verify Error: %d of %d bytes verified\n", static_cast<int>(o.cmp),
                    static_cast<int>(fit));
        return 1;
    }
    if (hdcp)
        std::printf("%d of %d bytes verified (top 1k HDCP ROM area skipped)\n",
                    static_cast<int>(o.cmp), static_cast<int>(fit));
    else
        std::printf("%d of %d bytes verified.\n", static_cast<int>(o.cmp), static_cast<int>(fit));
    return 0;
}

} // namespace

int ComSFProgram(AtiRun& run, int anum, char* fn, int)
{
    std::fflush(stdout);
    if (anum < 0 || anum >= run.na || run.asictype[anum] >= run.nasic) {
        std::printf("Adapter %d not found.\n", anum);
        return 1;
    }
    SerialAccess a{run, run.bus[anum], run.dev[anum], {}, {}};
    const uint16_t idx = run.asictype[anum];
    // The file is checked against this adapter, not against adapter 0.
    run.cardno_adapter = anum;

    if (find_active_device(run, a.bn, a.dn) && run.na > 1 && !run.options.force) {
        std::printf("Boot card! Cannot be flashed.\n");
        std::printf("Use '-f' to force flashing.\n");
        return 1;
    }

    std::unique_ptr<FILE, FileCloser> fp(fn ? image::open_input(fn, image::ROM_FILE_MAX) : nullptr);
    if (!fp) {
        std::printf("\"%s\" File open error.\n", fn ? fn : "");
        return 1;
    }
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[SF_BUF_SIZE]);
    if (!buf) {
        std::printf("Memory allocation error\n");
        return 1;
    }
    uint32_t len = 0;
    if (int status = load_file(run, std::move(fp), buf.get(), &len))
        return status;

    if (!open_serial_access(a, idx))
        return 1;
    uint32_t code = reg_rom_code(a.reg);
    if (!sf_identify(a.reg, a.rom, &code))
        return 1;

    // How much of the part the image may take: the whole part, below an
    // HDCP board's top 1 KB.
    const bool hdcp = chip_is_hdcp(run.chip_type);
    const uint32_t size = Get_RomSFSize(static_cast<uint16_t>(code));
    if (!part_fits_rom_window(size, a.rom)) {
        a.close(ROM_CNTL_PCIE_OPEN);
        return 1;
    }
    uint32_t fit = len;
    if (size == 0x20000 || size == 0x10000)
        fit = hdcp ? size - HDCP_AREA : size;
    if (size != 0 && len > fit) {
        a.close(ROM_CNTL_PCIE_WRITTEN);
        // Writing part of an image and calling it verified helps no one.
        std::printf(hdcp ? "File too large, can't write to HDCP area!\n" : "File too large.\n");
        return 1;
    }

    SerialOutcome o;
    std::optional<hw::FlashWriteGuard> writing;
    if (code > ROM_CODE_LAST_PARALLEL)
        o = program_part(a, code, hdcp, size, fit, buf.get(), writing);
    a.close(ROM_CNTL_PCIE_OPEN);
    buf.reset();
    return report(o, code, hdcp, fit);
}
