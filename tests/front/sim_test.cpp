// The entry end to end on quorvel-sim: the same cases as on the fake PC,
// and the report paths that need a real command's result.
#include <gtest/gtest.h>

#include <string>

#include "tests/front/dispatch_cases.h"
#include "tests/support/run_sim.h"

namespace {

std::string card_toml(const char* slot, const char* vendor, const char* device, const char* extra)
{
    return std::string("[[card]]\nslot = \"") + slot + "\"\nvendor = " + vendor + "\ndevice = " + device +
           "\n" + extra;
}

const char* ATI_EXTRA = "link = \"agp\"\n[card.ati]\nrom_type = 8\n";

std::string machine(Card card)
{
    // An on-board controller without capabilities, which never qualifies.
    const std::string onboard = card_toml("00:02", "0x8086", "0x2562", "link = \"pci\"\ncaps = []\n");
    switch (card) {
    case Card::ati: return onboard + card_toml("01:00", "0x1002", "0x4E44", ATI_EXTRA);
    case Card::nvidia: return card_toml("01:00", "0x10DE", "0x0141", "[card.nvidia]\n");
    case Card::st: return card_toml("01:00", "0x104A", "0x0010", "");
    case Card::sis: return card_toml("01:00", "0x1039", "0x6325", "");
    case Card::other: return card_toml("01:00", "0x5333", "0x8A22", "");
    case Card::none: return onboard;
    }
    return "";
}

SimResult run(Card card, const char* cfg, std::vector<std::string> args, std::string keys = "",
              std::string toml = "")
{
    SimRun r;
    r.machine_toml = toml.empty() ? machine(card) : toml;
    if (cfg)
        r.files["kilnmark.cfg"] = cfg;
    r.args = std::move(args);
    r.stdin_text = std::move(keys);
    return run_sim(r);
}

class SimDispatch : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(SimDispatch, OutputAndStatus)
{
    const DispatchCase& c = GetParam();
    SimResult res = run(c.card, c.cfg, c.args, c.keys);
    EXPECT_EQ(res.out, c.out) << res.err;
    EXPECT_EQ(res.status, c.status) << res.err;
    EXPECT_EQ(res.files_after.count("errorid.tmp"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Entry, SimDispatch, ::testing::ValuesIn(dispatch_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SimEntry, NvidiaGetsEveryOption)
{
    SimResult res = run(Card::nvidia, CFG_OK, {"-nl"});
    EXPECT_EQ(res.out.rfind(TITLE "\nThis is NVIDIA VGA card\n", 0), 0u) << res.out;
    EXPECT_EQ(res.out.find("Error ID"), std::string::npos);
    EXPECT_EQ(res.status, 0);
}

} // namespace
