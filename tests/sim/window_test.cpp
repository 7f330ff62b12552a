// The simulated PC holds the program to its windows' lifetimes as a real
// PC's memory management does: an access through a released window or
// outside every live one, and a release of a window that is not mapped,
// end the run (one line, status WINDOW_FAULT) before reaching a device.
// Each case that ends runs in a child of its own (a death test).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "front/quorvel.h"
#include "hw/hw.h"
#include "image/builder.h"
#include "platform/sim/machine.h"
#include "platform/sim/machine_loader.h"
#include "platform/sim/sim_platform.h"
#include "support/run_sim.h"

namespace {

// The Radeon 9700 Pro of examples/machines/ati-agp.toml, its part
// holding a sample image.
const char* const CARD = "[[card]]\nslot = \"01:00\"\nvendor = 0x1002\ndevice = 0x4E44\nlink = \"agp\"\n"
                         "[card.ati]\nrom_type = 8\nregisters = { 0x50 = 0x00000011 }\n"
                         "write_enable = [{ reg = 0x60, mask = 0x1, value = 0x1 }, "
                         "{ reg = 0x30, mask = 0x80, value = 0x80 }]\n"
                         "[card.flash]\npart = \"SST39VF512\"\ncontent = \"card.rom\"\n";

std::string bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// The card booted in a folder of its own holding kilnmark.cfg and a newer
// image of the same board (new.rom); trace.txt traces the run.
struct Bench {
    Bench()
    {
        image::ImageSpec card;
        image::ImageSpec newer;
        newer.signon = "HX-R9700PRO 128MB DDR VGA BIOS F2\n";
        write_file_bytes(dir.path + "/card.rom", bytes(image::build_image(card)));
        write_file_bytes(dir.path + "/new.rom", bytes(image::build_image(newer)));
        write_file_bytes(dir.path + "/kilnmark.cfg", example_file("kilnmark.cfg"));
        sim::MachineSpec sheet;
        std::string err;
        EXPECT_TRUE(sim::load_machine_text(CARD, "card.toml", dir.path, &sheet, &err) && m.boot(sheet, &err)) << err;
        regs = m.card(0).config().bar_base(2);
        trace = std::fopen((dir.path + "/trace.txt").c_str(), "w");
        m.set_trace(trace);
    }
    ~Bench()
    {
        hw::set_platform(nullptr);
        m.set_trace(nullptr);
        std::fclose(trace);
    }
    // In the child: the platform chosen, the folder the working directory,
    // the program's own output out of the way.
    void enter(hw::Platform& p)
    {
        hw::set_platform(&p);
        if (::chdir(dir.path.c_str()) != 0)
            std::_Exit(99);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
    }
    std::string hex(uint64_t v) const
    {
        char b[16];
        std::snprintf(b, sizeof b, "0x%08llX", static_cast<unsigned long long>(v));
        return b;
    }
    // "window N (REGS-END)", the register BAR's 128 KB window.
    std::string window(int n) const
    {
        return "window " + std::to_string(n) + " \\(" + hex(regs) + "-" + hex(regs + hw::ROM_WINDOW_SIZE - 1) + "\\)";
    }

    ScratchDir dir;
    sim::Machine m;
    uint32_t regs = 0;
    FILE* trace = nullptr;
};

struct Misuse {
    const char* name;
    void (*run)(uint32_t regs);
    // The fault's line after "quorvel-sim: window fault: ", a regular
    // expression with {A} for the register window's address plus `at`,
    // {W1} and {W2} for windows 1 and 2 over it.
    const char* line;
    uint32_t at;
};

const Misuse MISUSES[] = {
    {"a read through a released window",
     [](uint32_t regs) {
         hw::Window w = hw::RomMap(regs);
         hw::RomUnmap(w);
         (void)w.rd(0x30);
     },
     "a 4-byte read at {A} through {W1}, released before", 0x30},
    {"a write through a released window while another of its range is live",
     [](uint32_t regs) {
         hw::Window first = hw::RomMap(regs);
         hw::Window second = hw::RomMap(regs);
         hw::RomUnmap(first);
         second.wb(0x60, 0);  // the live one works
         first.wb(0x60, 1);
     },
     "a 1-byte write at {A} through {W1}, released before", 0x60},
    {"a release of a window released before",
     [](uint32_t regs) {
         hw::Window first = hw::RomMap(regs);
         hw::Window second = hw::RomMap(regs);
         hw::RomUnmap(second);
         hw::RomUnmap(second);
         (void)first;
     },
     "release of {W2}, released before", 0},
    {"an access outside every live window",
     [](uint32_t regs) {
         hw::Window w = hw::RomMap(regs);
         hw::RomUnmap(w);
         (void)hw::platform().mem_read(regs + 0x40, 4);
     },
     "a 4-byte read at {A} outside every mapped window", 0x40},
};

std::string replace_all(std::string s, const std::string& from, const std::string& to)
{
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

TEST(WindowFaultDeathTest, EachMisuseEndsTheRunBeforeTheDevice)
{
    for (const Misuse& c : MISUSES) {
        SCOPED_TRACE(c.name);
        Bench b;
        std::string line = replace_all(c.line, "{A}", b.hex(b.regs + c.at));
        line = replace_all(replace_all(line, "{W1}", b.window(1)), "{W2}", b.window(2));
        EXPECT_EXIT(
            {
                sim::SimPlatform p(b.m, -1, nullptr);
                b.enter(p);
                c.run(b.regs);
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(sim::WINDOW_FAULT), "^quorvel-sim: window fault: " + line + "\n$");
        // Nothing reached a device after the access that faulted: the
        // trace ends with the fault's line.
        const std::string trace = read_file_bytes(b.dir.path + "/trace.txt");
        const size_t last = trace.rfind('\n', trace.size() - 2);
        const std::string end = trace.substr(last + 1);
        EXPECT_NE(end.find("quorvel-sim: window fault: "), std::string::npos) << trace;
        EXPECT_EQ(trace.find(" mem write8  " + b.hex(b.regs + 0x60) + " <- 0x01"), std::string::npos) << trace;
    }
}

TEST(Windows, EachReleaseLeavesTheOtherWindowOfItsRangeReachingTheCard)
{
    for (bool first_goes_first : {false, true}) {
        SCOPED_TRACE(first_goes_first ? "the first window released first" : "the second window released first");
        Bench b;
        sim::SimPlatform p(b.m, -1, nullptr);
        hw::set_platform(&p);
        hw::Window w[2] = {hw::RomMap(b.regs), hw::RomMap(b.regs)};
        ASSERT_TRUE(w[0] && w[1]);
        const int gone = first_goes_first ? 0 : 1;
        EXPECT_EQ(hw::RomUnmap(w[gone]), 1);
        EXPECT_EQ(w[1 - gone].rd(0x50), 0x00000011u);  // the card's register, as its file sets it
        EXPECT_EQ(hw::RomUnmap(w[1 - gone]), 1);
    }
}

// The Linux platform's release before its mend: it freed the first live
// window of the released one's range, whichever the program had named.
class FirstOfItsRange : public sim::SimPlatform {
public:
    using sim::SimPlatform::SimPlatform;
    bool map_physical(uint32_t addr, uint32_t len, volatile uint8_t** host, uint32_t* window) override
    {
        const bool ok = sim::SimPlatform::map_physical(addr, len, host, window);
        if (ok)
            live_.push_back({*window, addr, len});
        return ok;
    }
    bool unmap_physical(uint32_t window) override
    {
        for (const Live& named : live_) {
            if (named.handle != window)
                continue;
            for (auto it = live_.begin(); it != live_.end(); ++it) {
                if (it->addr == named.addr && it->len == named.len) {
                    const uint32_t freed = it->handle;
                    live_.erase(it);
                    return sim::SimPlatform::unmap_physical(freed);
                }
            }
        }
        return sim::SimPlatform::unmap_physical(window);
    }

private:
    struct Live {
        uint32_t handle, addr, len;
    };
    std::vector<Live> live_;
};

image::ImageSpec newer_image()
{
    image::ImageSpec s;
    s.signon = "HX-R9700PRO 128MB DDR VGA BIOS F2\n";
    return s;
}

// In the child: `quorvel -p new.rom` on the bench; 0 when it succeeded and
// the part holds the new image.
int flash_new_rom(Bench& b, bool old_release)
{
    std::unique_ptr<sim::SimPlatform> p;
    if (old_release)
        p = std::make_unique<FirstOfItsRange>(b.m, -1, nullptr);
    else
        p = std::make_unique<sim::SimPlatform>(b.m, -1, nullptr);
    b.enter(*p);
    std::string args[] = {"quorvel", "-p", "new.rom"};
    char* argv[] = {args[0].data(), args[1].data(), args[2].data(), nullptr};
    const int status = quorvel_main(3, argv);
    return status == 0 && b.m.card(0).flash()->content() == image::build_image(newer_image()) ? 0 : 1;
}

// The write command on an ATI card: the file check closes and reopens the
// card's access (a new register window), the part check maps a second
// window over the same registers and releases it, and the command goes on
// through the first. Released by the old rule, the first is gone and the
// bench ends the run at its next access, where a real kernel crashed;
// released exactly, the card is flashed.
TEST(WindowFaultDeathTest, TheWriteCommandFaultsUnderTheOldReleaseAndFlashesUnderTheExactOne)
{
    for (bool old_release : {true, false}) {
        SCOPED_TRACE(old_release ? "the first window of the range released" : "the named window released");
        Bench b;
        const std::string fault = "^quorvel-sim: window fault: a 4-byte (read|write) at 0x[0-9A-F]{8} through " +
                                  b.window(3) + ", released before\n$";
        EXPECT_EXIT(std::_Exit(flash_new_rom(b, old_release)),
                    ::testing::ExitedWithCode(old_release ? sim::WINDOW_FAULT : 0), old_release ? fault : "^$");
    }
}

} // namespace

namespace {

// A ROM BAR of 64 KB under the program's 128 KB ROM window, as many cards
// have: the ledger ends the run on any access past the BAR (on a real PC
// another device, or nothing, lies there), and the commands read and
// write the card only as far as its BAR decodes; what lies past reads as
// absent bytes (all ones).
TEST(Windows, ARomBarSmallerThanTheWindowIsReadOnlyAsFarAsItDecodes)
{
    std::string machine = CARD;
    machine.insert(machine.find("[card.ati]"), "rom_bar = 0x10000\n");
    image::ImageSpec card;
    image::ImageSpec newer;
    newer.signon = "HX-R9700PRO 128MB DDR VGA BIOS F2\n";
    const std::string rom = bytes(image::build_image(card)), next = bytes(image::build_image(newer));
    ASSERT_EQ(rom.size(), 0x10000u);
    struct Case {
        std::vector<std::string> args;
        const char* file;  // what the run leaves, as ... below
        std::string want;
    } cases[] = {
        {{"-v"}, nullptr, ""},
        {{"-c"}, nullptr, ""},
        {{"-s", "s.rom"}, "s.rom", rom},
        {{"-s", "s.rom", "128"}, "s.rom", rom + std::string(0x10000, '\xFF')},
        {{"-p", "new.rom"}, "card.rom", next},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 2 ? " " + c.args[2] : ""));
        SimRun run;
        run.machine_toml = machine;
        run.files["card.rom"] = rom;
        run.files["new.rom"] = next;
        run.with_kilnmark = true;
        run.args = c.args;
        const SimResult r = run_sim(run);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.err.find("window fault"), std::string::npos) << r.err;
        if (c.file) {
            ASSERT_TRUE(r.files_after.count(c.file));
            EXPECT_TRUE(r.files_after.at(c.file) == c.want);
        }
    }
}

} // namespace

namespace {

// A 128 KB part behind a ROM BAR that decodes 64 KB, parallel and serial:
// the backup holds only what the card shows, and the erase of a write
// would destroy the upper half it does not hold. Every write command
// refuses before the first write, whatever -f says, and the part stays as
// it was.
TEST(Windows, APartLargerThanItsRomBarIsNotWritten)
{
    struct Road {
        const char* rom_type;
        uint16_t device;
        const char* part;
    } roads[] = {{"8", 0x4E44, "SST39VF010"}, {"15", 0x4150, "PM25LV010"}};
    const std::vector<std::vector<std::string>> commands = {
        {"-p", "new.rom"}, {"-f", "-p", "new.rom"}, {"-pm", "0", "new.rom"}, {"-u", "new.rom"}};
    for (const Road& road : roads) {
        image::ImageSpec card, newer;
        card.device = newer.device = road.device;
        newer.signon = "HX-R9700PRO 128MB DDR VGA BIOS F2\n";
        std::string part = bytes(image::build_image(card));
        ASSERT_EQ(part.size(), 0x10000u);
        for (uint32_t i = 0; i < 0x10000; ++i)
            part.push_back(static_cast<char>(i * 7 + 3));  // the upper half, no backup holds it
        char head[160];
        std::snprintf(head, sizeof head,
                      "[[card]]\nslot = \"01:00\"\nvendor = 0x1002\ndevice = 0x%04X\nlink = \"agp\"\n"
                      "rom_bar = 0x10000\n[card.ati]\nrom_type = %s\n",
                      road.device, road.rom_type);
        std::string machine = CARD;
        machine.replace(0, machine.find("registers"), head);
        machine.replace(machine.find("SST39VF512"), 10, road.part);
        for (const std::vector<std::string>& args : commands) {
            SCOPED_TRACE(std::string(road.part) + " " + args[0] + " " + args[1]);
            SimRun run;
            run.machine_toml = machine;
            run.files["card.rom"] = part;
            run.files["new.rom"] = bytes(image::build_image(newer));
            run.with_kilnmark = true;
            run.args = args;
            run.stdin_text = "y";
            const SimResult r = run_sim(run);
            EXPECT_NE(r.status, 0) << r.out << r.err;
            EXPECT_NE(r.out.find("Flash ROM larger than its ROM BAR: 131072 bytes, 65536 decoded."),
                      std::string::npos) << r.out;
            EXPECT_EQ(r.out.find("bytes written"), std::string::npos) << r.out;
            EXPECT_EQ(r.out.find("bytes verified"), std::string::npos) << r.out;
            ASSERT_TRUE(r.files_after.count("card.rom"));
            EXPECT_TRUE(r.files_after.at("card.rom") == part);
        }
    }
}

} // namespace
