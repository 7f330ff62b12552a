// The NVIDIA example machines as shipped: -v, -c and -s on each, then -p
// of the update image its comment names, against the committed content.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/nv/nv_fixture.h"

using namespace nvtest;

namespace {

// Runs each example machine through the simulator four times, with -v, -c, -s and -p, and compares
// the results with the committed content files. A parameter row names the machine description, the
// content of its cards and the update image. run_example reads them all from disk anew, so the
// flash left by one command is not what the next one starts from. The expected checksum and saved
// file come from the first card's content, while programming is checked on every card of the row.
struct Example {
    const char* machine;
    std::vector<std::string> contents;  // content files, card by card
    const char* update;                 // the file -p writes
};

void PrintTo(const Example& e, std::ostream* os) { *os << e.machine; }

const std::string DIR = source_dir() + "/examples/machines/";

// The ROM checksum of the board's image: its length, filled with 0xFF to 64 KB.
std::string checksum_line(const std::string& rom)
{
    // Byte 2 counts 512-byte blocks, so 0x80 gives 65536. The cast keeps values from 0x80 up from
    // turning negative where char is signed.
    size_t len = static_cast<unsigned char>(rom[2]) * 512u;
    uint32_t sum = 0;
    // The loop runs to the larger of 64 KB and the image length: a 32 KB image gets 32768 bytes of
    // 0xFF added, a longer one is summed whole.
    for (size_t i = 0; i < 0x10000 || i < len; ++i)
        sum += i < len ? static_cast<unsigned char>(rom[i]) : 0xFFu;
    char b[64];
    std::snprintf(b, sizeof b, "\nROM Check Sum (fill unused with ffh) = %04X\n", sum & 0xFFFF);
    return b;
}

class Examples : public testing::TestWithParam<Example> {
protected:
    SimResult run_example(const std::vector<std::string>& args) const
    {
        SimRun r;
        r.machine_toml = read_file_bytes(DIR + GetParam().machine);
        for (const std::string& c : GetParam().contents)
            r.files[c] = read_file_bytes(DIR + c);
        r.files[GetParam().update] = read_file_bytes(DIR + GetParam().update);
        r.args = args;
        r.timeout_s = 120;
        return run_sim(r);
    }
};

TEST_P(Examples, IdentifyChecksumSaveAndProgram)
{
    const Example& e = GetParam();
    ASSERT_FALSE(read_file_bytes(DIR + e.machine).empty());
    const std::string rom = read_file_bytes(DIR + e.contents[0]);
    const std::string update = read_file_bytes(DIR + e.update);
    ASSERT_GE(rom.size(), 0x10000u);
    ASSERT_EQ(update.size(), 0x10000u);

    SimResult v = run_example({"-v"});
    EXPECT_EQ(v.status, 0);
    EXPECT_NE(v.out.find("\nVGA card Model name: "), std::string::npos) << v.out;
    EXPECT_EQ(count(v.out, "UNKNOWN"), 0) << v.out;
    EXPECT_NE(v.out.find("\nSign On Message: "), std::string::npos);

    SimResult c = run_example({"-c"});
    EXPECT_EQ(c.status, 0);
    // Without this stop, a shorter output would wrap the unsigned start position below and make
    // substr throw.
    ASSERT_GE(c.out.size(), checksum_line(rom).size());
    EXPECT_EQ(c.out.substr(c.out.size() - checksum_line(rom).size()), checksum_line(rom));

    SimResult s = run_example({"-s", "out.rom"});
    EXPECT_NE(s.out.find("Successfully created out.rom.\n"), std::string::npos) << s.out;
    EXPECT_TRUE(s.files_after["out.rom"] == rom.substr(0, 0x10000));
    EXPECT_TRUE(tones(s).empty());

    SimResult p = run_example({"-p", e.update});
    // One success line is due for each card, so nv-dual.toml must give two.
    EXPECT_EQ(count(p.out, "no miscompares.\n"), static_cast<int>(e.contents.size())) << p.out;
    for (const std::string& content : e.contents) {
        EXPECT_TRUE(p.files_after[content].substr(0, update.size()) == update) << content;
    }
    EXPECT_EQ(tone_lengths(p).back(), 10);  // the success beep
}

INSTANTIATE_TEST_SUITE_P(
    Machines, Examples,
    testing::Values(Example{"nv-page.toml", {"nv-page-card.rom"}, "nv-update-bmp.rom"},
                    Example{"nv-byte.toml", {"nv-byte-card.rom"}, "nv-update-bmp.rom"},
                    Example{"nv-25vf512.toml", {"nv-25vf512-card.rom"}, "nv-update-bmp.rom"},
                    Example{"nv-45lf010.toml", {"nv-45lf010-card.rom"}, "nv-update-bit.rom"},
                    Example{"nv-spi-page.toml", {"nv-spi-page-card.rom"}, "nv-update-bmp.rom"},
                    Example{"nv-hostclk.toml", {"nv-hostclk-card.rom"}, "nv-update-6800.rom"},
                    Example{"nv-dual.toml", {"nv-dual-a-card.rom", "nv-dual-b-card.rom"}, "nv-update-bmp.rom"}),
    [](const testing::TestParamInfo<Example>& i) {
        // GoogleTest accepts only letters, digits and underscores in these names, so
        // nv-25vf512.toml becomes nv25vf512.
        std::string n;
        for (const char* p = i.param.machine; *p && *p != '.'; ++p)
            if (*p != '-')
                n += *p;
        return n;
    });

} // namespace
