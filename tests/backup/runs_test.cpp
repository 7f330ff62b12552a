// A backup in the life of a run: a run that refuses before writing keeps
// nothing, a stop signal while the copy waits removes it, and a restore
// refuses, before anything is written, what it cannot put back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/example_bench.h"
#include "tests/backup/backup_helpers.h"

namespace {

namespace fs = std::filesystem;

std::string mkbios_cmd(const std::string& args, const std::string& out)
{
    return "'" + bin_dir() + "/mkbios' " + args + " -o " + out;
}

TEST(BackupRuns, ARunThatRefusesBeforeWritingKeepsNothing)
{
    struct Row {
        const char* name;
        const char* machine;
        const char* make;  // the file -p is given: mkbios arguments, or "save" for the ROM itself
        const char* said;  // in the program's output
        int status;
    };
    const Row rows[] = {
        {"older", "ati-agp.toml", "--device 0x4E44 --part 113-70342-117", "is older than BIOS", 1},
        {"other_board", "ati-agp.toml", "--device 0x4E44 --part 113-71111-118", "Error: BIOS P/N doesn't match.", 1},
        {"file_check", "ati-agp.toml", "--device 0x4E44 --number 2 --bad-checksum", "Rom file data checksum error.", 1},
        {"already_parallel", "ati-agp.toml", "save", "Rom already programmed.", 0},
        {"already_serial", "ati-sf-st.toml", "save", "Rom already programmed.", 2},
        {"nv_other_card", "nv-byte.toml", "--vendor 0x10DE --device 0x0322 --card 9", "does not match with VGA card",
         1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ExampleBench b(r.machine);
        if (std::string(r.make) == "save")
            b.sim(std::string("--machine ") + r.machine + " -- -s new.rom");
        else
            b.sh(mkbios_cmd(r.make, "new.rom"));
        const std::vector<std::string> before = b.content_bytes(r.machine);
        const int st = b.sim(std::string("--machine ") + r.machine + " --backup-dir bk -- -p new.rom");
        EXPECT_EQ(st, r.status) << b.out;
        EXPECT_NE(b.out.find(r.said), std::string::npos) << b.out;
        EXPECT_EQ(b.content_bytes(r.machine), before);
        EXPECT_EQ(files_in(b.path + "/bk"), std::vector<std::string>{}) << b.err;
        EXPECT_EQ(b.err.find("backup"), std::string::npos) << b.err;
    }
}

// The trace on a pipe holds the run back while the test does not read it:
// once the hidden copy is on the disk, a stop signal reaches the run
// before it can write the card.
TEST(BackupRuns, AStopSignalWhileTheCopyWaitsRemovesIt)
{
    ExampleBench b("ati-agp.toml");
    b.sh(mkbios_cmd("--device 0x4E44 --number 2", "new.rom"));
    const std::vector<std::string> before = b.content_bytes("ati-agp.toml");
    int tr[2];
    ASSERT_EQ(::pipe(tr), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::chdir(b.path.c_str()) != 0)
            ::_exit(126);
        ::close(tr[0]);
        const int quiet = ::open("/dev/null", O_RDWR);
        ::dup2(quiet, 0);
        ::dup2(quiet, 1);
        ::dup2(::open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
        ::dup2(tr[1], 3);
        ::execl(sim_bin().c_str(), sim_bin().c_str(), "--machine", "ati-agp.toml", "--trace", "/dev/fd/3",
                "--backup-dir", "bk", "--", "-p", "new.rom", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(tr[1]);
    bool sent = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{tr[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buf[65536];
        if (::read(tr[0], buf, sizeof buf) <= 0)
            break;
        const std::vector<std::string> now = files_in(b.path + "/bk");
        if (!sent && !now.empty() && now[0][0] == '.') {
            ::kill(pid, SIGINT);
            sent = true;
        }
    }
    ::close(tr[0]);
    int st = 0;
    ::waitpid(pid, &st, 0);
    ASSERT_TRUE(sent) << "the hidden copy never showed";
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 130) << st;
    EXPECT_EQ(files_in(b.path + "/bk"), std::vector<std::string>{}) << b.file("err.txt");
    EXPECT_EQ(b.content_bytes("ati-agp.toml"), before);
}

// A card whose ROM BAR decodes 64 KB, under the 128 KB window: the
// backup holds the part once and all ones past the BAR, and the restore
// takes that as what such a card shows and puts the part back exactly.
TEST(BackupRuns, ARomBarOf64KbIsBackedUpAndRestoredAsItShows)
{
    ExampleBench b("ati-agp.toml");
    std::string machine = read_file_bytes(b.path + "/ati-agp.toml");
    machine.insert(machine.find("\n[card.ati]"), "\nrom_bar = 0x10000");
    write_file_bytes(b.path + "/ati-agp.toml", machine);
    const std::string part = b.content_bytes("ati-agp.toml")[0];
    ASSERT_EQ(part.size(), 0x10000u);
    std::string next = part;
    // Two bytes of the image the program command writes, its sum kept.
    next[0x200] = static_cast<char>(next[0x200] + 1);
    next[0x201] = static_cast<char>(next[0x201] - 1);
    write_file_bytes(b.path + "/new.rom", next);
    ASSERT_EQ(b.sim("--machine ati-agp.toml --backup-dir bk -- -f -p new.rom"), 0) << b.out << b.err;
    ASSERT_EQ(b.content_bytes("ati-agp.toml")[0], next);
    const std::vector<std::string> kept = files_in(b.path + "/bk");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_file_bytes(b.path + "/bk/" + kept[0]), part + std::string(0x10000, '\xFF'));
    EXPECT_EQ(b.sim("--machine ati-agp.toml --backup-dir bk --restore bk/" + kept[0]), 0) << b.err;
    EXPECT_EQ(b.content_bytes("ati-agp.toml")[0], part);
    // A copy of a part mirrored over the whole window is not what this card shows.
    write_file_bytes(b.path + "/quorvel-backup-01-00-20261224-213000.rom", part + part);
    EXPECT_EQ(b.sim("--machine ati-agp.toml --no-backup --restore quorvel-backup-01-00-20261224-213000.rom"), 125);
    EXPECT_NE(b.err.find("nothing written: the copy does not repeat every 65536 bytes"), std::string::npos) << b.err;
}

TEST(BackupRuns, ARestoreRefusesWhatItCannotPutBack)
{
    ExampleBench b("ati-agp.toml");
    const std::string part = b.content_bytes("ati-agp.toml")[0];
    std::string window = part + part;
    std::string other = window;
    other[0x10005] ^= 1;  // no 64 KB part shows so
    write_file_bytes(b.path + "/quorvel-backup-01-00-20261224-213000.rom", window);
    write_file_bytes(b.path + "/quorvel-backup-01-00-20261224-213001.rom", part);
    write_file_bytes(b.path + "/quorvel-backup-01-00-20261224-213002.rom", other);
    write_file_bytes(b.path + "/quorvel-backup-05-00-20261224-213000.rom", window);
    write_file_bytes(b.path + "/saved.rom", window);
    struct Row {
        const char* file;
        const char* why;
    };
    const Row rows[] = {
        {"saved.rom", "not a backup's name (quorvel-backup-BB-DD-...): the card it came from is not known"},
        {"quorvel-backup-01-00-20261224-213001.rom",
         "not a backup of an ATI card: it holds 65536 bytes, a backup the whole ROM window (131072)"},
        {"quorvel-backup-01-00-20261224-213002.rom",
         "the copy does not repeat every 65536 bytes as this 65536-byte part shows"},
        {"quorvel-backup-05-00-20261224-213000.rom", "no ATI adapter the program lists at 05:00"},
        {"quorvel-backup-01-00-20261224-213009.rom", "No such file or directory"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.file);
        EXPECT_EQ(b.sim(std::string("--machine ati-agp.toml --backup-dir bk --restore ") + r.file), 125);
        EXPECT_EQ(b.err, std::string("quorvel-sim: ") + r.file + ": nothing written: " + r.why + "\n");
        EXPECT_EQ(b.out, "");
        EXPECT_EQ(b.content_bytes("ati-agp.toml")[0], part);
        EXPECT_EQ(files_in(b.path + "/bk"), std::vector<std::string>{});
    }
    // Without the configuration the road lists no adapter at all: that is
    // what is said, not that the card is missing.
    ASSERT_EQ(::rename((b.path + "/kilnmark.cfg").c_str(), (b.path + "/away.cfg").c_str()), 0);
    EXPECT_EQ(b.sim("--machine ati-agp.toml --backup-dir bk --restore quorvel-backup-01-00-20261224-213000.rom"), 125);
    EXPECT_EQ(b.err, "quorvel-sim: quorvel-backup-01-00-20261224-213000.rom: nothing written: no kilnmark.cfg with the "
                     "ATI chips and flash parts to read\n");
    EXPECT_EQ(b.content_bytes("ati-agp.toml")[0], part);
    ASSERT_EQ(::rename((b.path + "/away.cfg").c_str(), (b.path + "/kilnmark.cfg").c_str()), 0);
    // The good copy goes back, with a backup of what the card held first.
    EXPECT_EQ(b.sim("--machine ati-agp.toml --backup-dir bk --restore quorvel-backup-01-00-20261224-213000.rom"), 0)
        << b.err;
    EXPECT_EQ(b.out,
              "Restored quorvel-backup-01-00-20261224-213000.rom to the card at 01:00: 131072 of 131072 bytes "
              "verified.\n");
    EXPECT_EQ(files_in(b.path + "/bk").size(), 1u);
}

} // namespace
