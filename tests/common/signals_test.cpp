/*
 * Exercises the process-wide stop handling of the common signals code, and the flushing of
 * standard output line by line. In the stop cases a child installs stop_now as the final step,
 * raises signals at itself and then calls stop_check, where a pending stop is acted on unless it
 * is held or disarmed. The child's exit code and stderr carry the verdict back to the test. The
 * output case forks by hand instead, because its child must die by a signal and leave a file to
 * compare.
 */
#include "platform/common/signals.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

// Each case runs in a child of its own (a death test): the handlers and
// the stop are the process's.
namespace {

// Adds 100 to the signal number, so a stop by SIGINT (2) exits with 102 and can't be confused with
// the small codes the cases use for their own failures.
void stop_now(int sig)
{
    std::fprintf(stderr, "stopped by %d\n", sig);
    std::fflush(stderr);
    std::_Exit(100 + sig);
}

// A null new action makes sigaction only report the current disposition, so asking changes
// nothing.
bool ignored(int sig)
{
    struct sigaction sa {};
    sigaction(sig, nullptr, &sa);
    return sa.sa_handler == SIG_IGN;
}

// Exit code 1 means the raised signal wasn't pending, 2 that stop_check returned instead of
// stopping.
TEST(StopSignalsDeathTest, EachStopSignalIsTakenAtTheNextCheck)
{
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(sig);
        EXPECT_EXIT(
            {
                common::stop_install("prog", stop_now);
                std::raise(sig);
                if (common::stop_pending() != sig)
                    std::_Exit(1);
                common::stop_check();
                std::_Exit(2);
            },
            ::testing::ExitedWithCode(100 + sig), "stopped by");
    }
}

// The signals must be ignored before stop_install, which has to find them that way; SIGTERM, left
// alone, must not end up ignored.
TEST(StopSignalsDeathTest, SignalIgnoredAtStartStaysIgnored)
{
    EXPECT_EXIT(
        {
            std::signal(SIGHUP, SIG_IGN);
            std::signal(SIGINT, SIG_IGN);
            common::stop_install("prog", stop_now);
            if (!ignored(SIGHUP) || !ignored(SIGINT) || ignored(SIGTERM))
                std::_Exit(1);
            std::raise(SIGHUP);
            std::raise(SIGINT);
            common::stop_check();
            std::_Exit(common::stop_pending() == 0 ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

// Holds nest: two holds need two releases, and the second release takes the stop itself, so exit
// code 2 is never reached. SIGINT, raised after SIGTERM, is the one reported, giving 102.
TEST(StopSignalsDeathTest, HeldStopIsTakenOnReleaseWithOneLine)
{
    EXPECT_EXIT(
        {
            common::stop_install("prog", stop_now);
            common::stop_hold();
            common::stop_hold();
            std::raise(SIGTERM);
            std::raise(SIGINT);
            common::stop_check();  // held: returns
            if (common::stop_fd() != -1 || !common::stop_held())
                std::_Exit(1);
            common::stop_release();  // still held by the outer hold
            common::stop_check();
            common::stop_release();
            std::_Exit(2);
        },
        ::testing::ExitedWithCode(100 + SIGINT),
        "^prog: SIGINT held until the flash was written and verified\nstopped by 2\n$");
}

// The empty stderr pattern also proves that a release with nothing pending prints no held line.
// The SIGTERM raised before stop_disarm must no longer stop the run at the check.
TEST(StopSignalsDeathTest, ReleaseWithoutASignalCarriesOn)
{
    EXPECT_EXIT(
        {
            common::stop_install("prog", stop_now);
            common::stop_hold();
            common::stop_release();
            common::stop_release();  // one too many changes nothing
            if (common::stop_held() || common::stop_fd() < 0)
                std::_Exit(1);
            std::raise(SIGTERM);
            common::stop_disarm();
            common::stop_check();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "^$");
}

// A run killed outright, or by a fault's default action, runs no exit
// path: only what already left the buffer reaches the file. Every whole
// line does; the unfinished one at the end may not.
TEST(OutputPerLine, EachWholeLineReachesAFileBeforeTheRunIsKilled)
{
    const std::string path = ::testing::TempDir() + "output_per_line.txt";
    for (int sig : {SIGKILL, SIGSEGV}) {
        SCOPED_TRACE(sig);
        // Empties the buffers before the fork; otherwise the child would inherit pending text and
        // flush it into the file, breaking the exact comparison.
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0)
                std::_Exit(1);
            common::output_flushed_per_line();
            std::printf("This is ATi VGA card\n");
            std::printf("Parallel ROM\n");
            // Has no newline, so it stays in the buffer and is lost with the process.
            std::printf("Erasing");
            // Makes SIGSEGV kill the child even if a handler was inherited; for SIGKILL the call
            // fails without effect, as its action can't be changed.
            std::signal(sig, SIG_DFL);
            std::raise(sig);
            std::_Exit(2);
        }
        int st = 0;
        ASSERT_EQ(::waitpid(pid, &st, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(st));
        EXPECT_EQ(WTERMSIG(st), sig);
        std::ifstream f(path, std::ios::binary);
        std::stringstream text;
        text << f.rdbuf();
        EXPECT_EQ(text.str(), "This is ATi VGA card\nParallel ROM\n");
    }
}

} // namespace
