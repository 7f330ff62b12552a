// The parallel-flash operations against one simulated ATI card, in
// process: the exact bus writes of the software-ID commands, the wiring
// fallback, the lock probe and what it leaves in the part, and the access
// opening and closing with its register lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "ati/ati.h"
#include "hw/hw.h"
#include "image/builder.h"
#include "platform/sim/machine.h"
#include "platform/sim/machine_loader.h"
#include "platform/sim/sim_platform.h"
#include "tests/support/run_sim.h"

namespace {

// One bus access the program made to a watched range.
struct Access {
    char kind;  // 'r' or 'w'
    uint32_t off;
    uint32_t value;  // written value; 0 for reads
    bool operator==(const Access&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Access& a)
{
    return os << a.kind << std::hex << " 0x" << a.off << " 0x" << a.value;
}

// The simulator's platform, recording the memory accesses to one range.
class Recorder : public sim::SimPlatform {
public:
    explicit Recorder(sim::Machine& m) : sim::SimPlatform(m, -1, stdout) {}
    void watch(uint32_t base, uint32_t len)
    {
        base_ = base;
        len_ = len;
        log.clear();
    }
    uint32_t window_read(uint32_t window, uint32_t addr, int width) override
    {
        // Unsigned subtraction checks both ends at once: an address one below base_ gives
        // 0xFFFFFFFF, which is not below len_. Until watch() is called len_ is 0 and nothing is
        // logged.
        if (addr - base_ < len_)
            log.push_back({'r', addr - base_, 0});
        return sim::SimPlatform::window_read(window, addr, width);
    }
    void window_write(uint32_t window, uint32_t addr, uint32_t value, int width) override
    {
        if (addr - base_ < len_)
            log.push_back({'w', addr - base_, value});
        sim::SimPlatform::window_write(window, addr, value, width);
    }
    std::vector<Access> log;

private:
    uint32_t base_ = 0, len_ = 0;
};

// The third ID is the first with its 16 bits complemented (~0xD4BF is 0x2B40), the answer of the
// same part on inverted lines. The Bench sets nrom to 3 by hand, so a row added here needs that
// count changed too.
const ROMINFO PARTS[] = {
    {0xD4BF, "SST39VF512", 0x10000, 0},
    {0x5DBF, "SST29EE512", 0x10000, 128},
    {0x2B40, "SST39VF512_INV", 0x10000, 0},
};

// One ATI card on the bench, the program's hardware seam pointing at it.
class Bench {
public:
    // `card` holds the [card.ati] and [card.flash] lines after the IDs.
    Bench(const std::string& card, const std::vector<uint8_t>& content = {})
    {
        dir_ = make_temp_dir();
        std::string toml = "[[card]]\nslot = \"01:00\"\nvendor = 0x1002\n" + card;
        if (!content.empty()) {
            write_file_bytes(dir_ + "/card.rom", std::string(content.begin(), content.end()));
            // Appended after `card`, so the key lands in whatever table `card` ends with:
            // [card.flash] has to come last.
            toml += "content = \"card.rom\"\n";
        }
        sim::MachineSpec sheet;
        std::string err;
        // A sheet that does not load is never booted. The check below is EXPECT because gtest's
        // ASSERT macros return and cannot stand in a constructor; a test goes on after it fails.
        ok = sim::load_machine_text(toml, "bench.toml", dir_, &sheet, &err) && machine.boot(sheet, &err);
        EXPECT_TRUE(ok) << err;
        platform = std::make_unique<Recorder>(machine);
        hw::set_platform(platform.get());
        std::copy(std::begin(PARTS), std::end(PARTS), run.rominfo);
        run.nrom = 3;
        // 0xFFFF asks for no flash presence test; a test that wants one sets flreg, flmask and
        // flval before open().
        info.flreg = 0xFFFF;
    }
    ~Bench()
    {
        // Closed here, while the platform and the machine still stand: run_ is declared first and
        // so destroyed last, when its own closing could no longer reach the card.
        CloseAccess(run);
        hw::set_platform(nullptr);
        std::string cmd = "rm -rf '" + dir_ + "'";
        (void)!std::system(cmd.c_str());
    }
    // Bus 1, devfn 0 is the slot "01:00" of the sheet. Null means the access is open, else it is
    // the text of the failure. Flag 1 runs the presence test info asks for; flag 2 leaves it out.
    const char* open(uint32_t flag = 1) { return SetupAccess(run, 1, 0x00, &info, &reg, &rom, flag); }
    uint32_t config(uint8_t off) { return machine.card(0).config().read(off, 4); }
    const std::vector<uint8_t>& part() { return machine.card(0).flash()->content(); }

    // The ATI run the operations work on.
    std::unique_ptr<AtiRun> run_ = new_ati_run();
    // Bound to *run_, so run_ has to stay declared above it: members are initialised in order of
    // declaration.
    AtiRun& run = *run_;
    bool ok = false;
    sim::Machine machine;
    std::unique_ptr<Recorder> platform;
    ASICINFO info{};
    hw::Window reg, rom;

private:
    std::string dir_;
};

const char* const AGP_SST39 =
    "device = 0x4E44\n[card.ati]\nrom_type = 8\n[card.flash]\npart = \"SST39VF512\"\n";

// The builder's default image. It has to fill a 64 KB part, since the tests compare it with the
// whole of one.
std::vector<uint8_t> sample_image()
{
    image::ImageSpec s;
    return image::build_image(s);
}

TEST(SoftwareId, PlainCommandCyclesAndReads)
{
    Bench b(AGP_SST39);
    ASSERT_EQ(b.open(), nullptr);
    RomRemap(b.run, 0);
    b.platform->watch(b.rom.phys, b.rom.len);
    EXPECT_EQ(RomID(b.run, b.rom), 0xD4BF);
    // 0x90 after the two unlock writes enters ID mode, where offset 0 reads BF and offset 1 reads
    // D4, joined as 0xD4BF; 0xF0 leaves it, so the part reads as data again.
    const std::vector<Access> want = {
        {'w', 0x5555, 0xAA}, {'w', 0x2AAA, 0x55}, {'w', 0x5555, 0x90}, {'r', 0, 0}, {'r', 1, 0},
        {'w', 0x5555, 0xAA}, {'w', 0x2AAA, 0x55}, {'w', 0x5555, 0xF0},
    };
    EXPECT_EQ(b.platform->log, want);
    // Started from the remapped tables and with remapped true, so the identification has to set
    // both back itself for the checks to pass.
    RomRemap(b.run, 1);
    bool remapped = true;
    EXPECT_EQ(rom_identify(b.run, b.rom, false, &remapped), 0xD4BF);
    EXPECT_FALSE(remapped);  // found through the plain tables, which stay in force
    EXPECT_EQ(b.run.ReMap, 0u);
}

TEST(SoftwareId, InvertedLinesCommandCyclesAndReads)
{
    Bench b("device = 0x514C\n[card.ati]\nrom_type = 8\n[card.flash]\npart = \"SST39VF512\"\n"
            "wiring = \"inverted\"\n");
    ASSERT_EQ(b.open(), nullptr);
    RomRemap(b.run, 0);
    b.platform->watch(b.rom.phys, b.rom.len);
    // The complemented manufacturer and device codes of BF D4.
    EXPECT_EQ(RomID_invert(b.run, b.rom), 0x2B40);
    // The plain cycles with address and data complemented in 16 and 8 bits: 0x5555 becomes 0xAAAA,
    // 0x2AAA becomes 0xD555, 0x90 becomes 0x6F, and the ID offsets 0 and 1 become 0xFFFF and
    // 0xFFFE.
    const std::vector<Access> want = {
        {'w', 0xAAAA, 0x55}, {'w', 0xD555, 0xAA}, {'w', 0xAAAA, 0x6F}, {'r', 0xFFFF, 0}, {'r', 0xFFFE, 0},
        {'w', 0xAAAA, 0x55}, {'w', 0xD555, 0xAA}, {'w', 0xAAAA, 0x0F},
    };
    EXPECT_EQ(b.platform->log, want);
}

TEST(SoftwareId, PermutedBoardIsFoundByTheFallback)
{
    Bench b("device = 0x4966\n[card.ati]\nrom_type = 4\n[card.flash]\npart = \"SST29EE512\"\n"
            "wiring = \"permuted\"\nprotected = true\n");
    ASSERT_EQ(b.open(), nullptr);
    RomRemap(b.run, 0);
    EXPECT_EQ(RomSize(b.run, RomID(b.run, b.rom)), 0u);  // the plain cycles do not reach the part
    EXPECT_EQ(rom_identify(b.run, b.rom, false), 0x5DBF);
    EXPECT_EQ(b.run.ReMap, 1u);
    // ReMap is already 1 from the call before, and the flag must still come out true.
    bool remapped = false;
    EXPECT_EQ(rom_identify(b.run, b.rom, false, &remapped), 0x5DBF);
    EXPECT_TRUE(remapped);
}

// Command groups in a recorded log: 0xAA at 0x5555, 0x55 at 0x2AAA, then
// the command byte at 0x5555 (plain tables).
int command_groups(const std::vector<Access>& log, uint8_t command)
{
    int n = 0;
    // Starts at 2 so that i - 1 and i - 2 exist; a shorter log counts 0. The three writes must be
    // neighbours: a read logged between them breaks the group.
    for (size_t i = 2; i < log.size(); ++i)
        if (log[i] == Access{'w', 0x5555, command} && log[i - 1] == Access{'w', 0x2AAA, 0x55} &&
            log[i - 2] == Access{'w', 0x5555, 0xAA})
            ++n;
    return n;
}

int writes(const std::vector<Access>& log)
{
    int n = 0;
    for (const Access& a : log)
        n += a.kind == 'w';
    return n;
}

TEST(SegProgram, OneGroupPerSectorBelowTheLength)
{
    const std::vector<uint8_t> old_image = sample_image();
    std::vector<uint8_t> new_image = old_image;
    // The first 0x200 bytes stay equal, yet the counts below include their four sectors: a sector
    // is written whether or not it differs.
    for (size_t i = 0x200; i < new_image.size(); ++i)
        new_image[i] = static_cast<uint8_t>(i * 13);
    for (const uint32_t len : {0x10000u, 0x8000u}) {
        SCOPED_TRACE(len);
        Bench b("device = 0x4150\n[card.ati]\nrom_type = 8\n[card.flash]\npart = \"SST29EE512\"\nprotected = true\n",
                old_image);
        ASSERT_EQ(b.open(), nullptr);
        RomRemap(b.run, 0);
        b.platform->watch(b.rom.phys, b.rom.len);
        EXPECT_EQ(SegProgram(b.run, b.rom, new_image, len, 0x10000, 128), len);
        const int sectors = static_cast<int>(len / 128);
        EXPECT_EQ(command_groups(b.platform->log, 0xA0), sectors);
        // Three unlock and command writes plus 128 data bytes a sector: 512 * 131 = 67072 writes
        // for 0x10000, 256 * 131 = 33536 for 0x8000. One stray write to the part would break the
        // sum.
        EXPECT_EQ(writes(b.platform->log), sectors * (3 + 128));
        std::vector<uint8_t> want(new_image.begin(), new_image.begin() + len);
        want.insert(want.end(), old_image.begin() + len, old_image.end());
        EXPECT_TRUE(b.part() == want);
    }
}

TEST(ByteProgram, EraseThenOnlyTheBytesThatDiffer)
{
    const std::vector<uint8_t> erased(0x10000, 0xFF);
    std::vector<uint8_t> two = erased;
    two[0x10] = 0x12;
    two[0x8000] = 0x34;
    struct Row {
        const char* part;
        uint16_t id;
        std::vector<uint8_t> data;
        int programs;   // unlock-and-A0 groups
        bool polled;    // the erase is followed by software-ID polls
    };
    const Row rows[] = {
        {"SST39VF512", 0xD4BF, erased, 0, true},  // equals the erased part: nothing written
        {"SST39VF512", 0xD4BF, two, 2, true},
        {"A290011", 0xA137, two, 2, false},       // a fixed wait instead of polling
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.part);
        std::vector<uint8_t> content = sample_image();
        // The part starts with an image in it, so its bytes get back to 0xFF through the erase
        // alone. The A290011 holds 0x20000 bytes, twice the length programmed.
        content.resize(r.id == 0xA137 ? 0x20000 : 0x10000, 0xFF);
        Bench b(std::string("device = 0x4E44\n[card.ati]\nrom_type = 8\n[card.flash]\npart = \"") + r.part + "\"\n",
                content);
        ASSERT_EQ(b.open(), nullptr);
        RomRemap(b.run, 0);
        b.platform->watch(b.rom.phys, b.rom.len);
        EXPECT_EQ(ByteProgram(b.run, b.rom, r.data, 0x10000, r.id, 0), 0x10000u);
        EXPECT_EQ(command_groups(b.platform->log, 0x80), 1);
        EXPECT_EQ(command_groups(b.platform->log, 0x10), 1);
        // Bytes that are to be 0xFF are so after the erase and get no group: `two` costs 2 and
        // `erased` 0.
        EXPECT_EQ(command_groups(b.platform->log, 0xA0), r.programs);
        EXPECT_EQ(command_groups(b.platform->log, 0x90) > 0, r.polled);
        // Compares the 0x10000 bytes given; the upper half of the A290011 is not looked at.
        EXPECT_TRUE(std::equal(r.data.begin(), r.data.end(), b.part().begin()));
    }
}

TEST(LockCheck, LockedPartsKeepTheirContentUnlockedPartsGetItBack)
{
    struct Row {
        const char* flash;
        uint32_t locked;
    };
    const Row rows[] = {
        {"part = \"SST39VF512\"\n", 1},                         // flash ignores plain writes
        {"part = \"SST29EE512\"\nprotected = true\n", 1},       // data protection on
        {"part = \"SST29EE512\"\nprotected = false\nfaults = { accepts_plain_writes = true }\n", 0},
    };
    const std::vector<uint8_t> img = sample_image();
    for (const Row& r : rows) {
        Bench b(std::string("device = 0x4E44\n[card.ati]\nrom_type = 8\n[card.flash]\n") + r.flash, img);
        ASSERT_EQ(b.open(), nullptr);
        EXPECT_EQ(RomChecklock(b.run, b.rom, 0x10000), r.locked) << r.flash;
        // In the last row the probe's write does reach the part, so equality here shows that the
        // old content was put back.
        EXPECT_TRUE(b.part() == img) << r.flash;
    }
}

TEST(Access, ApertureBoardMovesTheApertureWhileOpen)
{
    Bench b("device = 0x4150\n[card.ati]\nrom_type = 8\nrom_decode = \"aperture\"\n[card.flash]\n"
            "part = \"SST39VF512\"\n",
            sample_image());
    const uint32_t bar0 = b.config(0x10), rombar = b.config(0x30), cmd = b.config(0x04) & 0xFFFF;
    ASSERT_EQ(b.open(2), nullptr);
    EXPECT_EQ(b.config(0x10), 0x80000000u);
    // The ROM takes over the aperture's old address, with bit 0 to turn its decoder on: a BAR0 of
    // 0xD0000008 would give 0xD0000001. The aperture has moved to 0x80000000, so the two do not
    // answer at one address.
    EXPECT_EQ(b.config(0x30), (bar0 & ~0xFFu) | 1);
    EXPECT_EQ(b.rom.phys, bar0 & ~0xFFu);
    EXPECT_EQ(b.rom.rb(0), 0x55);
    EXPECT_EQ(b.rom.rb(1), 0xAA);
    CloseAccess(b.run);
    EXPECT_EQ(b.config(0x10), bar0);
    EXPECT_EQ(b.config(0x30), rombar);
    EXPECT_EQ(b.config(0x04) & 0xFFFF, cmd);
}

// An access still open when its run goes is closed with the run: the
// aperture goes back and the ROM decoder is off again, as the card was.
TEST(Access, ARunClosesTheAccessItLeftOpen)
{
    Bench b("device = 0x4150\n[card.ati]\nrom_type = 8\nrom_decode = \"aperture\"\n[card.flash]\n"
            "part = \"SST39VF512\"\n",
            sample_image());
    const uint32_t bar0 = b.config(0x10), rombar = b.config(0x30), cmd = b.config(0x04) & 0xFFFF;
    {
        // Scoped so that this run is destroyed before the checks below, with no CloseAccess call:
        // its destruction alone has to put the registers back.
        const std::unique_ptr<AtiRun> run = new_ati_run();
        ASSERT_NE(run, nullptr);
        hw::Window reg, rom;
        ASSERT_EQ(SetupAccess(*run, 1, 0x00, &b.info, &reg, &rom, 2), nullptr);
        EXPECT_EQ(b.config(0x10), 0x80000000u);
        EXPECT_TRUE(access_is(*run, 1, 0x00));
        EXPECT_FALSE(access_open(b.run));  // each run has its own access
    }
    EXPECT_EQ(b.config(0x10), bar0);
    EXPECT_EQ(b.config(0x30), rombar);
    EXPECT_EQ(b.config(0x04) & 0xFFFF, cmd);
}

TEST(Access, OwnDecodeKeepsTheAperture)
{
    Bench b(AGP_SST39, sample_image());
    const uint32_t bar0 = b.config(0x10), rombar = b.config(0x30);
    ASSERT_EQ(b.open(2), nullptr);
    // Without rom_decode = "aperture" the ROM answers at its own BAR, so BAR0 stays put, even with
    // the flag 2 of the aperture tests.
    EXPECT_EQ(b.config(0x10), bar0);
    EXPECT_EQ(b.rom.phys, rombar & ~0xFFu);
}

TEST(Access, FailuresLeaveTheConfigurationAsFound)
{
    struct Row {
        const char* faults;
        uint16_t flreg;
        uint32_t flag;
        // The failure expected; null where the opening must succeed in spite of the fault.
        const char* text;
    };
    const Row rows[] = {
        {"no_flash_present = true", 0xE8, 1, "Flash not detected"},
        {"no_flash_present = true", 0xE8, 2, nullptr},     // no presence test
        {"no_flash_present = true", 0xFFFF, 1, nullptr},   // the record asks for none
        {"map_fails = true", 0xFFFF, 1, "Reg mapping error"},
    };
    for (const Row& r : rows) {
        Bench b(std::string("device = 0x4E44\ncommand = 0x0005\nfaults = { ") + r.faults +
                " }\n[card.ati]\nrom_type = 8\n[card.flash]\npart = \"SST39VF512\"\n");
        b.info.flreg = r.flreg;
        b.info.flmask = 0x10000;
        b.info.flval = 0x10000;
        const char* got = b.open(r.flag);
        if (!r.text) {
            EXPECT_EQ(got, nullptr) << r.faults << " flag " << r.flag;
            continue;
        }
        ASSERT_NE(got, nullptr) << r.faults;
        EXPECT_STREQ(got, r.text);
        EXPECT_FALSE(access_open(b.run));
        // 0x0005 has memory decoding (bit 1) off, so an opening that turned it on and then failed
        // without turning it off would show here.
        EXPECT_EQ(b.config(0x04) & 0xFFFF, 0x0005u);
    }
}

TEST(Access, SerialBoardsHaveTheirRomControlBitCleared)
{
    struct Row {
        const char* card;
        uint32_t reg30, reg4c;  // after the opening
    };
    // All ones to begin with, so a cleared bit shows: bit 2 of 0x4C on the PCIe board
    // (0xFFFFFFFB), bit 12 of 0x30 on the AGP one (0xFFFFEFFF). The third row is the first's
    // device with a parallel part, so the device ID alone does not decide.
    const char* const regs = "registers = { 0x30 = 0xFFFFFFFF, 0x4C = 0xFFFFFFFF }\n";
    const Row rows[] = {
        {"device = 0x5B60\nlink = \"pcie\"\n[card.ati]\nrom_type = 6\n%s[card.flash]\npart = \"M25P05\"\n",
         0xFFFFFFFF, 0xFFFFFFFB},
        {"device = 0x5961\nlink = \"agp\"\n[card.ati]\nrom_type = 6\n%s[card.flash]\npart = \"M25P05\"\n",
         0xFFFFEFFF, 0xFFFFFFFF},
        {"device = 0x5B60\nlink = \"pcie\"\n[card.ati]\nrom_type = 8\n%s[card.flash]\npart = \"SST39VF512\"\n",
         0xFFFFFFFF, 0xFFFFFFFF},  // parallel: neither
    };
    for (const Row& r : rows) {
        char card[512];
        std::snprintf(card, sizeof card, r.card, regs);
        SCOPED_TRACE(card);
        Bench b(card);
        CheckParSer(b.run, 1, 0x00);
        ASSERT_EQ(b.open(2), nullptr);
        EXPECT_EQ(reg_read(b.reg, 0x30), r.reg30);
        EXPECT_EQ(reg_read(b.reg, 0x4C), r.reg4c);
    }
}

TEST(Access, OneAccessAtATime)
{
    Bench b(AGP_SST39);
    ASSERT_EQ(b.open(), nullptr);
    hw::Window reg2, rom2;
    EXPECT_STREQ(SetupAccess(b.run, 1, 0, &b.info, &reg2, &rom2, 1), "SetupAccess() fail");
    EXPECT_TRUE(access_is(b.run, 1, 0));
    CloseAccess(b.run);
    EXPECT_FALSE(access_open(b.run));
    // Closing when nothing is open touches nothing.
    b.platform->watch(0, 0xFFFFFFFF);
    // The range watched takes in every address but 0xFFFFFFFF, so a memory access made by this
    // second closing would be logged. The Bench closes once more as it goes and relies on the same
    // rule.
    CloseAccess(b.run);
    EXPECT_TRUE(b.platform->log.empty());
}

TEST(Access, RegisterListsOpenRestoreAndClose)
{
    Bench b("device = 0x4E44\n[card.ati]\nrom_type = 8\n"
            "registers = { 0x50 = 0x11223344, 0x58 = 0x0000AAAA, 0x5C = 0x77 }\n"
            "[card.flash]\npart = \"SST39VF512\"\n");
    ASICINFO& i = b.info;
    i.ninit = 2;
    // The opening writes (old & initand) | initor: (0x11223344 & 0xFFFFFF00) | 0x5A is 0x1122335A.
    i.initreg[0] = 0x50, i.initand[0] = 0xFFFFFF00, i.initor[0] = 0x5A;
    i.initand2[0] = 0xFFFFFFFF, i.initor2[0] = 0;  // exactly the saved value back
    i.initreg[1] = 0x58, i.initand[1] = 0, i.initor[1] = 0x1234;
    // initor2[1] is 0 as well, since info starts zeroed, and that pair means leave the register
    // alone rather than write 0 to it.
    i.initand2[1] = 0;  // keeps what the opening gave it
    i.nend = 1;
    // Applied at the closing: (0x77 & 0xFFFFFFF0) | 0x100 is 0x170.
    i.endreg[0] = 0x5C, i.endand[0] = 0xFFFFFFF0, i.endor[0] = 0x100;
    i.nenable = 1;
    i.enreg[0] = 0x61, i.enand[0] = 0, i.enor[0] = 0x1;  // offset's low bits ignored
    ASSERT_EQ(b.open(), nullptr);
    const hw::Window reg = b.reg;
    EXPECT_EQ(reg_read(reg, 0x50), 0x1122335Au);
    EXPECT_EQ(reg_read(reg, 0x58), 0x1234u);
    EXPECT_EQ(i.initval[0], 0x11223344u);

    // Watched from here on, so the writes of the opening are not in the list.
    b.platform->watch(reg.phys, reg.len);
    RomWriteEnable(reg, &i);
    const std::vector<Access> enable = {{'w', 0x60, 0x1}};  // mask 0: written without a read
    EXPECT_EQ(b.platform->log, enable);

    CloseAccess(b.run);
    const hw::Window again = hw::RomMap(reg.phys);
    EXPECT_EQ(reg_read(again, 0x50), 0x11223344u);
    EXPECT_EQ(reg_read(again, 0x58), 0x1234u);
    EXPECT_EQ(reg_read(again, 0x5C), 0x170u);
    EXPECT_EQ(reg_read(again, 0x1C0) >> 24, 0x08u);  // not restored by the closing
}

} // namespace
