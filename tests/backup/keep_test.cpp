// The steps of a backup: which command lines write flash on each road,
// keeping one copy of two reads (compared, on the disk and read back,
// never over an older backup, nothing left behind when it fails), the
// names, and the hidden copies dead runs leave.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/common/backup.h"
#include "tests/support/run_sim.h"
#include "tests/backup/backup_helpers.h"

namespace {

namespace fs = std::filesystem;

std::vector<char*> argv_of(std::vector<std::string>& words)
{
    std::vector<char*> v;
    for (std::string& w : words)
        v.push_back(w.data());
    v.push_back(nullptr);
    return v;
}

TEST(BackupCommands, WhichCommandLinesWriteFlash)
{
    struct Row {
        std::vector<std::string> args;  // after the program name
        bool ati;                       // writes on the ATI road
        int adapter;                    // the adapter it names (when it writes)
        bool nv;                        // writes on the NVIDIA road
    };
    const Row rows[] = {
        {{"-p", "a.rom"}, true, 0, true},
        {{"/P", "a.rom"}, true, 0, true},
        {{"-u", "a.rom"}, true, 0, true},
        {{"-pm", "2", "a.rom"}, true, 2, true},
        {{"-pm", "x", "a.rom"}, false, 0, true},   // no adapter number: the program refuses it
        {{"-PM", "1", "a.rom"}, false, 0, true},   // help on the ATI road; p on the NVIDIA road
        {{"-ps", "-f", "-p", "a.rom"}, true, 0, true},   // to the NVIDIA scan -ps is the program command
        {{"-d", "-s", "out.rom"}, false, 0, false},
        {{"-p", "a.rom", "-nl"}, false, 0, true},  // -nl ends the ATI run first
        {{"-v"}, false, 0, false},
        {{"-c"}, false, 0, false},
        {{"-i"}, false, 0, false},
        {{"a.rom", "-p"}, false, 0, true},         // NVIDIA takes the name met before the command
        {{"-x", "-p", "a.rom"}, false, 0, true},   // an unknown option is a file name to the NVIDIA scan
        {{"-s", "x", "-p"}, false, 0, false},      // the first command is the one taken
        {{"-?", "-p"}, false, 0, false},
        {{}, false, 0, false},
    };
    for (const Row& r : rows) {
        std::vector<std::string> words = {"quorvel"};
        words.insert(words.end(), r.args.begin(), r.args.end());
        std::vector<char*> argv = argv_of(words);
        int adapter = -7;
        std::string line;
        for (const std::string& w : r.args)
            line += w + " ";
        EXPECT_EQ(qv::ati_command_writes(static_cast<int>(words.size()), argv.data(), &adapter), r.ati) << line;
        if (r.ati) {
            EXPECT_EQ(adapter, r.adapter) << line;
        }
        EXPECT_EQ(qv::nv_command_writes(static_cast<int>(words.size()), argv.data()), r.nv) << line;
    }
}

// A read that gives `bytes[call]`.
struct FakeRead {
    std::vector<std::string> bytes;
    int calls = 0;
    const char* fail_with = nullptr;
    static bool run(void* ctx, std::vector<uint8_t>* out, std::string* why)
    {
        auto* f = static_cast<FakeRead*>(ctx);
        const size_t k = static_cast<size_t>(f->calls++);
        if (f->fail_with) {
            *why = f->fail_with;
            return false;
        }
        out->assign(f->bytes[k].begin(), f->bytes[k].end());
        return true;
    }
};

std::string part_113(const std::vector<uint8_t>&) { return "113-70342-118"; }

// Reads and keeps in one go, as the first write of the card does.
bool read_and_keep(const std::string& dir, uint8_t bus, uint8_t device, qv::PartFn part, FakeRead* r,
                   std::string* kept, std::string* why)
{
    qv::PendingBackup p;
    if (!qv::read_backup(dir, bus, device, part, "20261224-213000", FakeRead::run, r, &p, why))
        return false;
    return qv::keep_backup(&p, kept, why);
}

TEST(BackupKeep, TwoEqualReadsKeepOneCopyUnderItsNameInANewFolder)
{
    ScratchDir d;
    const std::string rom(131072, '\x5A');
    FakeRead r{{rom, rom}};
    qv::PendingBackup p;
    std::string kept, why;
    ASSERT_TRUE(qv::read_backup(d.path + "/a/b", 0x0A, 0x1F, part_113, "20261224-213000", FakeRead::run, &r, &p,
                                &why))
        << why;
    EXPECT_EQ(r.calls, 2);
    // Until the card is written the copy is hidden, under this run's pid.
    EXPECT_EQ(files_in(d.path + "/a/b"),
              std::vector<std::string>{".quorvel-backup-0A-1F-" + std::to_string(::getpid()) + ".tmp"});
    EXPECT_EQ(read_file_bytes(p.temp), rom);
    ASSERT_TRUE(qv::keep_backup(&p, &kept, &why)) << why;
    EXPECT_EQ(kept, d.path + "/a/b/quorvel-backup-0A-1F-113-70342-118-20261224-213000.rom");
    EXPECT_EQ(read_file_bytes(kept), rom);
    EXPECT_EQ(files_in(d.path + "/a/b"), std::vector<std::string>{"quorvel-backup-0A-1F-113-70342-118-20261224-213000.rom"});
}

TEST(BackupKeep, ACopyNotKeptLeavesNothing)
{
    ScratchDir d;
    const std::string rom(4096, 'r');
    FakeRead r{{rom, rom}};
    qv::PendingBackup p;
    std::string why;
    ASSERT_TRUE(qv::read_backup(d.path, 1, 0, nullptr, "20261224-213000", FakeRead::run, &r, &p, &why)) << why;
    qv::drop_backup(&p);
    EXPECT_EQ(files_in(d.path), std::vector<std::string>{});
}

TEST(BackupKeep, AnOlderBackupOfTheSameSecondIsNeverReplaced)
{
    ScratchDir d;
    const std::string older(100, 'o'), newer(100, 'n');
    ASSERT_TRUE(write_file_bytes(d.path + "/quorvel-backup-01-00-20261224-213000.rom", older));
    FakeRead r{{newer, newer, newer, newer}};
    std::string kept, why;
    ASSERT_TRUE(read_and_keep(d.path, 1, 0, nullptr, &r, &kept, &why)) << why;
    EXPECT_EQ(kept, d.path + "/quorvel-backup-01-00-20261224-213000-2.rom");
    EXPECT_EQ(read_file_bytes(d.path + "/quorvel-backup-01-00-20261224-213000.rom"), older);
    EXPECT_EQ(read_file_bytes(kept), newer);
    r.calls = 0;
    ASSERT_TRUE(read_and_keep(d.path, 1, 0, nullptr, &r, &kept, &why)) << why;
    EXPECT_EQ(kept, d.path + "/quorvel-backup-01-00-20261224-213000-3.rom");
}

TEST(BackupKeep, NoCopyIsKeptWhenItCannotBeTrusted)
{
    struct Row {
        const char* name;
        FakeRead read;
        const char* why;
    };
    const std::string rom(4096, '\x11');
    std::string changed = rom;
    changed[1000] = '\x10';
    Row rows[] = {
        {"ReadsDiffer", {{rom, changed}},
         "the two reads of the ROM differ (first at offset 1000): the card does not read back steadily"},
        {"ReadFails", {{}, 0, "Error: accessing EEPROM"}, "the ROM cannot be read: Error: accessing EEPROM"},
        {"NothingRead", {{"", ""}}, "the ROM read gave no bytes"},
    };
    for (Row& r : rows) {
        ScratchDir d;
        std::string kept, why;
        EXPECT_FALSE(read_and_keep(d.path, 1, 0, nullptr, &r.read, &kept, &why)) << r.name;
        EXPECT_EQ(why, r.why) << r.name;
        EXPECT_EQ(files_in(d.path), std::vector<std::string>{}) << r.name;
    }
}

// A disk that takes fewer bytes than the copy holds: the copy is read back
// before it counts, and a short one is removed.
TEST(BackupKeep, ACopyTheDiskDoesNotHoldWholeIsRefused)
{
    ScratchDir d;
    const std::string rom(131072, '\x33');
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = {65536, 65536};
        ::setrlimit(RLIMIT_FSIZE, &small);
        FakeRead r{{rom, rom}};
        std::string kept, why;
        const bool ok = read_and_keep(d.path, 1, 0, nullptr, &r, &kept, &why);
        const std::string want = "the copy in " + d.path + " is shorter than the ROM (65536 of 131072 bytes): no room?";
        ::_exit(!ok && why == want && files_in(d.path).empty() ? 0 : 1);
    }
    int st = 0;
    ASSERT_EQ(::waitpid(child, &st, 0), child);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
}

TEST(BackupKeep, FolderThatCannotBeMade)
{
    ScratchDir d;
    ASSERT_TRUE(write_file_bytes(d.path + "/plain", "x"));
    const std::string rom(16, 'r');
    FakeRead r{{rom, rom}};
    std::string kept, why;
    EXPECT_FALSE(read_and_keep(d.path + "/plain/sub", 1, 0, nullptr, &r, &kept, &why));
    EXPECT_EQ(why, "cannot create the folder " + d.path + "/plain/sub: " + d.path + "/plain is not a folder");
    EXPECT_EQ(r.calls, 0);  // nothing read from the card for a backup that cannot be kept
}

TEST(BackupNames, CarryTheSlotThePartNumberAndTheTime)
{
    EXPECT_EQ(qv::backup_name(0x01, 0x00, "113-70342-118", "20261224-213000", 1),
              "quorvel-backup-01-00-113-70342-118-20261224-213000.rom");
    EXPECT_EQ(qv::backup_name(0x01, 0x00, "", "20261224-213000", 2), "quorvel-backup-01-00-20261224-213000-2.rom");
    // A part number is what the ROM says: nothing of it may leave the folder.
    EXPECT_EQ(qv::backup_name(0x0A, 0x1F, "113-../ x\n*9", "20261224-213000", 1),
              "quorvel-backup-0A-1F-113-____x__9-20261224-213000.rom");

    struct Row {
        const char* path;
        bool ok;
        uint8_t bus, device;
    };
    const Row rows[] = {
        {"bk/quorvel-backup-01-00-113-70342-118-20261224-213000.rom", true, 0x01, 0x00},
        {"/x/quorvel-backup-0A-1F-20261224-213000-2.rom", true, 0x0A, 0x1F},
        {"quorvel-backup-01-20-20261224-213000.rom", false, 0, 0},  // no device 0x20
        {"saved.rom", false, 0, 0},
        {"quorvel-backup-1-0-x.rom", false, 0, 0},
    };
    for (const Row& r : rows) {
        uint8_t b = 0, d = 0;
        EXPECT_EQ(qv::backup_slot(r.path, &b, &d), r.ok) << r.path;
        if (r.ok) {
            EXPECT_EQ(b, r.bus) << r.path;
            EXPECT_EQ(d, r.device) << r.path;
        }
    }
}

// A hidden copy goes when its run is dead, never while it lives.
TEST(BackupStale, DeadRunsCopiesGoLiveRunsStay)
{
    ScratchDir d;
    // A run that has ended: its pid is no process any more.
    const pid_t gone = ::fork();
    ASSERT_GE(gone, 0);
    if (gone == 0)
        ::_exit(0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    // A run that lives and holds its copy, as a run does.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t alive = ::fork();
    ASSERT_GE(alive, 0);
    if (alive == 0) {
        const std::string mine = d.path + "/.quorvel-backup-01-00-" + std::to_string(::getpid()) + ".tmp";
        const int fd = ::open(mine.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
        ::flock(fd, LOCK_EX);
        char b = 1;
        (void)!::write(ready[1], &b, 1);
        ::pause();
        ::_exit(0);
    }
    char b;
    ASSERT_EQ(::read(ready[0], &b, 1), 1);
    const std::string dead_new = ".quorvel-backup-01-00-" + std::to_string(gone) + ".tmp";
    const std::string dead_old = ".quorvel-backup-02-00-" + std::to_string(gone) + "-1.tmp";  // two copies, as before
    const std::string held = ".quorvel-backup-01-00-" + std::to_string(alive) + ".tmp";
    for (const std::string& f : {dead_new, dead_old})
        ASSERT_TRUE(write_file_bytes(d.path + "/" + f, "x"));
    ASSERT_TRUE(write_file_bytes(d.path + "/quorvel-backup-01-00-20261224-213000.rom", "kept"));
    ASSERT_TRUE(write_file_bytes(d.path + "/.quorvel-backup-notes.tmp", "not ours"));

    EXPECT_EQ(qv::clean_stale_backups(d.path), 2);
    EXPECT_EQ(files_in(d.path), (std::vector<std::string>{held, ".quorvel-backup-notes.tmp",
                                                          "quorvel-backup-01-00-20261224-213000.rom"}));
    ::kill(alive, SIGKILL);
    ::waitpid(alive, nullptr, 0);
}

} // namespace
