// The content file is never torn: the write-back goes through a temporary
// file and a rename, so a simulator killed at any moment leaves the old
// content or the new one.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "image/builder.h"
#include "tests/support/run_sim.h"

namespace {

std::string image_with(const char* part_number)
{
    image::ImageSpec s;
    s.part_text = part_number;
    std::vector<uint8_t> v = image::build_image(s);
    return std::string(v.begin(), v.end());
}

const std::string OLD = image_with("113-70342-118");
const std::string NEW = image_with("113-70342-120");
constexpr const char* CONTENT = "quorvel-card.rom";  // the built-in card's content file

std::string fresh_folder()
{
    std::string dir = make_temp_dir();
    EXPECT_TRUE(write_file_bytes(dir + "/kilnmark.cfg", read_file_bytes(source_dir() + "/examples/kilnmark.cfg")));
    EXPECT_TRUE(write_file_bytes(dir + "/" + CONTENT, OLD));
    EXPECT_TRUE(write_file_bytes(dir + "/new.rom", NEW));
    return dir;
}

// Starts `quorvel-sim -p new.rom` on the built-in card in dir, output discarded.
pid_t start_program(const std::string& dir)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0)
            ::_exit(127);
        std::freopen("/dev/null", "r", stdin);
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        ::execl(sim_bin().c_str(), sim_bin().c_str(), "-p", "new.rom", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

void remove_folder(const std::string& dir)
{
    std::string cmd = "rm -rf '" + dir + "'";
    if (std::system(cmd.c_str()) != 0)
        std::fprintf(stderr, "could not remove %s\n", dir.c_str());
}

TEST(WriteBack, ReplacesTheFileByRenameAndLeavesNoTemporary)
{
    const std::string dir = fresh_folder();
    // The old file kept open: after a rename it still holds the old bytes
    // under no name, a write in place would change it too.
    const int old_fd = ::open((dir + "/" + CONTENT).c_str(), O_RDONLY);
    ASSERT_GE(old_fd, 0);
    struct stat before;
    ASSERT_EQ(::fstat(old_fd, &before), 0);
    pid_t pid = start_program(dir);
    ASSERT_GT(pid, 0);
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_TRUE(read_file_bytes(dir + "/" + CONTENT) == NEW);
    std::string kept(OLD.size() + 1, '\0');
    EXPECT_EQ(::pread(old_fd, kept.data(), kept.size(), 0), static_cast<ssize_t>(OLD.size()));
    kept.resize(OLD.size());
    EXPECT_TRUE(kept == OLD);
    struct stat a, b;
    ASSERT_EQ(::stat((dir + "/" + CONTENT).c_str(), &a), 0);
    ASSERT_EQ(::fstat(old_fd, &b), 0);
    ::close(old_fd);
    EXPECT_NE(a.st_ino, before.st_ino);
    EXPECT_EQ(b.st_nlink, 0u);
    // Nothing else in the folder: no temporary file survives the rename.
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"kilnmark.cfg", "new.rom", CONTENT}));
    remove_folder(dir);
}

TEST(WriteBack, AKilledRunLeavesTheOldOrTheNewContent)
{
    // How long a whole run takes here, so the kills land all over it and
    // around its end, where the write-back happens.
    const std::string probe_dir = fresh_folder();
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = start_program(probe_dir);
    ASSERT_GT(pid, 0);
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    const auto run_us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    ASSERT_TRUE(read_file_bytes(probe_dir + "/" + CONTENT) == NEW);
    remove_folder(probe_dir);

    int old_seen = 0, new_seen = 0;
    constexpr int KILLS = 24;
    for (int i = 0; i < KILLS; ++i) {
        const std::string dir = fresh_folder();
        pid = start_program(dir);
        ASSERT_GT(pid, 0);
        // From a third of the run to a little past its end.
        std::this_thread::sleep_for(std::chrono::microseconds(run_us / 3 + run_us * i * 5 / (KILLS * 6)));
        ::kill(pid, SIGKILL);
        ASSERT_EQ(::waitpid(pid, &st, 0), pid);
        const std::string now = read_file_bytes(dir + "/" + CONTENT);
        if (now == OLD)
            ++old_seen;
        else if (now == NEW)
            ++new_seen;
        else
            ADD_FAILURE() << "kill " << i << ": the content file holds neither the old nor the new bytes ("
                          << now.size() << " bytes)";
        remove_folder(dir);
    }
    std::printf("kills during -p: %d left the old content, %d the new\n", old_seen, new_seen);
}

} // namespace
