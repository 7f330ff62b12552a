// The program command of serial-flash boards and the serial lock check.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "ati/ati.h"
#include "ati/aticmd.h"
#include "ati/sf.h"
#include "ati/progress.h"
#include "hw/flash_write.h"
#include "hw/hw.h"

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

void end_access() { SetupAccess(0, 0, nullptr, nullptr, nullptr, 0); }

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
        if (s & 0x10)
            return "part is write enabled";
    } else {
        s = sf_status(reg, rom, saved);
        put_cntl2(reg, saved);
        if (s & 0x02)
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
    hw::delay(10);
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

int SFRomCheckLock(uint8_t bn, uint8_t dn, uint16_t idx, hw::Window)
{
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[SF_BUF_SIZE]);
    if (!buf) {
        std::printf("Memory allocation error\n");
        return 1;
    }
    std::memset(buf.get(), 0xFF, SF_BUF_SIZE);
    std::span<const uint8_t> copy(buf.get(), SF_BUF_SIZE);

    hw::Window reg, rom;
    const char* err = SetupAccess(bn, dn, &asicinfo[idx], &reg, &rom, 1);
    if (err) {
        std::printf("%s.\n", err);
        return 0;
    }
    read_hwchipid(bn, dn);
    rom_ctl_open(reg, bn, dn);

    uint32_t code = reg_rom_code(reg);
    uint32_t size = Get_RomSFSize(static_cast<uint16_t>(code));
    bool hdcp = chip_is_hdcp(chip_type);
    uint32_t len = SF_BUF_SIZE;
    if (hdcp)
        len = (size == 0x20000 ? 0x20000 : 0x10000) - HDCP_AREA;

    const char* lockres = "not tested";
    const char* disres = nullptr;
    if (code > ROM_CODE_LAST_PARALLEL) {
        ProgressLine checking("Checking write protection", 0);
        // The whole part goes into the copy, HDCP area included: if the
        // trial write is taken, the copy is what we put back.
        uint32_t whole = hdcp ? len + HDCP_AREA : len;
        for (uint32_t i = 0; i < whole; ++i)
            buf[i] = rom.rb(i);
        hw::delay(10);
        if (chip_is_pcie(bn, dn))
            reg.wd(0x4C, reg.rd(0x4C) & ~0x04u);

        // The trial write can only be refused everywhere when every block
        // is protected (both protection bits set). On a part with blocks
        // left open it would wipe those blocks, and a part that keeps some
        // blocks protected cannot be chip-erased to put them back: such a
        // part is unlocked without trying.
        uint32_t saved = reg.rd(SEPROM_CNTL2);
        bool all_protected = (sf_status(reg, rom, saved) & spi::SR_BP) == spi::SR_BP;
        reg.wd(SEPROM_CNTL2, saved);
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
            SFDriver drv = sf_driver(code);
            rom_ctl_open(reg, bn, dn);
            const char* werr = drv.write(reg, rom, copy, whole);
            const char* derr = drv.disable(reg, rom);
            SFReadEnable(reg);
            rom_ctl_close(reg, bn, dn, ROM_CNTL_PCIE_WRITTEN);
            uint32_t n = verified(rom, buf.get(), whole);
            if (werr || derr)
                std::printf("Error: flash not restored after lock test: %s\n", werr ? werr : derr);
            else if (n != whole)
                std::printf("Error: flash not restored after lock test: %u of %u bytes verified\n",
                            n, whole);
            if (!lockres)
                lockres = "part took the trial write";
        }
    }

    rom_ctl_close(reg, bn, dn, ROM_CNTL_PCIE_WRITTEN);
    end_access();
    return (lockres == nullptr && disres == nullptr) ? 1 : 0;
}

int ComSFProgram(int anum, char* fn, int)
{
    std::fflush(stdout);
    if (anum < 0 || anum >= na || asictype[anum] >= nasic) {
        std::printf("Adapter %d not found.\n", anum);
        return 1;
    }
    uint8_t bn = bus[anum];
    uint8_t dn = dev[anum];
    uint16_t idx = asictype[anum];

    if (find_active_device(bn, dn) && na > 1 && !force) {
        std::printf("Boot card! Cannot be flashed.\n");
        std::printf("Use '-f' to force flashing.\n");
        return 1;
    }

    std::unique_ptr<FILE, FileCloser> fp(fn ? std::fopen(fn, "rb") : nullptr);
    if (!fp) {
        std::printf("\"%s\" File open error.\n", fn ? fn : "");
        return 1;
    }
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[SF_BUF_SIZE]);
    if (!buf) {
        std::printf("Memory allocation error\n");
        return 1;
    }
    std::memset(buf.get(), 0xFF, SF_BUF_SIZE);

    // The file is checked against this adapter, not against adapter 0.
    cardno_adapter = anum;
    GetFileInfo(&lPtr, &iSize, &cCardNo, fp.get());
    cardno_adapter = 0;
    if (cCardNo == 1) {
        std::printf("\nThe VGA BIOS file does not match with VGA card!\n");
        return 1;
    }

    uint32_t want = iSize > 0 ? static_cast<uint32_t>(iSize) : 0;
    if (want > SF_BUF_SIZE)
        want = SF_BUF_SIZE;
    uint32_t len = 0;
    if (want > 0 && std::fseek(fp.get(), static_cast<long>(lPtr), SEEK_SET) == 0)
        len = static_cast<uint32_t>(std::fread(buf.get(), 1, want, fp.get()));
    fp.reset();
    if (len == 0) {
        std::printf("Zero byte read\n");
        return 1;
    }

    PCIpointer = static_cast<uint16_t>(buf[0x18] | (buf[0x19] << 8));
    if (PCIpointer == 0) {
        std::printf("File read error.\n");
        return 1;
    }
    uint32_t p = PCIpointer + 6u;
    std::printf("BIOS DeviceID = 0x%04X \nASIC DeviceID = 0x%04X\n", buf[p] | (buf[p + 1] << 8),
                device_id);

    // The card-number check may have left an access open on a parallel board.
    if (access_open())
        end_access();
    hw::Window reg, rom;
    const char* err = SetupAccess(bn, dn, &asicinfo[idx], &reg, &rom, 1);
    if (err) {
        std::printf("%s.\n", err);
        return 1;
    }
    read_hwchipid(bn, dn);
    rom_ctl_open(reg, bn, dn);

    uint32_t code = reg_rom_code(reg);
    if (!sf_identify(reg, rom, &code)) {
        rom_ctl_close(reg, bn, dn, ROM_CNTL_PCIE_WRITTEN);
        end_access();
        return 1;
    }

    bool hdcp = chip_is_hdcp(chip_type);
    uint32_t size = Get_RomSFSize(static_cast<uint16_t>(code));
    uint32_t fit = len;
    if (size == 0x20000 || size == 0x10000)
        fit = hdcp ? size - HDCP_AREA : size;
    if (size != 0 && len > fit) {
        rom_ctl_close(reg, bn, dn, ROM_CNTL_PCIE_WRITTEN);
        end_access();
        // Writing part of an image and calling it verified helps no one.
        std::printf(hdcp ? "File too large, can't write to HDCP area!\n" : "File too large.\n");
        return 1;
    }

    bool programmed = false;
    const char* drverr = nullptr;
    const char* diserr = nullptr;
    uint32_t cmp = 0;
    if (code > ROM_CODE_LAST_PARALLEL) {
        programmed = verified(rom, buf.get(), fit) == fit;
        if (!programmed) {
            hw::FlashWriteGuard writing;
            rom_ctl_open(reg, bn, dn);
            std::printf("Flash type = %s\n", SRomType[code]);
            SFDriver drv = sf_driver(code);
            // A driver that erases the whole part would take the HDCP data
            // with it: write it back with the image.
            uint32_t wlen = fit;
            if (hdcp && drv.erases && size != 0) {
                for (uint32_t i = fit; i < size; ++i)
                    buf[i] = rom.rb(i);
                wlen = size;
            }
            drverr = drv.write(reg, rom, std::span<const uint8_t>(buf.get(), SF_BUF_SIZE), wlen);
            diserr = drv.disable(reg, rom);
            SFReadEnable(reg);
            rom_ctl_close(reg, bn, dn, ROM_CNTL_PCIE_WRITTEN);
            ProgressLine verifying("Verifying", 0);
            cmp = verified(rom, buf.get(), fit);
            verifying.end();
        }
    }

    rom_ctl_close(reg, bn, dn, ROM_CNTL_PCIE_OPEN);
    end_access();
    buf.reset();

    if (code <= ROM_CODE_LAST_PARALLEL) {
        std::printf("Serial flash not detected\n");
        return 3;
    }
    if (programmed) {
        std::printf("Flash type = %s\n", SRomType[code]);
        std::printf("Rom already programmed.\n");
        return 2;
    }
    if (drverr) {
        std::printf("Error: %s\n", drverr);
        return 1;
    }
    if (diserr) {
        std::printf("Error: %s\n", diserr);
        return 1;
    }
    if (cmp != fit) {
        std::printf("Verify Error: %d of %d bytes verified\n", static_cast<int>(cmp),
                    static_cast<int>(fit));
        return 1;
    }
    if (hdcp)
        std::printf("%d of %d bytes verified (top 1k HDCP ROM area skipped)\n",
                    static_cast<int>(cmp), static_cast<int>(fit));
    else
        std::printf("%d of %d bytes verified.\n", static_cast<int>(cmp), static_cast<int>(fit));
    return 0;
}
