// The entry's own logic on a fake PC: classification messages, the
// configuration checks, option removal, command selection and the
// forced-flash prompt, with the exact standard output and exit status.
// Nothing here reaches an ATI command.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "front/quorvel.h"
#include "tests/front/dispatch_cases.h"
#include "tests/front/on_fake_pc.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
    std::string out;
    int status;
};

// Runs quorvel_main in a fresh folder holding kilnmark.cfg (when given).
class Dispatch : public OnFakePc<> {
protected:
    Outcome run(const char* cfg, std::vector<std::string> args, const std::string& keys = "")
    {
        if (cfg)
            std::ofstream("kilnmark.cfg", std::ios::binary) << cfg;
        pc.keys = keys;
        args.insert(args.begin(), "quorvel");
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::testing::internal::CaptureStdout();
        int status = quorvel_main(static_cast<int>(args.size()), argv.data());
        return {::testing::internal::GetCapturedStdout(), status};
    }
};

class DispatchTable : public Dispatch, public ::testing::WithParamInterface<DispatchCase> {};

TEST_P(DispatchTable, OutputAndStatus)
{
    const DispatchCase& c = GetParam();
    for (const FakeDevice& d : fake_devices(c.card))
        pc.add(d);
    Outcome o = run(c.cfg, c.args, c.keys);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.status, c.status);
    EXPECT_FALSE(fs::exists("errorid.tmp"));  // no command ran: nothing to report
}

INSTANTIATE_TEST_SUITE_P(Entry, DispatchTable, ::testing::ValuesIn(dispatch_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The NVIDIA road gets the whole command line; its own output and its
// result are its own (the BIOS search of this PC finds no chip: the
// driver fails).
TEST_F(Dispatch, NvidiaHandOverEndsWithTheDriversResult)
{
    for (const FakeDevice& d : fake_devices(Card::nvidia))
        pc.add(d);
    Outcome o = run(CFG_OK, {"-nl"});
    EXPECT_EQ(o.out.rfind(TITLE "\nThis is NVIDIA VGA card\n", 0), 0u) << o.out;
    EXPECT_EQ(o.out.find("Error ID"), std::string::npos);
    EXPECT_NE(o.out.find("\nSupported device not found."), std::string::npos) << o.out;
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(pc.nearptr_calls, 2);  // enabled for the scan, withdrawn after the driver
}

// A kilnmark.cfg that is a folder (or anything else that opens but cannot
// be read) is no configuration.
TEST_F(Dispatch, ConfigThatIsAFolderCannotBeOpened)
{
    for (const FakeDevice& d : fake_devices(Card::ati))
        pc.add(d);
    fs::create_directory("kilnmark.cfg");
    Outcome o = run(nullptr, {"-v"});
    EXPECT_EQ(o.out, ATI "Error opening kilnmark.cfg\n");
    EXPECT_EQ(o.status, 1);
}

// One process may run the entry more than once: nothing of the first run
// (here -d) carries over into the second.
TEST_F(Dispatch, SecondRunStartsFresh)
{
    for (const FakeDevice& d : fake_devices(Card::ati))
        pc.add(d);
    Outcome first = run(CFG_OK, {"-d", "-x"});
    EXPECT_EQ(first.out, ATI HEAD_ECHO HELP);
    Outcome second = run(CFG_OK, {"-x"});
    EXPECT_EQ(second.out, ATI HELP);
    EXPECT_EQ(second.status, 1);
    // The third run's own tables: its echo numbers the records from 0
    // again, as the first did, not after the first run's.
    Outcome third = run(CFG_OK, {"-d", "-x"});
    EXPECT_EQ(third.out, first.out);
}

} // namespace
