// quorvel-sim's own refusals (status 125, nothing booted or written) and
// the files a run owns: checked before the boot, locked for the run,
// written back through links with the umask honoured.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/common/file_lock.h"
#include "platform/sim/machine_loader.h"
#include "support/run_sim.h"

namespace {

constexpr int REFUSED = 125;

// The built-in card's folder: the sample configuration, the card's content
// (an old image) and a new image for -p.
struct Card : ScratchDir {
    std::string old_image, new_image, out, err;
    Card()
    {
        write_file_bytes(path + "/kilnmark.cfg", read_file_bytes(source_dir() + "/examples/kilnmark.cfg"));
        EXPECT_EQ(sh("'" + bin_dir() + "/mkbios' --device 0x4E44 --size 64k -o quorvel-card.rom"), 0);
        EXPECT_EQ(sh("'" + bin_dir() + "/mkbios' --device 0x4E44 --number 9 --size 64k -o new.rom"), 0);
        old_image = file("quorvel-card.rom");
        new_image = file("new.rom");
    }
    // quorvel-sim ARGS in the folder; `prefix` goes before it (umask, setpriv).
    int sim(const std::string& args, const std::string& prefix = "")
    {
        int st = sh(prefix + "'" + sim_bin() + "' " + args + " >out.txt 2>err.txt </dev/null");
        out = file("out.txt");
        err = file("err.txt");
        ::unlink((path + "/out.txt").c_str());
        ::unlink((path + "/err.txt").c_str());
        return st;
    }
    void machine(const std::string& toml) { write_file_bytes(path + "/m.toml", toml); }
};

std::string first_line(const std::string& s) { return s.substr(0, s.find('\n')); }

TEST(SimOptions, MistakesBeforeTheProgramAreRefusedWithTheUsage)
{
    struct Case {
        const char* args;
        const char* line;
    } cases[] = {
        {"--machnie m.toml -- -p new.rom", "quorvel-sim: unknown option '--machnie' (the program's arguments go after --)"},
        {"--tarce=t.txt -v", "quorvel-sim: unknown option '--tarce' (the program's arguments go after --)"},
        {"--machine a.toml --machine b.toml -- -v", "quorvel-sim: --machine given twice"},
        {"--state a.toml --state=b.toml -v", "quorvel-sim: --state given twice"},
        {"--no-backup=yes -v", "quorvel-sim: --no-backup takes no value"},
        {"--trace= -v", "quorvel-sim: --trace needs a file name"},
        {"--backup-dir a --backup-dir=b -- -p new.rom", "quorvel-sim: --backup-dir given twice"},
        {"--fast --fast -v", "quorvel-sim: --fast given twice"},
        {"--restore=", "quorvel-sim: --restore needs a backup file"},
        {"--help --machnie m.toml", "quorvel-sim: unknown option '--machnie' (the program's arguments go after --)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Card k;
        EXPECT_EQ(k.sim(c.args), REFUSED);
        EXPECT_EQ(first_line(k.err), c.line);
        EXPECT_NE(k.err.find("usage: quorvel-sim"), std::string::npos);
        EXPECT_EQ(k.out, "");  // the program never ran
        EXPECT_EQ(k.file("quorvel-card.rom"), k.old_image);
    }
}

TEST(SimOptions, VersionAndProgramOptionsAfterTheDashes)
{
    Card k;
    EXPECT_EQ(k.sim("--version"), 0);
    EXPECT_EQ(k.out, "quorvel-sim " QV_VERSION "\n");
    EXPECT_EQ(k.err, "");
    // After -- (or after the first argument of the program's) nothing is ours.
    EXPECT_EQ(k.sim("-- --machnie"), 0);
    EXPECT_EQ(k.err.find("unknown option"), std::string::npos);
    EXPECT_EQ(k.sim("-v --machine none.toml"), 0);
    EXPECT_NE(k.out.find("BIOS version"), std::string::npos) << k.out;
}

// An output that is also a file of the run would destroy it before the
// boot (the trace) or after the run (the state), or the two outputs would
// write over each other, and a description must not replace the machine
// file or a content file it describes: refused, nothing written.
TEST(SimFiles, OutputThatIsAnInputIsRefused)
{
    struct Case {
        const char* args;
        const char* line;
    } cases[] = {
        {"--trace quorvel-card.rom -v", "quorvel-sim: --trace quorvel-card.rom: is the content file of card[1] (nothing written)"},
        {"--state ./quorvel-card.rom -v", "quorvel-sim: --state ./quorvel-card.rom: is the content file of card[1] (nothing written)"},
        {"--machine m.toml --trace m.toml -v", "quorvel-sim: --trace m.toml: is the machine file (nothing written)"},
        {"--machine m.toml --state card.rom -v", "quorvel-sim: --state card.rom: is the content file of card[1] (nothing written)"},
        {"--trace new.rom -- -p new.rom", "quorvel-sim: --trace new.rom: is a file argument of the program (nothing written)"},
        {"--state new.rom -- -p new.rom", "quorvel-sim: --state new.rom: is a file argument of the program (nothing written)"},
        {"--state s.rom -- -s s.rom", "quorvel-sim: --state s.rom: is a file argument of the program (nothing written)"},
        {"--state link.rom -- -p new.rom", "quorvel-sim: --state link.rom: is a file argument of the program (nothing written)"},
        {"--state new.rom -- -pnew.rom", "quorvel-sim: --state new.rom: is a file argument of the program (nothing written)"},
        {"--trace s.rom -- /Ss.rom", "quorvel-sim: --trace s.rom: is a file argument of the program (nothing written)"},
        {"--state kilnmark.cfg -v", "quorvel-sim: --state kilnmark.cfg: is the kilnmark.cfg the program reads (nothing written)"},
        {"--state errorid.tmp -- -ps -v", "quorvel-sim: --state errorid.tmp: is the program's result file errorid.tmp (nothing written)"},
        {"--trace x --state ./x -v", "quorvel-sim: --state ./x: is the --trace file too (nothing written)"},
        {"--backup-dir bk --state bk/quorvel-backup-01-00-20261231-120000.rom -- -p new.rom",
         "quorvel-sim: --state bk/quorvel-backup-01-00-20261231-120000.rom: is a name the backup takes in bk (nothing written)"},
        {"--backup-dir bk --trace bk/.quorvel-backup-01-00-1.tmp -- -p new.rom",
         "quorvel-sim: --trace bk/.quorvel-backup-01-00-1.tmp: is a name the backup takes in bk (nothing written)"},
        {"--describe-card d.toml --state d-01-00-part.rom",
         "quorvel-sim: --state d-01-00-part.rom: is a ROM file --describe-card writes (nothing written)"},
        {"--describe-card d.toml --trace d.toml",
         "quorvel-sim: --trace d.toml: is the machine file --describe-card writes (nothing written)"},
        {"--machine m.toml --describe-card m.toml",
         "quorvel-sim: --describe-card m.toml: is the machine file (nothing written)"},
        {"--describe-card d.toml", "quorvel-sim: --describe-card d-01-00.rom: is the content file of card[1] (nothing written)"},
        {"--state new.rom --restore new.rom",
         "quorvel-sim: --state new.rom: is the backup --restore puts back (nothing written)"},
        {"--trace link.rom --restore ./new.rom",
         "quorvel-sim: --trace link.rom: is the backup --restore puts back (nothing written)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Card k;
        // A machine whose content file does not exist yet: the names still meet.
        k.machine("[[card]]\nslot = \"01:00\"\nvendor = 0x1002\ndevice = 0x4E44\n[card.ati]\nrom_type = 8\n"
                  "[card.flash]\npart = \"SST39VF512\"\ncontent = \"card.rom\"\n");
        const std::string machine = k.file("m.toml"), config = k.file("kilnmark.cfg");
        ASSERT_EQ(::symlink("new.rom", (k.path + "/link.rom").c_str()), 0);
        ASSERT_EQ(::symlink("quorvel-card.rom", (k.path + "/d-01-00.rom").c_str()), 0);
        EXPECT_EQ(k.sim(c.args), REFUSED);
        EXPECT_EQ(k.err, std::string(c.line) + "\n");
        EXPECT_EQ(k.out, "");
        EXPECT_EQ(k.file("quorvel-card.rom"), k.old_image);
        EXPECT_EQ(k.file("new.rom"), k.new_image);
        EXPECT_EQ(k.file("m.toml"), machine);
        EXPECT_EQ(k.file("kilnmark.cfg"), config);
        for (const char* name : {"card.rom", "s.rom", "x", "errorid.tmp", "bk", "d.toml", "d-01-00-part.rom"})
            EXPECT_NE(::access((k.path + "/" + name).c_str(), F_OK), 0) << name << " was written";
    }
}

// The state file is TOML, which is UTF-8: a machine file whose name is
// not cannot be named in it, and the run is refused before it starts
// rather than dumping another name.
TEST(SimFiles, StateOfAMachineWhoseNameIsNotUtf8IsRefused)
{
    Card k;
    k.machine("[[card]]\nslot = \"01:00\"\nvendor = 0x1002\ndevice = 0x4E44\n[card.ati]\nrom_type = 8\n"
              "[card.flash]\npart = \"SST39VF512\"\ncontent = \"quorvel-card.rom\"\n");
    ASSERT_EQ(::rename((k.path + "/m.toml").c_str(), (k.path + "/m\xFF.toml").c_str()), 0);
    EXPECT_EQ(k.sim("--machine \"$(printf 'm\\377.toml')\" --state s.toml -v"), REFUSED);
    EXPECT_EQ(k.err, "quorvel-sim: --state s.toml: the machine file's name m\xFF.toml is not UTF-8, which the state "
                     "file cannot hold (nothing written)\n");
    EXPECT_EQ(k.out, "");
    EXPECT_NE(::access((k.path + "/s.toml").c_str(), F_OK), 0);
    EXPECT_EQ(k.sim("--machine \"$(printf 'm\\377.toml')\" -v"), 0) << k.err;
}

// A run started with standard input closed reads no key from the first
// file it opens (which takes the lowest free descriptor): here the card's
// content, whose first byte "y" would answer the forced flash's question.
TEST(SimFiles, ClosedStandardInputGivesNoKey)
{
    Card k;
    std::string content = k.old_image;
    content[0] = 'y';
    write_file_bytes(k.path + "/quorvel-card.rom", content);
    EXPECT_EQ(k.sh("'" + sim_bin() + "' -- -nw -u new.rom >out.txt 2>err.txt <&-"), 0) << k.file("err.txt");
    EXPECT_NE(k.file("out.txt").find("Are you sure to force flashing?(y/n) \n"), std::string::npos)
        << k.file("out.txt");
    EXPECT_EQ(k.file("quorvel-card.rom"), content) << "flashed on a key nobody typed";
}

TEST(SimFiles, TraceThatCannotBeWrittenIsReported)
{
    Card k;
    EXPECT_EQ(k.sim("--trace /dev/full -v"), REFUSED);
    EXPECT_NE(k.err.find("quorvel-sim: /dev/full: cannot write the trace file: No space left on device"),
              std::string::npos)
        << k.err;
    EXPECT_EQ(k.sim("--trace no/such/dir/t.txt -v"), REFUSED);
    EXPECT_EQ(k.err, "quorvel-sim: no/such/dir/t.txt: cannot open the trace file: No such file or directory\n");
}

// Found before the flash, not after it.
TEST(SimFiles, ContentThatCannotBeWrittenBackIsRefusedAtBoot)
{
    struct Case {
        const char* content;
        const char* says;
    } cases[] = {
        {"no/such/dir/card.rom", "m.toml: card[1].flash.content: no/such/dir/card.rom: no folder no/such/dir to write it in: No such file or directory"},
        {"kilnmark.cfg/card.rom", "m.toml: card[1].flash.content: kilnmark.cfg/card.rom: kilnmark.cfg is not a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        Card k;
        k.machine(std::string("[[card]]\nslot = \"01:00\"\nvendor = 0x1002\ndevice = 0x4E44\n[card.ati]\nrom_type = 8\n"
                              "[card.flash]\npart = \"SST39VF512\"\ncontent = \"") + c.content + "\"\n");
        EXPECT_EQ(k.sim("--machine m.toml -- -f -p new.rom"), REFUSED);
        EXPECT_EQ(k.err, std::string(c.says) + "\n");
        EXPECT_EQ(k.out, "");
    }
}

// Root may write any file: these run as an ordinary user (nobody) then.
std::string as_user(Card& k)
{
    if (::geteuid() != 0)
        return "";
    ::chmod(k.path.c_str(), 0777);
    return "setpriv --reuid=65534 --regid=65534 --clear-groups ";
}

TEST(SimFiles, ReadOnlyOrUnreadableContentIsRefusedAtBootWithTheReason)
{
    Card k;
    const std::string user = as_user(k);
    ::chmod((k.path + "/kilnmark.cfg").c_str(), 0644);
    ::chmod((k.path + "/new.rom").c_str(), 0644);
    ::chmod((k.path + "/quorvel-card.rom").c_str(), 0444);
    EXPECT_EQ(k.sim("-p new.rom", user), REFUSED);
    EXPECT_EQ(k.err, "(built-in machine): card[1].flash.content: quorvel-card.rom: cannot be written back: Permission denied\n");
    EXPECT_EQ(k.out, "");
    EXPECT_EQ(k.file("quorvel-card.rom"), k.old_image);
    struct stat st {};
    ::stat((k.path + "/quorvel-card.rom").c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0444u);

    ::chmod((k.path + "/quorvel-card.rom").c_str(), ::geteuid() == 0 ? 0222 : 0200);
    EXPECT_EQ(k.sim("-v", user), REFUSED);
    EXPECT_EQ(k.err, "(built-in machine): card[1].flash.content: quorvel-card.rom: cannot read: Permission denied\n");
}

TEST(SimFiles, SymbolicLinkIsWrittenThroughAndKept)
{
    // To the card's file, and to one a dangling link names (made there).
    for (const char* setup : {"mkdir store && mv quorvel-card.rom store/card.rom && ln -s store/card.rom quorvel-card.rom",
                              "mkdir store && rm quorvel-card.rom && ln -s store/card.rom quorvel-card.rom"}) {
        SCOPED_TRACE(setup);
        Card k;
        ASSERT_EQ(k.sh(setup), 0);
        EXPECT_EQ(k.sim("-f -p new.rom"), 0) << k.out << k.err;
        struct stat st {};
        ASSERT_EQ(::lstat((k.path + "/quorvel-card.rom").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_EQ(k.file("store/card.rom"), k.new_image);
        EXPECT_EQ(k.sh("test $(ls -A store | wc -l) -eq 1"), 0) << "a temporary file was left";
    }
}

// A flash as root must not take the card's file from its owner (who could
// then no longer flash that card): owner, group and mode stay, through a
// link too.
TEST(SimFiles, ReplacedContentKeepsItsOwnerGroupAndMode)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root writes another user's file";
    for (const char* setup : {"true", "mkdir store && mv quorvel-card.rom store/card.rom && ln -s store/card.rom quorvel-card.rom"}) {
        SCOPED_TRACE(setup);
        Card k;
        ASSERT_EQ(k.sh(setup), 0);
        const std::string file = k.path + (std::string(setup) == "true" ? "/quorvel-card.rom" : "/store/card.rom");
        ASSERT_EQ(::chown(file.c_str(), 65534, 65533), 0);
        ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
        EXPECT_EQ(k.sim("-p new.rom"), 0) << k.out << k.err;
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(k.file("quorvel-card.rom"), k.new_image);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65533u);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
    }
}

// Two cards on one file through a link (a dangling one too: neither file
// exists yet) would write each other's flash: refused at the load.
TEST(SimFiles, ContentSharedThroughALinkIsRefused)
{
    struct Case {
        const char* setup;
        const char* second;  // card[2]'s content; card[1]'s is a.rom
    } cases[] = {
        {"ln -s a.rom b.rom", "b.rom"},
        {"ln -s b.rom c.rom && ln -s a.rom b.rom", "c.rom"},
        {"mkdir sub && ln -s ../a.rom sub/b.rom", "sub/b.rom"},
        {"ln -s . here", "here/a.rom"},
        {"ln -s a.rom b.rom && touch a.rom", "b.rom"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setup);
        Card k;
        ASSERT_EQ(k.sh(c.setup), 0);
        const std::string card = "vendor = 0x1002\ndevice = 0x4E44\n[card.ati]\nrom_type = 8\n[card.flash]\npart = \"SST39VF512\"\n";
        k.machine("[[card]]\nslot = \"01:00\"\n" + card + "content = \"a.rom\"\n[[card]]\nslot = \"02:00\"\n" + card +
                  "content = \"" + c.second + "\"\n");
        EXPECT_EQ(k.sim("--machine m.toml -- -v"), REFUSED);
        EXPECT_EQ(k.err, std::string("m.toml: card[2].flash.content: \"") + c.second + "\" is the content file of card[1] too\n");
        EXPECT_EQ(k.out, "");
    }
}

// Written back through a link, the content goes to the folder of the
// file it links to: that folder is the one named when it cannot be written.
TEST(SimFiles, LinkIntoAReadOnlyFolderNamesThatFolder)
{
    for (const char* setup : {"mv quorvel-card.rom store/card.rom && chmod 666 store/card.rom", "rm quorvel-card.rom"}) {
        SCOPED_TRACE(setup);
        Card k;
        const std::string user = as_user(k);
        ::chmod((k.path + "/kilnmark.cfg").c_str(), 0644);
        ::chmod((k.path + "/new.rom").c_str(), 0644);
        ASSERT_EQ(k.sh(std::string("mkdir store && ") + setup + " && ln -s store/card.rom quorvel-card.rom && chmod 555 store"), 0);
        EXPECT_EQ(k.sim("-p new.rom", user), REFUSED);
        EXPECT_EQ(k.err, "(built-in machine): card[1].flash.content: quorvel-card.rom: the folder of the file it links to, " +
                             std::filesystem::canonical(k.path).string() + "/store, cannot be written: Permission denied\n");
        EXPECT_EQ(k.out, "");
        ::chmod((k.path + "/store").c_str(), 0755);
    }
}

TEST(SimFiles, HardLinkedContentIsRewrittenForEveryName)
{
    Card k;
    ASSERT_EQ(::link((k.path + "/quorvel-card.rom").c_str(), (k.path + "/other-name.rom").c_str()), 0);
    EXPECT_EQ(k.sim("-p new.rom"), 0) << k.out << k.err;
    EXPECT_EQ(k.file("quorvel-card.rom"), k.new_image);
    EXPECT_EQ(k.file("other-name.rom"), k.new_image);
    struct stat st {};
    ASSERT_EQ(::stat((k.path + "/other-name.rom").c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 2u);
}

TEST(SimFiles, NewContentFileHonoursTheUmask)
{
    for (const char* mask : {"027", "077", "002"}) {
        SCOPED_TRACE(mask);
        Card k;
        ::unlink((k.path + "/quorvel-card.rom").c_str());  // the sample BIOS boots
        EXPECT_EQ(k.sim("-f -p new.rom", std::string("umask ") + mask + "; "), 0) << k.out << k.err;
        struct stat st {};
        ASSERT_EQ(::stat((k.path + "/quorvel-card.rom").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0666u & ~std::stoul(mask, nullptr, 8));
    }
}

// Another run holds the card: wait a little, then refuse, nothing written.
TEST(SimFiles, CardHeldByAnotherRunIsRefusedAfterAShortWait)
{
    Card k;
    int fd = -1, e = 0;
    ASSERT_EQ(common::lock_file((k.path + "/quorvel-card.rom").c_str(), 0, &fd, &e), common::LockResult::locked);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(k.sim("-p new.rom"), REFUSED);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(common::LOCK_WAIT_MS));
    EXPECT_EQ(k.err, "quorvel-sim: quorvel-card.rom: in use by another run (locked for 3 s); one run per card at a time\n");
    EXPECT_EQ(k.out, "");
    EXPECT_EQ(k.file("quorvel-card.rom"), k.old_image);
    common::lock_close(fd);
    EXPECT_EQ(k.sim("-p new.rom"), 0) << k.err;
    EXPECT_EQ(k.file("quorvel-card.rom"), k.new_image);

    // A content file not made yet is held through its folder.
    ::unlink((k.path + "/quorvel-card.rom").c_str());
    ASSERT_EQ(common::lock_file(k.path.c_str(), 0, &fd, &e), common::LockResult::locked);
    EXPECT_EQ(k.sim("-v"), REFUSED);
    EXPECT_EQ(k.err.rfind("quorvel-sim: .: in use by another run", 0), 0u) << k.err;
    common::lock_close(fd);
}

// A run that waited for the folder of a content file not made yet finds
// the file made meanwhile, and held by a run that came since: it waits for
// that one too.
TEST(SimFiles, FileMadeWhileWaitingForItsFolderIsLockedToo)
{
    Card k;
    const std::string content = k.path + "/quorvel-card.rom";
    ::unlink(content.c_str());
    int folder = -1, file = -1, e = 0;
    ASSERT_EQ(common::lock_file(k.path.c_str(), 0, &folder, &e), common::LockResult::locked);
    ASSERT_EQ(k.sh("{ '" + sim_bin() + "' -v >out.txt 2>err.txt </dev/null; echo $? >st.txt; } &"), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // it waits for the folder now
    ASSERT_TRUE(write_file_bytes(content, k.old_image));
    ASSERT_EQ(common::lock_file(content.c_str(), 0, &file, &e), common::LockResult::locked);
    common::lock_close(folder);
    for (int i = 0; i < 200 && k.file("st.txt").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(k.file("st.txt"), "125\n");
    EXPECT_EQ(k.file("err.txt"), "quorvel-sim: " + content.substr(k.path.size() + 1) +
                                     ": in use by another run (locked for 3 s); one run per card at a time\n");
    common::lock_close(file);
}

// Two runs on one card at once: both flash, one after the other; neither
// loses its write to the other's write-back.
TEST(SimFiles, TwoRunsOnOneCardTakeTurns)
{
    Card k;
    ASSERT_EQ(k.sh("'" + bin_dir() + "/mkbios' --device 0x4E44 --number 7 --size 64k -o other.rom"), 0);
    ASSERT_EQ(k.sh("{ ('" + sim_bin() + "' -p new.rom >a.txt 2>&1; echo $? >a.st) & "
                   "('" + sim_bin() + "' -p other.rom >b.txt 2>&1; echo $? >b.st) & wait; }"),
              0);
    EXPECT_EQ(k.file("a.st"), "0\n") << k.file("a.txt");
    EXPECT_EQ(k.file("b.st"), "0\n") << k.file("b.txt");
    // Each run saw the card as the other left it: one of them found the
    // old image, the other the first one's.
    const std::string now = k.file("quorvel-card.rom");
    EXPECT_TRUE(now == k.new_image || now == k.file("other.rom"));
}

TEST(MachineFile, ContentNamesWithControlCharactersOrSharedByTwoCardsAreRefused)
{
    const std::string card = "[card.ati]\nrom_type = 8\n[card.flash]\npart = \"SST39VF512\"\n";
    struct Case {
        std::string toml, err;
    } cases[] = {
        {"[[card]]\nslot = \"01:00\"\nvendor = 0x1002\ndevice = 0x4E44\n" + card + "content = \"c.rom\\u0000x\"\n",
         "t.toml: card[1].flash.content: \"c.rom\\x00x\": a control character in a file name"},
        {"[[card]]\nslot = \"01:00\"\nvendor = 0x1002\ndevice = 0x4E44\n" + card + "content = \"c\\u001b[2J.rom\"\n",
         "t.toml: card[1].flash.content: \"c\\x1B[2J.rom\": a control character in a file name"},
        {"[[card]]\nslot = \"01:00\"\nvendor = 0x1002\ndevice = 0x4E44\n" + card + "content = \"a.rom\"\n"
         "[[card]]\nslot = \"02:00\"\nvendor = 0x1002\ndevice = 0x4E44\n" + card + "content = \"./a.rom\"\n",
         "t.toml: card[2].flash.content: \"./a.rom\" is the content file of card[1] too"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.toml);
        sim::MachineSpec sheet;
        std::string err;
        EXPECT_FALSE(sim::load_machine_text(c.toml, "t.toml", "/nonexistent-dir", &sheet, &err));
        EXPECT_EQ(err, c.err);
    }
}

} // namespace
