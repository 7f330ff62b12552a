// The steps of a backup: which command lines write flash on each road, and
// keeping one copy of two saves (compared, never over an older backup,
// nothing left behind when it fails).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/common/backup.h"
#include "tests/support/run_sim.h"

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

// A save that writes `bytes[call]` and claims `claimed[call]` bytes.
struct FakeSave {
    std::vector<std::string> bytes;
    std::vector<uint32_t> claimed;
    int calls = 0;
    const char* fail_with = nullptr;
    static bool run(void* ctx, const std::string& path, uint32_t* size, std::string* why)
    {
        auto* f = static_cast<FakeSave*>(ctx);
        const size_t k = static_cast<size_t>(f->calls++);
        if (f->fail_with) {
            *why = f->fail_with;
            return false;
        }
        write_file_bytes(path, f->bytes[k]);
        *size = f->claimed.empty() ? static_cast<uint32_t>(f->bytes[k].size()) : f->claimed[k];
        return true;
    }
};

std::vector<std::string> files_in(const std::string& dir)
{
    std::vector<std::string> out;
    if (fs::is_directory(dir))
        for (const auto& e : fs::directory_iterator(dir))
            out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(BackupKeep, TwoEqualReadsKeepOneCopyUnderItsNameInANewFolder)
{
    ScratchDir d;
    const std::string rom(65536, '\x5A');
    FakeSave s{{rom, rom}, {}};
    std::string kept, why;
    ASSERT_TRUE(qv::keep_backup(d.path + "/a/b", 0x0A, 0x1F, "20261224-213000", FakeSave::run, &s, &kept, &why)) << why;
    EXPECT_EQ(s.calls, 2);
    EXPECT_EQ(kept, d.path + "/a/b/quorvel-backup-0A-1F-20261224-213000.rom");
    EXPECT_EQ(read_file_bytes(kept), rom);
    EXPECT_EQ(files_in(d.path + "/a/b"), std::vector<std::string>{"quorvel-backup-0A-1F-20261224-213000.rom"});
}

TEST(BackupKeep, AnOlderBackupOfTheSameSecondIsNeverReplaced)
{
    ScratchDir d;
    const std::string older(100, 'o'), newer(100, 'n');
    ASSERT_TRUE(write_file_bytes(d.path + "/quorvel-backup-01-00-20261224-213000.rom", older));
    FakeSave s{{newer, newer, newer, newer}, {}};
    std::string kept, why;
    ASSERT_TRUE(qv::keep_backup(d.path, 1, 0, "20261224-213000", FakeSave::run, &s, &kept, &why)) << why;
    EXPECT_EQ(kept, d.path + "/quorvel-backup-01-00-20261224-213000-2.rom");
    EXPECT_EQ(read_file_bytes(d.path + "/quorvel-backup-01-00-20261224-213000.rom"), older);
    EXPECT_EQ(read_file_bytes(kept), newer);
    s.calls = 0;
    ASSERT_TRUE(qv::keep_backup(d.path, 1, 0, "20261224-213000", FakeSave::run, &s, &kept, &why)) << why;
    EXPECT_EQ(kept, d.path + "/quorvel-backup-01-00-20261224-213000-3.rom");
}

TEST(BackupKeep, NoCopyIsKeptWhenItCannotBeTrusted)
{
    struct Row {
        const char* name;
        FakeSave save;
        const char* why;
    };
    const std::string rom(4096, '\x11');
    std::string changed = rom;
    changed[1000] = '\x10';
    Row rows[] = {
        {"ReadsDiffer", {{rom, changed}, {}},
         "the two reads of the ROM differ (first at offset 1000): the card does not read back steadily"},
        {"ShortCopy", {{rom.substr(0, 1024), rom.substr(0, 1024)}, {4096, 4096}},
         "the saved copy in DIR is shorter than the ROM (1024 of 4096 bytes): no room?"},
        {"SaveFails", {{}, {}, 0, "File write error."}, "the save command failed: File write error."},
        {"NothingSaved", {{"", ""}, {}}, "the ROM declares a length of 0 (byte 2): a save of it holds nothing to put back"},
    };
    for (Row& r : rows) {
        ScratchDir d;
        std::string kept, why;
        EXPECT_FALSE(qv::keep_backup(d.path, 1, 0, "20261224-213000", FakeSave::run, &r.save, &kept, &why)) << r.name;
        std::string want = r.why;
        if (size_t at = want.find("DIR"); at != std::string::npos)
            want.replace(at, 3, d.path);
        EXPECT_EQ(why, want) << r.name;
        EXPECT_EQ(files_in(d.path), std::vector<std::string>{}) << r.name;
    }
}

TEST(BackupKeep, FolderThatCannotBeMade)
{
    ScratchDir d;
    ASSERT_TRUE(write_file_bytes(d.path + "/plain", "x"));
    const std::string rom(16, 'r');
    FakeSave s{{rom, rom}, {}};
    std::string kept, why;
    EXPECT_FALSE(qv::keep_backup(d.path + "/plain/sub", 1, 0, "20261224-213000", FakeSave::run, &s, &kept, &why));
    EXPECT_EQ(why, "cannot create the folder " + d.path + "/plain/sub: " + d.path + "/plain is not a folder");
    EXPECT_EQ(s.calls, 0);  // nothing read from the card for a backup that cannot be kept
}

} // namespace
