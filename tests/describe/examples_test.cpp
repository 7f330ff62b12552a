// --describe-card on every shipped example machine: the copy it writes
// answers -v, -c, -s and -i exactly as the original does, its ROM files
// hold what the original's ROM BAR shows, and describing touches no
// flash.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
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
    sim::MachineSpec sheet;
    ASSERT_TRUE(sim::load_machine_file(b.path + "/" + m, &sheet, &why)) << why;
    int displays = 0;
    for (const sim::CardSpec& c : sheet.cards)
        displays += c.class_code == 0x03;
    EXPECT_EQ(static_cast<int>(copy.cards.size()), displays);

    // A named part holds what the original's part holds, read back through
    // the board's wiring (a part the program names smaller than the
    // original's holds the original's first bytes).
    for (size_t k = 0; k < copy.cards.size() && k < sheet.cards.size(); ++k) {
        const sim::CardSpec &a = sheet.cards[k], &c = copy.cards[k];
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
    for (const sim::CardSpec& c : sheet.cards)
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
    EXPECT_EQ(b.err, "quorvel-sim: nowhere/card.toml: cannot write: No such file or directory\n");
    EXPECT_FALSE(fs::exists(b.path + "/nowhere"));

    ASSERT_EQ(b.sh("mkdir copy && echo '; mine' >copy/kilnmark.cfg"), 0);
    ASSERT_EQ(b.sim("--machine ati-agp.toml --describe-card copy/card.toml"), 0) << b.err;
    EXPECT_EQ(b.file("copy/kilnmark.cfg"), "; mine\n");
    EXPECT_EQ(b.out.find("kilnmark"), std::string::npos) << b.out;

    EXPECT_EQ(b.sim("--machine ati-agp.toml --describe-card copy/card.toml -- -v"), 125);
    EXPECT_EQ(b.err.rfind("quorvel-sim: --describe-card runs no program: give no program arguments\n", 0), 0u) << b.err;
    // A backup folder would be ignored: said, not taken silently.
    EXPECT_EQ(b.sim("--machine ati-agp.toml --backup-dir bk --describe-card copy/card.toml"), 125);
    EXPECT_EQ(b.err.rfind("quorvel-sim: --describe-card writes no flash: give no --backup-dir\n", 0), 0u) << b.err;
    EXPECT_FALSE(fs::exists(b.path + "/bk"));
}

// Every name in the folder, sorted (files, links, pipes and folders).
std::string listing(const ExampleBench& b)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(b.path))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string& n : names)
        out += n + "\n";
    return out;
}

// A name that is not a regular file, after its links, is never written
// over (as root that would replace a device such as /dev/null or a pipe
// with a file), nor is a folder taken for a file name: refused with one
// line before anything is written, the machine file's name before a card
// is read. The devices are nodes of the test's own (as root), never the
// machine's: a regression must not take /dev/null with it.
TEST(Describe, NameThatIsNoRegularFileIsRefusedAndNothingWritten)
{
    struct Case {
        const char* setup;  // shell command in the folder
        const char* out;
        const char* err;
        bool device;  // needs root for its node
    } cases[] = {
        {"mknod null c 1 3", "null", "quorvel-sim: null: a character device, not a regular file\n", true},
        {"mknod null c 1 3 && ln -s null null.toml", "null.toml",
         "quorvel-sim: null.toml: a character device, not a regular file\n", true},
        {"mkfifo pipe.toml", "pipe.toml", "quorvel-sim: pipe.toml: a pipe (FIFO), not a regular file\n", false},
        {"mkdir sub", "sub", "quorvel-sim: sub: a folder, not a regular file\n", false},
        {"mkdir sub", "sub/", "quorvel-sim: sub/: names a folder, not a file\n", false},
        {"mkfifo card-01-00.rom", "card.toml", "quorvel-sim: card-01-00.rom: a pipe (FIFO), not a regular file\n",
         false},
        {"mkfifo card-01-00-part.rom", "card.toml",
         "quorvel-sim: card-01-00-part.rom: a pipe (FIFO), not a regular file\n", false},
        {"true", "kilnmark.cfg",
         "quorvel-sim: kilnmark.cfg: is the kilnmark.cfg the description reads (nothing written)\n", false},
        // Latin-1's e acute: its ROM files' names would not read back.
        {"true", "caf\xE9.toml",
         "quorvel-sim: caf\xE9.toml: a name that is not UTF-8: the machine file could not name its cards' ROM "
         "files (nothing written)\n",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        if (c.device && ::geteuid() != 0)
            continue;  // only root makes device nodes
        ExampleBench b("ati-agp.toml");
        ASSERT_EQ(b.sh(c.setup), 0);
        const std::string before = listing(b), config = b.file("kilnmark.cfg");
        EXPECT_EQ(b.sim(std::string("--machine ati-agp.toml --describe-card ") + c.out), 125);
        EXPECT_EQ(b.err, c.err);
        EXPECT_EQ(b.out, "");
        EXPECT_EQ(listing(b), before);
        EXPECT_EQ(b.file("kilnmark.cfg"), config);
        struct stat st {};
        if (c.device) {
            ASSERT_EQ(::lstat((b.path + "/null").c_str(), &st), 0);
            EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device node was replaced";
        }
    }
}

// A symbolic link is written through to its file, dangling or not, and
// stays a link, as a content file is.
TEST(Describe, LinkIsWrittenThroughAndStays)
{
    for (const char* setup : {"mkdir store && echo old >store/card.toml && ln -s store/card.toml card.toml",
                              "mkdir store && ln -s store/card.toml card.toml"}) {
        SCOPED_TRACE(setup);
        ExampleBench b("ati-agp.toml");
        ASSERT_EQ(b.sh(setup), 0);
        ASSERT_EQ(b.sim("--machine ati-agp.toml --describe-card card.toml"), 0) << b.err;
        EXPECT_TRUE(fs::is_symlink(b.path + "/card.toml"));
        sim::MachineSpec copy;
        std::string why;
        EXPECT_TRUE(sim::load_machine_file(b.path + "/store/card.toml", &copy, &why)) << why;
        EXPECT_EQ(b.sh("test $(ls -A store | wc -l) -eq 1"), 0) << "a temporary file was left";
    }
}

// A description that fails half-way (no room for the part's content after
// the ROM window) leaves none of its files, not the ones written first.
TEST(Describe, FullDiskLeavesNoFileBehind)
{
    ExampleBench b("ati-agp.toml");
    const std::string small = b.path + "/small";
    ASSERT_EQ(::mkdir(small.c_str(), 0755), 0);
    // Room for the 128 KB window, not for the 64 KB part after it.
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=160k") != 0)
        GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
    struct Unmount {
        std::string dir;
        ~Unmount() { ::umount2(dir.c_str(), MNT_DETACH); }
    } unmount{small};
    EXPECT_EQ(b.sim("--machine ati-agp.toml --describe-card small/card.toml"), 125);
    EXPECT_EQ(b.err, "quorvel-sim: small/card-01-00-part.rom: cannot write: No space left on device\n");
    EXPECT_EQ(b.sh("test -z \"$(ls -A small)\""), 0) << "files left behind";
}

INSTANTIATE_TEST_SUITE_P(Machines, DescribeExample, testing::ValuesIn(list_example_machines()),
                         [](const testing::TestParamInfo<std::string>& i) { return example_test_name(i.param); });

} // namespace
