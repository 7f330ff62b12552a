// The shipped serial-flash example machines, as a user runs them: -i lists
// each exactly, -p writes and verifies an image on each serial kind, a
// second -p finds it already there, and -i afterwards still lists the same
// part without changing it.
#include <gtest/gtest.h>

#include <cctype>
#include <map>

#include "tests/atiserial/sim_cases.h"

namespace {

using namespace sfcase;

std::string example(const std::string& name) { return example_file("machines/" + name); }

SimResult run_example(const std::string& machine, std::map<std::string, std::string> files,
                      std::vector<std::string> args)
{
    SimRun r;
    r.machine_toml = example(machine);
    r.files = std::move(files);
    r.with_kilnmark = true;
    r.args = std::move(args);
    r.timeout_s = 120;
    return run_sim(r);
}

struct KindRow {
    const char* machine;
    const char* content;
    uint16_t device;
    const char* row;    // the listing's row after the adapter number and mark
    const char* shown;  // "Flash type = " of the program command
    uint32_t part_size;
    uint32_t written;   // bytes the program command verifies
    bool hdcp;
};
const KindRow KIND_ROWS[] = {
    {"ati-sf-st.toml", "ati-sf-st.rom", 0x4150,
     "01 00 4150 RADEON9600_SF     -    -   ST M25P05        -    no  0x10000\n", "ST M25P05", 0x10000,
     65536, false},
    {"ati-sf-st11.toml", "ati-sf-st11.rom", 0x4150,
     "01 00 4150 RADEON9600_SF     -    -   ST M25P05        -    no  0x10000\n", "ST M25P05", 0x10000,
     65536, false},
    {"ati-sf-st12.toml", "ati-sf-st12.rom", 0x4150,
     "01 00 4150 RADEON9600_SF     -    -   ST M25P05        -    no  0x10000\n", "ST M25P05", 0x10000,
     65536, false},
    // The 0x1F answer names the Atmel family: a board whose code names the
    // 128 KB part keeps it, and the whole part is written.
    {"ati-sf-atmel.toml", "ati-sf-atmel.rom", 0x5961,
     "01 00 5961 RADEON9200_SF     -    -   ATMEL            -    no  0x20000\n", "ATMEL", 0x20000,
     131072, false},
    {"ati-sf-at25f512.toml", "ati-sf-at25f512.rom", 0x5961,
     "01 00 5961 RADEON9200_SF     -    -   AT25F512         -    no  0x10000\n", "AT25F512", 0x10000,
     65536, false},
    {"ati-sf-sst.toml", "ati-sf-sst.rom", 0x4150,
     "01 00 4150 RADEON9600_SF     -    -   SST 25VF512      -    no  0x10000\n", "SST 25VF512", 0x10000,
     65536, false},
    {"ati-sf-pm25lv512.toml", "ati-sf-pm25lv512.rom", 0x4150,
     "01 00 4150 RADEON9600_SF     -    -   Pm25LV512        -    no  0x10000\n", "Pm25LV512", 0x10000,
     65536, false},
    {"ati-sf-pm25lv010.toml", "ati-sf-pm25lv010.rom", 0x4150,
     "01 00 4150 RADEON9600_SF     -    -   Pm25LV010        -    no  0x20000\n", "Pm25LV010", 0x20000,
     131072, false},
    // A PMC part the table does not name: code 13, the ISSI driver, no size.
    {"ati-sf-issi.toml", "ati-sf-issi.rom", 0x4150,
     "01 00 4150 RADEON9600_SF     -    -   No ROM           -    no  0\n", "No ROM", 0x40000, 65536,
     false},
    {"ati-sf-hdcp.toml", "ati-sf-hdcp.rom", 0x5157,
     "01 00 5157 RADEON7500_SF     -    -   ST M25P05        -    no  0x10000\n", "ST M25P05", 0x10000,
     64512, true},
    {"ati-sf-pcie.toml", "ati-sf-pcie.rom", 0x5B60,
     "01 00 5B60 RADEON_X300_SF    -    -   Pm25LV512        -    no  0x10000\n", "Pm25LV512", 0x10000,
     65536, false},
};

// One machine a test, so the kinds spread over the cores.
class SerialExampleKind : public ::testing::TestWithParam<KindRow> {};

TEST_P(SerialExampleKind, ListsProgramsAndVerifies)
{
    const KindRow& r = GetParam();
    SCOPED_TRACE(r.machine);
    const std::string listing = HEAD + TABLE_HEAD + "   0*   " + r.row + FOOT;

    SimResult before = run_example(r.machine, {}, {"-i"});
    EXPECT_EQ(before.out, listing);
    EXPECT_EQ(before.status, 0);
    EXPECT_EQ(before.files_after.count(r.content), 0u) << "-i wrote the erased part";

    const std::string img = bios(r.device, r.hdcp ? 0xFC00 : 0x10000);
    char tail[160];
    if (r.hdcp)
        std::snprintf(tail, sizeof tail,
                      "Flash type = %s\n%u of %u bytes verified (top 1k HDCP ROM area skipped)\n", r.shown,
                      r.written, r.written);
    else
        std::snprintf(tail, sizeof tail, "Flash type = %s\n%u of %u bytes verified.\n", r.shown, r.written,
                      r.written);
    SimResult prog = run_example(r.machine, {{"new.rom", img}}, {"-p", "new.rom"});
    EXPECT_EQ(prog.out, serial_intro(r.device) + tail);
    EXPECT_EQ(prog.status, 0);
    const std::string flashed = padded(img, r.part_size);
    EXPECT_TRUE(prog.files_after[r.content] == flashed) << "flash content differs";

    std::map<std::string, std::string> after = {{"new.rom", img}, {r.content, flashed}};
    SimResult again = run_example(r.machine, after, {"-p", "new.rom"});
    EXPECT_EQ(again.out, serial_intro(r.device) + "Flash type = " + r.shown + "\nRom already programmed.\n");
    EXPECT_EQ(again.status, 2);

    SimResult listed = run_example(r.machine, after, {"-i"});
    EXPECT_EQ(listed.out, listing);
    EXPECT_TRUE(listed.files_after[r.content] == flashed) << "-i wrote the part";
}

// The case name: the machine file's name without "ati-sf-" and ".toml".
std::string kind_name(const ::testing::TestParamInfo<KindRow>& i)
{
    std::string n = i.param.machine;
    n = n.substr(7, n.size() - 7 - 5);
    std::string out;
    bool up = true;
    for (char c : n) {
        if (c == '-') {
            up = true;
            continue;
        }
        out += up ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        up = false;
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Kinds, SerialExampleKind, ::testing::ValuesIn(KIND_ROWS), kind_name);

TEST(SerialExamples, MixedMachineListsBothKinds)
{
    SimResult r = run_example("ati-sf-mixed.toml", {}, {"-i"});
    EXPECT_EQ(r.out, HEAD + TABLE_HEAD +
                         "   0*   01 00 4E44 RADEON9700PRO    yes  D4BF SST39VF512       no  yes  0x10000\n"
                         "   1    02 00 4150 RADEON9600_SF     -    -   ST M25P05        -   yes  0x10000\n" +
                         FOOT);
    EXPECT_EQ(r.status, 0);
    // Parts left as they were are not written back: both stay erased.
    EXPECT_EQ(r.files_after.count("ati-sf-mixed-1.rom"), 0u);
    EXPECT_EQ(r.files_after.count("ati-sf-mixed-2.rom"), 0u);
}

} // namespace
