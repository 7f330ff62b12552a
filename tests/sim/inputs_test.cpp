// quorvel-sim and the files a run reads: kilnmark.cfg, the BIOS file and
// the machine file are read only when they are regular files of a sane
// size, opened without blocking. A link to /dev/zero (which never ends), a
// pipe (whose open waits for a writer) or a huge file is refused at once
// with the message a missing file gets, instead of hanging the run (which
// also held the card's lock) and ignoring its stop signals.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/run_sim.h"

namespace {

struct InputCase {
    const char* name;
    const char* setup;    // shell commands in the folder, which holds the examples
    const char* command;  // quorvel-sim's arguments
    int status;
    const char* out_ends;  // standard output ends with this ("" : not looked at)
    const char* err;       // standard error is this
};

// The example folder: the sample kilnmark.cfg and the example machines.
const std::string FOLDER = "cp '" + source_dir() + "/examples/kilnmark.cfg' '" + source_dir() + "/examples/machines/'* .";

#define CFG_REFUSED "This is ATi VGA card\nError opening kilnmark.cfg\n"

const InputCase INPUT_CASES[] = {
    {"ConfigLinkedToDevZero", "ln -sf /dev/zero kilnmark.cfg", "--machine ati-agp.toml -- -v", 1, CFG_REFUSED, ""},
    {"ConfigAPipe", "rm kilnmark.cfg && mkfifo kilnmark.cfg", "--machine ati-agp.toml -- -v", 1, CFG_REFUSED, ""},
    // The backup before a write reads the configuration first.
    {"ConfigAPipeBeforeABackup", "rm kilnmark.cfg && mkfifo kilnmark.cfg",
     "--machine ati-agp.toml --backup-dir b -- -p new.rom", 1, CFG_REFUSED, ""},
    {"ConfigOfTwoMegabytes", "truncate -s 2M kilnmark.cfg", "--machine ati-agp.toml -- -v", 1, CFG_REFUSED, ""},
    {"ConfigAFolder", "rm kilnmark.cfg && mkdir kilnmark.cfg", "--machine ati-agp.toml -- -v", 1, CFG_REFUSED, ""},
    {"AtiParallelBiosFileAPipe", "mkfifo in.rom", "--machine ati-agp.toml -- -p in.rom", 1,
     "\"in.rom\" File open error.\n\n", ""},
    {"AtiParallelBiosFileDevZero", "", "--machine ati-agp.toml -- -nw -pm 0 /dev/zero", 1,
     "\"/dev/zero\" File open error.\n\n\n   ERROR 0FL01", ""},
    {"AtiSerialBiosFileAPipe", "mkfifo in.rom", "--machine ati-sf-sst.toml -- -p in.rom", 1,
     "\"in.rom\" File open error.\n", ""},
    {"NvidiaBiosFileAPipe", "mkfifo in.rom", "--machine nv-byte.toml -- -p in.rom", 1,
     "Cannot open file: in.rom.\n", ""},
    {"NvidiaBiosFileLinkedToDevZero", "ln -s /dev/zero in.rom", "--machine nv-byte.toml -- -p in.rom", 1,
     "Cannot open file: in.rom.\n", ""},
    {"MachineFileAPipe", "mkfifo m.toml", "--machine m.toml -- -v", 125, "",
     "m.toml: not a machine file (a regular file of at most 1 MB)\n"},
};

class Inputs : public ::testing::TestWithParam<InputCase> {};

TEST_P(Inputs, RefusedAtOnce)
{
    const InputCase& c = GetParam();
    ScratchDir d;
    ASSERT_EQ(d.sh(std::string(FOLDER) + (c.setup[0] ? " && " : "") + c.setup), 0);
    // Bounded: before the mend these runs never ended (killed here after 20 s: they ignored SIGTERM too).
    const int status = d.sh("timeout -s KILL 20 '" + sim_bin() + "' " + c.command + " </dev/null >out.txt 2>err.txt");
    EXPECT_EQ(status, c.status) << d.file("err.txt");
    const std::string out = d.file("out.txt"), ends = c.out_ends;
    EXPECT_EQ(out.substr(out.size() >= ends.size() ? out.size() - ends.size() : 0), ends) << out;
    EXPECT_EQ(d.file("err.txt"), c.err);
}

INSTANTIATE_TEST_SUITE_P(NotRegularOrTooLarge, Inputs, ::testing::ValuesIn(INPUT_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The files the program writes in the folder (the result file, the error
// log) are opened without waiting too: a pipe of that name that nobody
// reads is skipped as a file that cannot be created, and the run ends.
TEST(Outputs, APipeNobodyReadsIsSkipped)
{
    const struct {
        const char* name;
        const char* command;
        int status;
    } cases[] = {
        {"errorid.tmp", "--machine ati-agp.toml -- -ps -v", 0},
        {"error.log", "--machine ati-agp.toml -- -p missing.rom", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir d;
        ASSERT_EQ(d.sh(std::string(FOLDER) + " && mkfifo " + c.name), 0);
        const int status =
            d.sh("timeout -s KILL 20 '" + sim_bin() + "' " + c.command + " </dev/null >out.txt 2>err.txt");
        EXPECT_EQ(status, c.status) << d.file("err.txt");
        EXPECT_EQ(d.sh(std::string("test -p ") + c.name), 0) << "the pipe was replaced";
    }
}

// A save may go to a device or a pipe as it is: `-s /dev/stdout | ...`
// gets the ROM (/dev/stdout is then a link to "pipe:[N]", which only the
// kernel follows), on both roads.
TEST(Outputs, ASaveToAPipeGetsTheRom)
{
    const struct {
        const char* machine;
        const char* rom;  // the card's content file ("": an erased part, 130560 bytes saved)
    } cases[] = {{"ati-agp.toml", ""}, {"nv-byte.toml", "nv-byte-card.rom"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.machine);
        ScratchDir d;
        ASSERT_EQ(d.sh(FOLDER), 0);
        ASSERT_EQ(d.sh("{ timeout -s KILL 20 '" + sim_bin() + "' --machine " + c.machine +
                       " -- -s /dev/stdout </dev/null 2>err.txt; echo $? >status; } | cat >out.txt"),
                  0);
        EXPECT_EQ(d.file("status"), "0\n") << d.file("err.txt");
        const std::string out = d.file("out.txt");
        EXPECT_EQ(out.find("File open error"), std::string::npos) << out.substr(0, 200);
        EXPECT_EQ(out.find("Cannot open file"), std::string::npos) << out.substr(0, 200);
        // The saved bytes among the lines: the erased part's, or the image's first 32 KB.
        const std::string rom = c.rom[0] ? d.file(c.rom).substr(0, 32768) : std::string(130560, '\xFF');
        ASSERT_GE(rom.size(), 32768u);
        EXPECT_NE(out.find(rom), std::string::npos);
    }
}

} // namespace
