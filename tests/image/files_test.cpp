// How a run's files are opened (image/files.h): inputs only when they are
// regular files of a bounded size, opened without waiting; saves kept
// only when complete, their temporaries gone on every way out.
#include <gtest/gtest.h>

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
bool save(const std::string& path, const char* text = "new")
{
    image::NewFile nf;
    if (!image::new_file_open(path.c_str(), &nf))
        return false;
    std::fputs(text, nf.fp);
    return image::new_file_commit(&nf);
}

TEST(SavedFiles, ReplacedWholeKeepingTheModeThroughLinks)
{
    ScratchDir d;
    ASSERT_EQ(d.sh("echo old >a.rom && chmod 640 a.rom && mkdir store && echo old >store/b.rom && "
                   "ln -s store/b.rom link.rom && ln -s nowhere.rom dangling.rom"),
              0);
    ASSERT_TRUE(save(d.path + "/a.rom"));
    EXPECT_EQ(d.file("a.rom"), "new");
    struct stat st;
    ASSERT_EQ(::stat((d.path + "/a.rom").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // Through a link its target is replaced; the link stays.
    ASSERT_TRUE(save(d.path + "/link.rom"));
    EXPECT_TRUE(fs::is_symlink(d.path + "/link.rom"));
    EXPECT_EQ(d.file("store/b.rom"), "new");

    // Nothing to write through: refused, nothing made; an empty name too.
    EXPECT_FALSE(save(d.path + "/dangling.rom"));
    EXPECT_FALSE(save(""));
    // A device is written in place, a pipe nobody reads refused at once.
    EXPECT_TRUE(save("/dev/null"));
    ASSERT_EQ(d.sh("mkfifo pipe"), 0);
    EXPECT_FALSE(save(d.path + "/pipe"));
    EXPECT_EQ(errno, ENXIO);
    EXPECT_EQ(names(d.path), (std::vector<std::string>{"a.rom", "dangling.rom", "link.rom", "pipe", "store"}));
}

TEST(SavedFiles, AnUncommittedSaveLeavesTheOldFileAndNoTemporary)
{
    ScratchDir d;
    ASSERT_EQ(d.sh("echo old >a.rom"), 0);
    {
        image::NewFile nf;
        ASSERT_TRUE(image::new_file_open((d.path + "/a.rom").c_str(), &nf));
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
        if (!image::new_file_open((d.path + "/a.rom").c_str(), &nf))
            ::_exit(1);
        std::fputs("half", nf.fp);
        std::exit(130);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_EQ(d.file("a.rom"), "old\n");
    EXPECT_EQ(names(d.path), std::vector<std::string>{"a.rom"});
}

} // namespace
