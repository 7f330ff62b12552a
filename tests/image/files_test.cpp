// How a run's files are opened (image/files.h): inputs only when they are
// regular files of a bounded size, opened without waiting; saves kept
// only when complete, their temporaries gone on every way out.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "image/files.h"
#include "support/run_sim.h"

namespace {

namespace fs = std::filesystem;

// The names in a folder, sorted.
std::vector<std::string> names(const std::string& dir)
{
    std::vector<std::string> v;
    for (const auto& e : fs::directory_iterator(dir))
        v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
}

TEST(InputFiles, OnlyRegularFilesOfABoundedSize)
{
    ScratchDir d;
    ASSERT_EQ(d.sh("printf 'asic 4e44' >cfg && mkdir dir && mkfifo pipe && ln -s /dev/zero zero && "
                   "truncate -s 2000 big"),
              0);
    const struct {
        const char* name;
        image::Input why;
    } cases[] = {
        {"cfg", image::Input::ok},          {"dir", image::Input::not_regular},
        {"pipe", image::Input::not_regular}, {"zero", image::Input::not_regular},
        {"big", image::Input::too_large},   {"missing", image::Input::cannot_open},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        image::Input why = image::Input::cannot_read;
        std::vector<uint8_t> bytes;
        const bool read = image::read_input((d.path + "/" + c.name).c_str(), 1000, &bytes, &why);
        EXPECT_EQ(why, c.why);
        EXPECT_EQ(read, c.why == image::Input::ok);
        if (read) {
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "asic 4e44");
        }
    }
}

// Writes "new" to `path` through a NewFile and commits it.
bool save(const std::string& path, image::Special special = image::Special::in_place, const char* text = "new",
          unsigned* refused = nullptr)
{
    image::NewFile nf;
    const bool opened = image::new_file_open(path.c_str(), special, &nf);
    if (refused)
        *refused = nf.refused;
    if (!opened)
        return false;
    std::fputs(text, nf.fp);
    return image::new_file_commit(&nf);
}

TEST(SavedFiles, ReplacedWholeKeepingTheModeThroughLinks)
{
    for (const image::Special special : {image::Special::in_place, image::Special::refuse}) {
        SCOPED_TRACE(special == image::Special::in_place ? "in place" : "refuse");
        ScratchDir d;
        ASSERT_EQ(d.sh("echo old >a.rom && chmod 640 a.rom && mkdir store && echo old >store/b.rom && "
                       "ln -s store/b.rom link.rom && ln -s nowhere.rom dangling.rom && ln -s loop1 loop2 && "
                       "ln -s loop2 loop1 && ln -s ../a.rom store/up.rom"),
                  0);
        ASSERT_TRUE(save(d.path + "/a.rom", special));
        EXPECT_EQ(d.file("a.rom"), "new");
        struct stat st;
        ASSERT_EQ(::stat((d.path + "/a.rom").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);

        // Through a link its target is replaced; the link stays.
        ASSERT_TRUE(save(d.path + "/link.rom", special, "linked"));
        EXPECT_TRUE(fs::is_symlink(d.path + "/link.rom"));
        EXPECT_EQ(d.file("store/b.rom"), "linked");
        // A relative link is read from its own folder.
        ASSERT_TRUE(save(d.path + "/store/up.rom", special, "up"));
        EXPECT_EQ(d.file("a.rom"), "up");
        // A dangling link: its target is made, the link stays.
        ASSERT_TRUE(save(d.path + "/dangling.rom", special, "made"));
        EXPECT_TRUE(fs::is_symlink(d.path + "/dangling.rom"));
        EXPECT_EQ(d.file("nowhere.rom"), "made");

        // Links that loop, an empty name, a folder's name, a folder that is
        // not there: refused, nothing made.
        EXPECT_FALSE(save(d.path + "/loop1", special));
        EXPECT_EQ(errno, ELOOP);
        EXPECT_FALSE(save("", special));
        EXPECT_EQ(errno, ENOENT);
        EXPECT_FALSE(save(d.path + "/missing/", special));
        EXPECT_EQ(errno, EISDIR);
        EXPECT_FALSE(save(d.path + "/store/.", special));
        EXPECT_EQ(errno, EISDIR);
        EXPECT_FALSE(save(d.path + "/missing/a.rom", special));
        EXPECT_EQ(errno, ENOENT);
        EXPECT_EQ(names(d.path), (std::vector<std::string>{"a.rom", "dangling.rom", "link.rom", "loop1", "loop2",
                                                           "nowhere.rom", "store"}));
        EXPECT_EQ(names(d.path + "/store"), (std::vector<std::string>{"b.rom", "up.rom"}));
    }
}

// What leads to no regular file is the caller's choice: written as it is
// (saves and result files: `-s /dev/stdout`, a pipe a script reads) or
// refused (the front doors' files), and neither waits on a pipe nobody reads.
TEST(SavedFiles, ANameOfNoRegularFileTakesTheCallersPolicy)
{
    ScratchDir d;
    ASSERT_EQ(d.sh("mkfifo deaf read && mkdir dir && ln -s /dev/null null.rom && ln -s dir dirlink"), 0);
    // A reader on `read` before the save: the open finds one.
    const int reader = ::open((d.path + "/read").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const struct {
        const char* name;
        image::Special special;
        bool saved;
        int err;            // errno when refused
        unsigned refused;   // NewFile::refused when refused
    } cases[] = {
        {"/dev/null", image::Special::in_place, true, 0, 0},
        {"null.rom", image::Special::in_place, true, 0, 0},
        {"read", image::Special::in_place, true, 0, 0},
        {"deaf", image::Special::in_place, false, ENXIO, 0},
        {"dir", image::Special::in_place, false, EISDIR, 0},
        {"dirlink", image::Special::in_place, false, EISDIR, 0},
        {"/dev/null", image::Special::refuse, false, EINVAL, S_IFCHR},
        {"null.rom", image::Special::refuse, false, EINVAL, S_IFCHR},
        {"read", image::Special::refuse, false, EINVAL, S_IFIFO},
        {"deaf", image::Special::refuse, false, EINVAL, S_IFIFO},
        {"dir", image::Special::refuse, false, EISDIR, S_IFDIR},
        {"dirlink", image::Special::refuse, false, EISDIR, S_IFDIR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.special == image::Special::in_place ? " in place" : " refuse"));
        const std::string path = c.name[0] == '/' ? c.name : d.path + "/" + c.name;
        unsigned refused = 1;
        errno = 0;
        EXPECT_EQ(save(path, c.special, "new", &refused), c.saved);
        EXPECT_EQ(refused, c.refused);
        if (!c.saved) {
            EXPECT_EQ(errno, c.err);
        }
        char got[8] = {};
        const ssize_t n = ::read(reader, got, sizeof got);
        EXPECT_EQ(std::string(got, n > 0 ? static_cast<size_t>(n) : 0),
                  c.saved && std::string(c.name) == "read" ? "new" : "");
    }
    ::close(reader);

    // /dev/stdout when it is a pipe: a link to "pipe:[N]", which only the
    // kernel follows (`quorvel -s /dev/stdout | xxd`).
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string stdout_link = "/proc/self/fd/" + std::to_string(fds[1]);
    unsigned refused = 0;
    EXPECT_FALSE(save(stdout_link, image::Special::refuse, "no", &refused));
    EXPECT_EQ(refused, static_cast<unsigned>(S_IFIFO));
    EXPECT_TRUE(save(stdout_link, image::Special::in_place, "piped"));
    ::close(fds[1]);
    char got[16] = {};
    EXPECT_EQ(::read(fds[0], got, sizeof got), 5);
    EXPECT_EQ(std::string(got), "piped");
    ::close(fds[0]);
    EXPECT_EQ(names(d.path), (std::vector<std::string>{"deaf", "dir", "dirlink", "null.rom", "read"}));
    EXPECT_TRUE(fs::is_empty(d.path + "/dir"));
}

// A replaced file keeps its owner, group and mode, set-ID bits included;
// where the owner cannot be kept, the file is the writer's and loses its
// set-ID bits (it must not become set-ID for another owner). Needs root to
// make a file of another owner and to run the writer as one who cannot
// give it back.
TEST(SavedFiles, SetIdBitsOnlyWithTheirOwner)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: a file of another owner, and a writer who cannot keep it";
    const uid_t owner = 12345, writer = 65534;
    for (const image::Special special : {image::Special::in_place, image::Special::refuse}) {
        for (const bool as_owner_keeper : {true, false}) {
            SCOPED_TRACE(as_owner_keeper ? "owner kept" : "owner not kept");
            ScratchDir d;
            ASSERT_EQ(::chmod(d.path.c_str(), 0777), 0);
            ASSERT_EQ(d.sh("echo old >tool && chown 12345:12345 tool && chmod 6755 tool"), 0);
            std::fflush(nullptr);
            const pid_t pid = ::fork();
            if (pid == 0) {
                if (!as_owner_keeper && (::setgid(writer) != 0 || ::setuid(writer) != 0))
                    ::_exit(2);
                ::_exit(save(d.path + "/tool", special) ? 0 : 1);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            ASSERT_EQ(WEXITSTATUS(status), 0);
            EXPECT_EQ(d.file("tool"), "new");
            struct stat st;
            ASSERT_EQ(::stat((d.path + "/tool").c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, as_owner_keeper ? owner : writer);
            EXPECT_EQ(st.st_mode & 07777, as_owner_keeper ? 06755u : 0755u);
        }
    }
}

TEST(SavedFiles, AnUncommittedSaveLeavesTheOldFileAndNoTemporary)
{
    ScratchDir d;
    ASSERT_EQ(d.sh("echo old >a.rom"), 0);
    {
        image::NewFile nf;
        ASSERT_TRUE(image::new_file_open((d.path + "/a.rom").c_str(), image::Special::in_place, &nf));
        std::fputs("half", nf.fp);
        image::new_file_abandon(&nf);
    }
    EXPECT_EQ(d.file("a.rom"), "old\n");
    EXPECT_EQ(names(d.path), std::vector<std::string>{"a.rom"});

    // A run that ends (a stop signal's exit) while the save is open.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        image::NewFile nf;
        if (!image::new_file_open((d.path + "/a.rom").c_str(), image::Special::in_place, &nf))
            ::_exit(1);
        std::fputs("half", nf.fp);
        // And one finished, not yet in place (a writer of several files).
        image::NewFile staged;
        if (!image::new_file_open((d.path + "/b.rom").c_str(), image::Special::refuse, &staged))
            ::_exit(1);
        std::fputs("whole", staged.fp);
        if (!image::new_file_finish(&staged))
            ::_exit(1);
        std::exit(130);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_EQ(d.file("a.rom"), "old\n");
    EXPECT_EQ(names(d.path), std::vector<std::string>{"a.rom"});
}

} // namespace
