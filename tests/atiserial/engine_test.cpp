// The serial engine's operations in process, against one simulated ATI
// card whose part can be made to misreport its status register: the write
// disables' retry loop, the lock check putting back a part that took its
// trial write (and saying so when that fails), and the program command on
// a board whose type code names no serial part.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "ati/aticmd.h"
#include "ati/ati.h"
#include "ati/sf.h"
#include "hw/hw.h"
#include "image/builder.h"
#include "platform/sim/machine.h"
#include "platform/sim/machine_loader.h"
#include "platform/sim/sim_platform.h"
#include "tests/support/run_sim.h"

namespace {

// The simulator's platform with a part that lies in its status answers:
// `or_bits` are ORed into every answer to instruction 0x05 (0x0C: block
// protection shown that guards nothing), and the next `wel_reads` status
// answers show the write-enable latch set (bit 1 with instruction 0x05,
// bit 4 in the interface's own layout). With `res_answer` set, the answer
// to instruction 0xAB reads those two bytes at window offsets 3 and 4.
class StatusLiar : public sim::SimPlatform {
public:
    explicit StatusLiar(sim::Machine& m) : sim::SimPlatform(m, -1, stdout) {}

    void window_write(uint32_t window, uint32_t addr, uint32_t value, int width) override
    {
        if (reg_base != 0 && addr == reg_base + SEPROM_CNTL1 && width == 4) {
            cntl1_ = value;
            wren_words += value == SF_INSTR && static_cast<uint8_t>(cntl2_ >> 16) == SFI_WREN;
            wrsr_words += value == SF_WRSR;
        }
        if (reg_base != 0 && addr == reg_base + SEPROM_CNTL2 && width == 4)
            cntl2_ = value;
        sim::SimPlatform::window_write(window, addr, value, width);
    }
    uint32_t window_read(uint32_t window, uint32_t addr, int width) override
    {
        uint32_t v = sim::SimPlatform::window_read(window, addr, width);
        if (rom_base == 0 || cntl1_ != SF_STATUS)
            return v;
        uint8_t instr = static_cast<uint8_t>(cntl2_ >> 16);
        if (instr == SFI_RES && res_answer && (addr == rom_base + 3 || addr == rom_base + 4))
            return addr == rom_base + 3 ? res_answer->first : res_answer->second;
        if (addr != rom_base)
            return v;
        if (instr == SFI_RDSR) {
            v |= or_bits;
            if (wel_reads > 0) {
                --wel_reads;
                v |= 0x02;
            }
        } else if (instr == 0 && wel_reads > 0) {
            --wel_reads;
            v |= 0x10;
        }
        return v;
    }

    uint32_t reg_base = 0, rom_base = 0;
    uint8_t or_bits = 0;
    long wel_reads = 0;
    std::optional<std::pair<uint8_t, uint8_t>> res_answer;
    // Command words the program armed: write enable by instruction byte,
    // and status-register writes.
    int wren_words = 0, wrsr_words = 0;

private:
    uint32_t cntl1_ = 0, cntl2_ = 0;
};

std::vector<uint8_t> sample_image(uint32_t size = 0x10000)
{
    image::ImageSpec s;
    s.device = 0x4150;
    std::vector<uint8_t> v = image::build_image(s);
    v.resize(size, 0xFF);
    return v;
}

// One serial ATI card at 01:00, the adapter list and the one ASIC record
// pointing at it, and the program's hardware seam on the liar.
class Bench {
public:
    Bench(int rom_type, const char* part, const std::vector<uint8_t>& content,
          const std::string& part_faults = "", const std::string& card_faults = "",
          bool is_protected = false, const std::string& card_keys = "")
    {
        dir_ = make_temp_dir();
        write_file_bytes(dir_ + "/card.rom", std::string(content.begin(), content.end()));
        std::string toml = "[[card]]\nslot = \"01:00\"\nvendor = 0x1002\ndevice = 0x4150\n" + card_keys;
        if (!card_faults.empty())
            toml += "faults = { " + card_faults + " }\n";
        toml += "[card.ati]\nrom_type = " + std::to_string(rom_type) +
                "\n[card.flash]\npart = \"" + part + "\"\ncontent = \"card.rom\"\nprotected = " + (is_protected ? "true" : "false") + "\n";
        if (!part_faults.empty())
            toml += "faults = { " + part_faults + " }\n";
        sim::MachineSpec sheet;
        std::string err;
        ok = sim::load_machine_text(toml, "bench.toml", dir_, &sheet, &err) && machine.boot(sheet, &err);
        EXPECT_TRUE(ok) << err;
        platform = std::make_unique<StatusLiar>(machine);
        hw::set_platform(platform.get());

        info = ASICINFO{};
        // The record of the flash kind the type code names, as FindAdapter wants it.
        std::snprintf(info.ref, sizeof info.ref, rom_code_parallel_kind(rom_type) ? "asic" : "asic_sf");
        info.id = 0x4150;
        info.idmask = 0xFFFF;
        std::snprintf(info.desc, sizeof info.desc, "RADEON9600_SF");
        info.flreg = 0xFFFF;
        run.asicinfo[0] = info;
        run.nasic = 1;
        run.na = 1;
        run.bus[0] = 1;
        run.dev[0] = 0;
        run.asictype[0] = 0;

        // Learn where the two windows sit, then close again.
        if (ok && !open()) {
            platform->reg_base = reg.phys;
            platform->rom_base = rom.phys;
            CloseAccess(run);
        }
    }
    ~Bench()
    {
        CloseAccess(run);
        hw::set_platform(nullptr);
        std::string cmd = "rm -rf '" + dir_ + "'";
        (void)!std::system(cmd.c_str());
    }
    const char* open() { return SetupAccess(run, 1, 0, &run.asicinfo[0], &reg, &rom, 1); }
    const std::vector<uint8_t>& part() { return machine.card(0).flash()->content(); }
    std::string dir() const { return dir_; }

    // The ATI run the operations work on, its one adapter listed.
    std::unique_ptr<AtiRun> run_ = new_ati_run();
    AtiRun& run = *run_;
    bool ok = false;
    sim::Machine machine;
    std::unique_ptr<StatusLiar> platform;
    ASICINFO info{};
    hw::Window reg, rom;

private:
    std::string dir_;
};

TEST(SerialWriteDisable, RepeatsWhileTheLatchShowsAndGivesUpAfterOneSecond)
{
    struct Row {
        const char* name;
        SFDisableFn fn;
        long wel_reads;   // status answers that still show write enabled
        const char* want;
        bool over_a_second;
    };
    const Row rows[] = {
        {"st_latch_once", SFWriteDisableST, 1, nullptr, false},
        {"atmel_latch_once", SFWriteDisableATMEL, 1, nullptr, false},
        {"issi_latch_once", SFWriteDisableISSI, 1, nullptr, false},
        {"sst_latch_once", SFWriteDisableSST, 1, nullptr, false},
        {"st_latch_stays", SFWriteDisableST, 1L << 40, "READ_STATUS 2 not responding", true},
        {"issi_latch_stays", SFWriteDisableISSI, 1L << 40, "READ_STATUS 2 not responding", true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Bench b(6, "M25P05", sample_image());
        ASSERT_EQ(b.open(), nullptr);
        uint32_t saved2 = b.reg.rd(SEPROM_CNTL2);
        b.platform->wel_reads = r.wel_reads;
        long start = hw::clock();
        const char* got = r.fn(b.reg, b.rom);
        long spent = hw::clock() - start;
        if (r.want) {
            ASSERT_NE(got, nullptr);
            EXPECT_STREQ(got, r.want);
        } else {
            EXPECT_EQ(got, nullptr) << got;
            EXPECT_EQ(b.reg.rd(SEPROM_CNTL1) & ~SEPROM_BUSY, SF_READ_MODE);
        }
        EXPECT_EQ(spent > SF_LIMIT_1S, r.over_a_second) << spent;
        EXPECT_LE(spent, SF_LIMIT_1S + 10);  // the one second and the round that passed it
        EXPECT_EQ(b.reg.rd(SEPROM_CNTL2), saved2);
    }
}

TEST(SerialWriteDisable, StuckInterfaceTimesOutAfterTheCommand)
{
    for (SFDisableFn fn : {SFWriteDisableATMEL, SFWriteDisableISSI}) {
        Bench b(6, "M25P05", sample_image(), "", "interface_stuck = true");
        ASSERT_EQ(b.open(), nullptr);
        uint32_t saved2 = b.reg.rd(SEPROM_CNTL2);
        const char* got = fn(b.reg, b.rom);
        ASSERT_NE(got, nullptr);
        EXPECT_STREQ(got, "timeout : not idle after write disable");
        EXPECT_EQ(b.reg.rd(SEPROM_CNTL2), saved2);
    }
}

// A part that shows every block protected but guards nothing takes the
// trial write of the lock check: the listing must put the content back
// with the write driver of the part's kind and show the part unlocked;
// when the putting back fails, one line says so.
TEST(SerialLockCheck, PartThatTookTheTrialWriteGetsItsContentBack)
{
    struct Row {
        const char* name;
        int rom_type;
        const char* part;
        uint32_t size;
        std::string faults;
        std::string line;  // printed before the row
        const char* row;   // the listing's row from the flash type column on
        bool restored;
        std::string card_keys = "";
    };
    const Row rows[] = {
        {"st_kind", 6, "M25P05", 0x10000, "", "", "ST M25P05        -    no  0x10000\n", true},
        {"atmel_kind", 9, "AT25F512", 0x10000, "", "", "AT25F512         -    no  0x10000\n", true},
        {"pmc_kind_128k", 15, "PM25LV010", 0x20000, "", "", "Pm25LV010        -    no  0x20000\n", true},
        {"st_restore_write_error", 6, "M25P05", 0x10000, "weak_bits = [0x10]",
         "Error: flash not restored after lock test: write error at 16\n",
         "ST M25P05        -    no  0x10000\n", false},
        {"pmc_restore_not_erased", 10, "PM25LV512", 0x10000, "erase_leaves = [0x20]",
         "Error: flash not restored after lock test: data not erased\n",
         "Pm25LV512        -    no  0x10000\n", false},
        {"sst_protection_stays", 7, "SST25VF512", 0x10000, "",
         "Error: flash not restored after lock test: error: cannot disable block protection\n",
         "SST 25VF512      -    no  0x10000\n", false},
        // Behind a 64 KB ROM BAR the copy could not hold a 128 KB part's
        // upper half: the trial write is not made; a 64 KB part still is.
        {"pmc_128k_behind_64k_rom_bar", 15, "PM25LV010", 0x20000, "", "",
         "Pm25LV010        -    no  0x20000\n", true, "rom_bar = 0x10000\n"},
        {"st_behind_64k_rom_bar", 6, "M25P05", 0x10000, "", "", "ST M25P05        -    no  0x10000\n",
         true, "rom_bar = 0x10000\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<uint8_t> old = sample_image(r.size);
        // Bytes of their own above 64 KB: a part put back from a copy
        // that missed them shows it.
        for (uint32_t i = 0x10000; i < r.size; ++i)
            old[i] = static_cast<uint8_t>(i * 7 + 1);
        Bench b(r.rom_type, r.part, old, r.faults, "", false, r.card_keys);
        b.platform->or_bits = 0x0C;
        testing::internal::CaptureStdout();
        int active = ComLnInfo(b.run);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, std::string("adapter bn dn dID       asic       flash  ID    flash type   remap lock romsize\n"
                                   "======= == == ==== =============== ===== ==== ============== ===== ==== =======\n") +
                           r.line + "   0*   01 00 4150 RADEON9600_SF     -    -   " + r.row +
                           "\nNote: * - Active/boot-up device.\n");
        EXPECT_EQ(active, 0);
        EXPECT_EQ(b.part() == old, r.restored);
        EXPECT_FALSE(access_open(b.run));
    }
}

// Without the misreport the same parts are either refused the trial write
// (all blocks protected: locked, nothing written) or not tried at all.
TEST(SerialLockCheck, HonestPartsAreNeverWritten)
{
    for (bool is_protected : {true, false}) {
        SCOPED_TRACE(is_protected);
        const std::vector<uint8_t> old = sample_image();
        Bench b(6, "M25P05", old, "", "", is_protected);
        testing::internal::CaptureStdout();
        int locked = SFRomCheckLock(b.run, 1, 0, 0, hw::Window{});
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(locked, is_protected ? 1 : 0);
        EXPECT_TRUE(b.part() == old);
    }
}

// Write enables and status writes the drivers send, as the part answers.
TEST(SerialDrivers, WriteEnableAndProtectionSteps)
{
    struct Row {
        const char* name;
        const char* part;
        bool is_protected;
        uint8_t or_bits;
        SFWriteFn fn;
        const char* want;
        int wren, wrsr;
        bool written;
    };
    const Row rows[] = {
        // The latch clears after every page: a write enable before each.
        {"st_latch_clears", "M25P05", false, 0x00, SFWriteST, nullptr, 1 + 512, 0, true},
        // A part that still shows the latch gets none after the erase's.
        {"st_latch_shows", "M25P05", false, 0x02, SFWriteST, nullptr, 1, 0, true},
        {"sst_open_no_status_write", "SST25VF512", false, 0x00, SFWriteSST, nullptr, 1 + 65536, 0, true},
        {"sst_protected_one_status_write", "SST25VF512", true, 0x00, SFWriteSST, nullptr, 1 + 65536, 1, true},
        {"sst_protection_stays", "SST25VF512", true, 0x0C, SFWriteSST,
         "error: cannot disable block protection", 0, 1, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::vector<uint8_t> old = sample_image();
        Bench b(6, r.part, old, "", "", r.is_protected);
        ASSERT_EQ(b.open(), nullptr);
        std::vector<uint8_t> img = old;
        for (size_t i = 0x400; i < 0x800; ++i)
            img[i] = static_cast<uint8_t>(i * 3);
        b.platform->or_bits = r.or_bits;
        const char* got = r.fn(b.reg, b.rom, img, 0x10000);
        if (r.want) {
            ASSERT_NE(got, nullptr);
            EXPECT_STREQ(got, r.want);
        } else {
            EXPECT_EQ(got, nullptr) << got;
        }
        EXPECT_EQ(b.platform->wren_words, r.wren);
        EXPECT_EQ(b.platform->wrsr_words, r.wrsr);
        EXPECT_TRUE(b.part() == (r.written ? img : old));
    }
}

// ComSFProgram on its own, called for a board whose type code names no
// serial part and whose part does not change it: nothing is written and
// the result 3 asks the front end to try again.
TEST(SerialProgramCommand, TypeCodeOfNoSerialPartIsNotDetected)
{
    for (int code : {0, 2, 4}) {
        SCOPED_TRACE(code);
        const std::vector<uint8_t> old = sample_image();
        Bench b(code, "M25P05", old);
        std::vector<uint8_t> img = sample_image();
        img[0x100] ^= 0xFF;  // differs from the flash
        std::string path = b.dir() + "/new.rom";
        write_file_bytes(path, std::string(img.begin(), img.end()));
        testing::internal::CaptureStdout();
        int result = ComSFProgram(b.run, 0, path.data(), 0);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, 3);
        EXPECT_EQ(out, "BIOS DeviceID = 0x4150 \nASIC DeviceID = 0x4150\nSerial flash not detected\n");
        EXPECT_TRUE(b.part() == old);
        EXPECT_FALSE(access_open(b.run));
    }
}

// Codes 8 and 14 name "Parallel" but reach ComSFProgram only when a caller
// hands them over: the ISSI driver writes them.
TEST(SerialProgramCommand, ParallelNamedCodesUseTheIssiDriver)
{
    for (int code : {8, 14}) {
        SCOPED_TRACE(code);
        // A part with 256-byte pages (the ISSI kind's) whose answer names no
        // row of the identification, so the code stays.
        Bench b(code, "PM25LV020", std::vector<uint8_t>(0x40000, 0xFF));
        b.platform->res_answer = std::make_pair(uint8_t{0x5E}, uint8_t{0x01});
        const std::vector<uint8_t> img = sample_image();
        std::string path = b.dir() + "/new.rom";
        write_file_bytes(path, std::string(img.begin(), img.end()));
        testing::internal::CaptureStdout();
        int result = ComSFProgram(b.run, 0, path.data(), 0);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, "BIOS DeviceID = 0x4150 \nASIC DeviceID = 0x4150\nFlash type = Parallel\n"
                       "65536 of 65536 bytes verified.\n");
        EXPECT_EQ(result, 0);
        std::vector<uint8_t> want = img;
        want.resize(0x40000, 0xFF);
        EXPECT_TRUE(b.part() == want);
        EXPECT_EQ(b.platform->wren_words, 0);  // the interface's own write enable only
    }
}

// The answer to 0xAB refines the register's code: 0x00 makes it 12 (the ST
// driver), 0xBF with a device other than 0x48 keeps it.
TEST(SerialProgramCommand, IdentificationAnswerChoosesTheDriver)
{
    struct Row {
        const char* name;
        int rom_type;
        std::pair<uint8_t, uint8_t> answer;
        const char* tail;
        int result;
    };
    const Row rows[] = {
        {"zero_answer_gives_st", 7, {0x00, 0x00}, "Flash type = ST M25P05\n65536 of 65536 bytes verified.\n", 0},
        {"bf_other_keeps_code", 6, {0xBF, 0x42}, "Flash type = ST M25P05\n65536 of 65536 bytes verified.\n", 0},
        // Kept as 7: the SST driver, whose chip-erase instruction 0x60 the
        // ST part does not know.
        {"bf_other_keeps_sst", 7, {0xBF, 0x42}, "Flash type = SST 25VF512\nError: data not erased\n", 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::vector<uint8_t> old = sample_image();
        Bench b(r.rom_type, "M25P05", old);
        b.platform->res_answer = r.answer;
        std::vector<uint8_t> img = sample_image();
        for (size_t i = 0x200; i < 0x300; ++i)
            img[i] = static_cast<uint8_t>(i);
        std::string path = b.dir() + "/new.rom";
        write_file_bytes(path, std::string(img.begin(), img.end()));
        testing::internal::CaptureStdout();
        int result = ComSFProgram(b.run, 0, path.data(), 0);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, std::string("BIOS DeviceID = 0x4150 \nASIC DeviceID = 0x4150\n") + r.tail);
        EXPECT_EQ(result, r.result);
        EXPECT_TRUE(b.part() == (r.result == 0 ? img : old));
    }
}

} // namespace
