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

// The scan's last slot is bus 30, device 31; a card on bus 31 is never seen.
TEST(SimEntry, ScanEndsBeforeBus31)
{
    const struct {
        const char* slot;
        const char* out;
    } cases[] = {
        {"1e:1f", ATI HELP},
        {"1f:00", TITLE "\nThis VGA card is UNKNOWN\n\n"},
    };
    for (const auto& c : cases) {
        SimResult res = run(Card::ati, CFG_OK, {}, "", card_toml(c.slot, "0x1002", "0x4E44", ATI_EXTRA));
        EXPECT_EQ(res.out, c.out) << c.slot << res.err;
        EXPECT_EQ(res.status, 0) << c.slot;
    }
}

// Runs on the ATI card with the sample configuration.
SimResult run_ati(std::vector<std::string> args, std::string keys = "", std::string toml = "")
{
    SimRun r;
    r.machine_toml = toml.empty() ? machine(Card::ati) : toml;
    r.with_kilnmark = true;
    r.args = std::move(args);
    r.stdin_text = std::move(keys);
    return run_sim(r);
}

#define PM_USAGE "Format : quorvel -pm <filename> [r]\n"
#define P_USAGE "Format : quorvel -p <filename> [r]\n"
#define BANNER "\n   ERROR 0FL01"
#define WAIT " : press '1' to continue\n"

struct SimReportCase {
    const char* name;
    std::vector<std::string> args;
    std::string keys;
    std::string out;
    int status;
    const char* result_file;  // errorid.tmp, or null: none
};

class SimReport : public ::testing::TestWithParam<SimReportCase> {};

TEST_P(SimReport, BannerResultFileAndStatus)
{
    const SimReportCase& c = GetParam();
    SimResult res = run_ati(c.args, c.keys);
    EXPECT_EQ(res.out, c.out) << res.err;
    EXPECT_EQ(res.status, c.status) << res.err;
    if (c.result_file)
        EXPECT_EQ(res.files_after["errorid.tmp"], c.result_file);
    else
        EXPECT_EQ(res.files_after.count("errorid.tmp"), 0u);
}

// The command's usage refusal is a result of 1 before it touches a card.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, SimReport,
    ::testing::Values(
        SimReportCase{"PmFailureFileNoWait", {"-pm", "0", "-ps", "-nw"}, "", ATI PM_USAGE BANNER, 1, "0FL01\n"},
        SimReportCase{"PmFailureWaitsForOne", {"-pm", "0"}, "xy1", ATI PM_USAGE BANNER WAIT, 1, nullptr},
        SimReportCase{"PmFailureInputClosed", {"-pm"}, "", ATI PM_USAGE BANNER WAIT, 1, nullptr},
        // -p ends at once on a result other than 3: no banner, no file.
        SimReportCase{"ProgramFailureNoReport", {"-ps", "-p"}, "", ATI P_USAGE, 1, nullptr},
        SimReportCase{"ProgramFolded", {"/P", "-ps"}, "", ATI P_USAGE, 1, nullptr},
        SimReportCase{"ForceConfirmed", {"-u", "-ps"}, "Y", ATI PROMPT "Y\n\n" P_USAGE, 1, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// An ATI card whose register window cannot be mapped: opening the access
// fails, which the program command reports as 3.
const std::string MAP_FAILS = "[[card]]\nslot = \"01:00\"\nvendor = 0x1002\ndevice = 0x4E44\n"
                              "faults = { map_fails = true }\n[card.ati]\nrom_type = 8\n";
#define MAP_ERROR "Parallel ROM\nReg mapping error.\n"

TEST(SimEntry, ProgramRetriedFiveTimesThenReported)
{
    SimResult res = run_ati({"-ps", "-p", "x.rom"}, "", MAP_FAILS);
    EXPECT_EQ(res.out, ATI MAP_ERROR MAP_ERROR MAP_ERROR MAP_ERROR MAP_ERROR BANNER WAIT);
    EXPECT_EQ(res.status, 3);
    EXPECT_EQ(res.files_after["errorid.tmp"], "0FL01\n");
}

// -pm makes one attempt and reports whatever it returned.
TEST(SimEntry, PmNotRetried)
{
    SimResult res = run_ati({"-pm", "0", "x.rom", "-nw"}, "", MAP_FAILS);
    EXPECT_EQ(res.out, ATI MAP_ERROR BANNER);
    EXPECT_EQ(res.status, 3);
}

// A program run that succeeds: -p exits at once without a result file,
// -pm goes through the report and writes PASS.
TEST(SimEntry, ProgramSuccess)
{
    SimRun save;
    save.with_kilnmark = true;  // the built-in card and its sample BIOS
    save.args = {"-s", "saved.rom"};
    SimResult saved = run_sim(save);
    ASSERT_EQ(saved.status, 0);
    ASSERT_EQ(saved.files_after.count("saved.rom"), 1u);
    for (const char* cmd : {"-p", "-pm"}) {
        SimRun r;
        r.with_kilnmark = true;
        r.files["saved.rom"] = saved.files_after["saved.rom"];
        r.args = {"-ps", cmd};
        if (std::string(cmd) == "-pm")
            r.args.push_back("0");
        r.args.push_back("saved.rom");
        SimResult res = run_sim(r);
        EXPECT_EQ(res.status, 0) << cmd << res.out;
        EXPECT_NE(res.out.find("Rom already programmed.\n"), std::string::npos) << cmd;
        EXPECT_EQ(res.out.find("ERROR"), std::string::npos) << cmd;
        if (std::string(cmd) == "-p")
            EXPECT_EQ(res.files_after.count("errorid.tmp"), 0u);
        else
            EXPECT_EQ(res.files_after["errorid.tmp"], "PASS\n");
    }
}

// -c and -v that show the board report success; with -ps the batch file gets PASS.
TEST(SimEntry, IdentityAndChecksumPass)
{
    for (const char* cmd : {"-c", "-v"}) {
        SimResult res = run_ati({"-ps", cmd});
        EXPECT_EQ(res.status, 0) << cmd;
        EXPECT_EQ(res.files_after["errorid.tmp"], "PASS\n") << cmd;
        EXPECT_EQ(res.out.find("ERROR"), std::string::npos) << cmd;
    }
}

// A removed option leaves no trace: -ps -s behaves exactly as -s, and
// -s and -i end with their own result and no report.
TEST(SimEntry, RemovedOptionLeavesNoTrace)
{
    const std::vector<std::vector<std::string>> commands = {{"-s", "out.rom"}, {"-i"}};
    for (const auto& cmd : commands) {
        SimResult plain = run_ati(cmd);
        std::vector<std::string> args = {"-ps"};
        args.insert(args.end(), cmd.begin(), cmd.end());
        args.push_back("-nw");
        SimResult with_ps = run_ati(args);
        EXPECT_EQ(with_ps.out, plain.out) << cmd[0];
        EXPECT_EQ(with_ps.status, plain.status) << cmd[0];
        EXPECT_EQ(with_ps.files_after, plain.files_after) << cmd[0];
        EXPECT_EQ(with_ps.files_after.count("errorid.tmp"), 0u) << cmd[0];
        EXPECT_EQ(with_ps.out.find("ERROR"), std::string::npos) << cmd[0];
    }
}

} // namespace
