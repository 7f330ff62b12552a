/*
 * Checks the file lock from inside one process, with a second open of the same path playing the
 * rival run. Each test takes the lock in a fresh temporary folder, asks for it again with a wait
 * in milliseconds, and compares the result: locked, busy or failed. Two tests release the first
 * lock from a thread while the main thread is still waiting. Descriptors go back through
 * lock_close, and the folder is removed when the test's Scratch is destroyed.
 */
#include "platform/common/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

struct Scratch {
    std::string dir;
    Scratch()
    {
        // A writable array, since mkdtemp replaces the six X characters in place.
        char tmpl[] = "/tmp/qv-lock-XXXXXX";
        dir = ::mkdtemp(tmpl);
    }
    ~Scratch() { std::system(("rm -rf '" + dir + "'").c_str()); }
    std::string file(const std::string& name, const char* text = "x")
    {
        std::string p = dir + "/" + name;
        FILE* f = std::fopen(p.c_str(), "w");
        std::fputs(text, f);
        std::fclose(f);
        return p;
    }
};

// Asks the open file itself, so the answer stays the same after a rename puts another file at its
// path; inode_of follows the path instead.
ino_t inode_of_fd(int fd)
{
    struct stat st {};
    ::fstat(fd, &st);
    return st.st_ino;
}

ino_t inode_of(const std::string& path)
{
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_ino;
}

// flock locks belong to an open file description: a second open in this
// process stands for a second run.
TEST(FileLock, SecondHolderWaitsThenIsRefusedUntilTheFirstLetsGo)
{
    Scratch s;
    const std::string p = s.file("card.rom");
    int first = -1, second = -1, e = 0;
    ASSERT_EQ(common::lock_file(p.c_str(), 0, &first, &e), common::LockResult::locked);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(common::lock_file(p.c_str(), 150, &second, &e), common::LockResult::busy);
    // Only a lower bound is checked, so a slow machine cannot fail the test; the clock starts
    // before the call and covers the whole wait.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(150));
    common::lock_close(first);
    ASSERT_EQ(common::lock_file(p.c_str(), 0, &second, &e), common::LockResult::locked);
    common::lock_close(second);
}

TEST(FileLock, TakenAsSoonAsTheHolderLetsGoWithinTheWait)
{
    Scratch s;
    const std::string p = s.file("card.rom");
    int first = -1, second = -1, e = 0;
    ASSERT_EQ(common::lock_file(p.c_str(), 0, &first, &e), common::LockResult::locked);
    std::thread holder([first] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        common::lock_close(first);
    });
    EXPECT_EQ(common::lock_file(p.c_str(), 3000, &second, &e), common::LockResult::locked);
    holder.join();
    common::lock_close(second);
}

TEST(FileLock, MissingFileAndFolderLock)
{
    Scratch s;
    int fd = -1, e = 0;
    EXPECT_EQ(common::lock_file((s.dir + "/none.rom").c_str(), 0, &fd, &e), common::LockResult::failed);
    EXPECT_EQ(e, ENOENT);
    ASSERT_EQ(common::lock_file(s.dir.c_str(), 0, &fd, &e), common::LockResult::locked);
    int again = -1;
    // The folder stays locked through fd, so a second open with no wait must report busy.
    EXPECT_EQ(common::lock_file(s.dir.c_str(), 0, &again, &e), common::LockResult::busy);
    common::lock_close(fd);
}

// The holder writes the file back by a rename and lets go: the waiter must
// end up holding the new file, or a third run would find it unlocked.
TEST(FileLock, FileReplacedWhileWaitingIsLockedAnew)
{
    Scratch s;
    const std::string p = s.file("card.rom", "old");
    int first = -1, second = -1, e = 0;
    ASSERT_EQ(common::lock_file(p.c_str(), 0, &first, &e), common::LockResult::locked);
    std::thread holder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Written under another name in the same folder, then renamed over the path: from then on
        // the path names a new inode, while first still locks the old one.
        const std::string tmp = s.file("card.rom.tmp", "new");
        ::rename(tmp.c_str(), p.c_str());
        common::lock_close(first);
    });
    ASSERT_EQ(common::lock_file(p.c_str(), 3000, &second, &e), common::LockResult::locked);
    holder.join();
    // A waiter that kept the descriptor it opened before the rename would hold the replaced file,
    // and the two inodes would differ.
    EXPECT_EQ(inode_of_fd(second), inode_of(p));
    int third = -1;
    EXPECT_EQ(common::lock_file(p.c_str(), 0, &third, &e), common::LockResult::busy);
    common::lock_close(second);
}

} // namespace
