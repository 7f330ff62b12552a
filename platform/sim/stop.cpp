#include "platform/sim/stop.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace sim {

namespace {

volatile std::sig_atomic_t g_pending = 0;
int g_pipe[2] = {-1, -1};
void (*g_on_stop)(int) = nullptr;
bool g_taken = false;

extern "C" void note_signal(int sig)
{
    int saved = errno;
    g_pending = sig;
    if (g_pipe[1] >= 0) {
        char b = 1;
        // Non-blocking: a full pipe already says "stop".
        (void)!::write(g_pipe[1], &b, 1);
    }
    errno = saved;
}

} // namespace

void stop_install(void (*on_stop)(int sig))
{
    g_on_stop = on_stop;
    if (g_pipe[0] < 0 && ::pipe(g_pipe) == 0) {
        for (int fd : g_pipe) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    struct sigaction sa {};
    sa.sa_handler = note_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;  // the console's wait learns of it by the pipe
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
}

void stop_check()
{
    // The exit path itself calls services: a signal that comes in then is
    // ignored, the run is already ending.
    if (g_pending == 0 || g_taken)
        return;
    g_taken = true;
    int sig = g_pending;
    if (g_on_stop)
        g_on_stop(sig);
    std::exit(128 + sig);
}

void stop_disarm() { g_taken = true; }

int stop_fd() { return g_taken ? -1 : g_pipe[0]; }

} // namespace sim
