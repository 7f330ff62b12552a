// --describe-card on every shipped example machine: the copy it writes
// answers -v, -c, -s and -i exactly as the original does, its ROM files
// hold what the original's ROM BAR shows, and describing touches no
// flash.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/sim/machine_loader.h"
#include "tests/support/example_bench.h"

namespace {

namespace fs = std::filesystem;

class DescribeExample : public testing::TestWithParam<std::string> {};

TEST_P(DescribeExample, CopyAnswersAsTheOriginal)
{
    const std::string m = GetParam();
    ExampleBench b(m);
    const std::vector<std::string> original = b.content_bytes(m);
    ASSERT_EQ(b.sh("mkdir copy"), 0);
    ASSERT_EQ(b.sim("--machine " + m + " --describe-card copy/card.toml"), 0) << b.err;
    EXPECT_EQ(b.err, "");
    EXPECT_EQ(b.out.rfind("Wrote copy/card.toml: ", 0), 0u) << b.out;
    EXPECT_EQ(b.content_bytes(m), original) << "describing changed a part";

    sim::MachineSpec copy;
    std::string why;
    ASSERT_TRUE(sim::load_machine_file(b.path + "/copy/card.toml", &copy, &why)) << why;
    sim::MachineSpec spec;
    ASSERT_TRUE(sim::load_machine_file(b.path + "/" + m, &spec, &why)) << why;
    int displays = 0;
    for (const sim::CardSpec& c : spec.cards)
        displays += c.class_code == 0x03;
    EXPECT_EQ(static_cast<int>(copy.cards.size()), displays);

    // A named part holds what the original's part holds, read back through
    // the board's wiring (a part the program names smaller than the
    // original's holds the original's first bytes).
    for (size_t k = 0; k < copy.cards.size() && k < spec.cards.size(); ++k) {
        const sim::CardSpec &a = spec.cards[k], &c = copy.cards[k];
        EXPECT_EQ(c.vendor, a.vendor);
        EXPECT_EQ(c.device_id, a.device_id);
        EXPECT_EQ(c.flash.has_value(), a.flash.has_value()) << m << " card " << k;
        if (!c.flash || !a.flash || !fs::exists(a.flash->content_path))
            continue;
        const std::string mine = read_file_bytes(c.flash->content_path);
        const std::string theirs = read_file_bytes(a.flash->content_path);
        ASSERT_LE(mine.size(), theirs.size()) << m << " card " << k;
        EXPECT_TRUE(mine == theirs.substr(0, mine.size())) << m << " card " << k << ": part content differs";
        EXPECT_EQ(c.flash->wiring, a.flash->wiring) << m << " card " << k;
    }

    // The copy's folder holds the kilnmark.cfg the description read, where
    // the machine has an ATI card.
    bool ati = false;
    for (const sim::CardSpec& c : spec.cards)
        ati = ati || c.vendor == 0x1002;
    EXPECT_EQ(b.file("copy/kilnmark.cfg"), ati ? b.file("kilnmark.cfg") : "") << m;
    if (!ati)
        fs::copy_file(b.path + "/kilnmark.cfg", b.path + "/copy/kilnmark.cfg");

    // Each command on both, from the same starting content.
    for (const char* cmd : {"-v", "-c", "-s saved.rom", "-i"}) {
        const int st_a = b.sim("--machine " + m + " -- " + cmd);
        const std::string out_a = b.out, saved_a = b.file("saved.rom");
        fs::remove(b.path + "/saved.rom");
        const int st_b = b.sim(std::string("--machine copy/card.toml -- ") + cmd);
        const std::string out_b = b.out;
        EXPECT_EQ(out_b, out_a) << m << " " << cmd;
        EXPECT_EQ(st_b, st_a) << m << " " << cmd;
        EXPECT_EQ(b.file("saved.rom"), saved_a) << m << " " << cmd;
        fs::remove(b.path + "/saved.rom");
    }
}

// A description that cannot be written: one line, status 125, and no
// machine file left; a kilnmark.cfg already in the folder is the user's.
TEST(Describe, CannotBeWrittenOrKeepsTheUsersConfig)
{
    ExampleBench b("ati-agp.toml");
    EXPECT_EQ(b.sim("--machine ati-agp.toml --describe-card nowhere/card.toml"), 125);
    EXPECT_EQ(b.out, "");
    EXPECT_EQ(b.err, "quorvel-sim: nowhere/card-01-00.rom: cannot write: No such file or directory\n");
    EXPECT_FALSE(fs::exists(b.path + "/nowhere"));

    ASSERT_EQ(b.sh("mkdir copy && echo '; mine' >copy/kilnmark.cfg"), 0);
    ASSERT_EQ(b.sim("--machine ati-agp.toml --describe-card copy/card.toml"), 0) << b.err;
    EXPECT_EQ(b.file("copy/kilnmark.cfg"), "; mine\n");
    EXPECT_EQ(b.out.find("kilnmark"), std::string::npos) << b.out;

    EXPECT_EQ(b.sim("--machine ati-agp.toml --describe-card copy/card.toml -- -v"), 125);
    EXPECT_EQ(b.err.rfind("quorvel-sim: --describe-card runs no program: give no program arguments\n", 0), 0u) << b.err;
}

INSTANTIATE_TEST_SUITE_P(Machines, DescribeExample, testing::ValuesIn(list_example_machines()),
                         [](const testing::TestParamInfo<std::string>& i) { return example_test_name(i.param); });

} // namespace
