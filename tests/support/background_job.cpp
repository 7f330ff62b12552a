/*
 * Forks twice and hands the result up through exit statuses: job's return value becomes the inner
 * child's status, the session leader repeats it or puts a BG_ code in its place, and the caller
 * decodes the leader's. Only the low eight bits of job's value survive.
 */
#include "support/background_job.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

int run_as_background_job(const std::function<int(int tty)>& job)
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
        return BG_NO_TERMINAL;
    const std::string slave = ::ptsname(master);
    // Empties the stdio buffers before forking, or a flush inside job would print the parent's
    // pending text again.
    std::fflush(nullptr);
    const pid_t leader = ::fork();
    if (leader == 0) {
        ::setsid();
        const int t = ::open(slave.c_str(), O_RDWR);  // becomes the controlling terminal
        if (t < 0)
            ::_exit(BG_NO_TERMINAL);
        const pid_t child = ::fork();
        if (child == 0) {
            ::setpgid(0, 0);
            ::_exit(job(t));
        }
        int st = 0;
        bool changed = false;
        // 300 polls 10 ms apart make the three seconds; WUNTRACED lets a stop end the loop too.
        for (int i = 0; i < 300 && !changed; ++i) {
            changed = ::waitpid(child, &st, WUNTRACED | WNOHANG) == child;
            if (!changed)
                ::usleep(10000);
        }
        if (!changed || WIFSTOPPED(st) || !WIFEXITED(st)) {
            ::kill(child, SIGKILL);
            ::_exit(changed && WIFSTOPPED(st) ? BG_STOPPED : BG_DIED);
        }
        ::_exit(WEXITSTATUS(st));
    }
    int st = 0;
    const bool waited = ::waitpid(leader, &st, 0) == leader;
    ::close(master);
    return waited && WIFEXITED(st) ? WEXITSTATUS(st) : BG_DIED;
}
