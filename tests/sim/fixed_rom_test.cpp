// A card whose ROM answers no flash command (the machine file's `rom`, as
// on QEMU's ati-vga, or a part --describe-card could not name): the ROM
// BAR shows the file's bytes, the program finds no known flash and
// refuses to write, the file is never written, and a description of the
// machine gives its copy the same ROM.
#include <gtest/gtest.h>

#include <string>

#include "image/builder.h"
#include "tests/support/run_sim.h"

namespace {

std::string rv100_image(uint8_t version)
{
    image::ImageSpec s;
    s.size = 0xC000;
    s.device = 0x5159;
    s.board.number = version;
    const std::vector<uint8_t> v = image::build_image(s);
    return std::string(v.begin(), v.end());
}

const std::string MACHINE = "[[card]]\nslot = \"01:00\"\nvendor = 0x1002\ndevice = 0x5159\n"
                            "rom = \"fixed.rom\"\n[card.ati]\nrom_type = 0\n";

TEST(FixedRom, ReadsAsTheFileAndTakesNoWrite)
{
    const std::string rom = rv100_image(1);
    SimRun r;
    r.machine_toml = MACHINE;
    r.with_kilnmark = true;
    r.files = {{"fixed.rom", rom}, {"new.rom", rv100_image(2)}};

    r.args = {"-s", "saved.rom"};
    SimResult s = run_sim(r);
    EXPECT_EQ(s.status, 0) << s.out << s.err;
    EXPECT_TRUE(s.files_after["saved.rom"] == rom);

    // The program's own flash-ID cycles are writes to the window; the ID
    // it then reads is the file's bytes, no known part.
    r.args = {"-i"};
    s = run_sim(r);
    EXPECT_EQ(s.status, 0);
    EXPECT_NE(s.out.find(" unknown "), std::string::npos) << s.out;

    r.args = {"-p", "new.rom"};
    r.sim_args = {"--backup-dir", "backups"};
    s = run_sim(r);
    EXPECT_EQ(s.status, 1) << s.out;
    EXPECT_NE(s.out.find("Flash type unknown."), std::string::npos) << s.out;
    EXPECT_TRUE(s.files_after["fixed.rom"] == rom) << "the ROM file was written";
}

TEST(FixedRom, DescribedCopyShowsTheSameRom)
{
    SimRun r;
    r.machine_toml = MACHINE;
    r.with_kilnmark = true;
    r.files = {{"fixed.rom", rv100_image(1)}};
    r.sim_args = {"--describe-card", "card.toml"};
    SimResult d = run_sim(r);
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_NE(d.files_after["card.toml"].find("\nrom = \"card-01-00.rom\"\n"), std::string::npos)
        << d.files_after["card.toml"];

    for (const char* cmd : {"-v", "-c"}) {
        SimRun original = r, copy = r;
        original.sim_args = {};
        original.args = {cmd};
        copy.machine_toml = d.files_after["card.toml"];
        copy.files = {{"card-01-00.rom", d.files_after["card-01-00.rom"]}};
        copy.sim_args = {};
        copy.args = {cmd};
        const SimResult a = run_sim(original), b = run_sim(copy);
        EXPECT_EQ(b.out, a.out) << cmd;
        EXPECT_EQ(b.status, a.status) << cmd;
        if (std::string(cmd) == "-v") {
            EXPECT_NE(a.out.find("Model name: R9700PRO"), std::string::npos) << a.out;
        }
    }
}

} // namespace
