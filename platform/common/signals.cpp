#include "platform/common/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace common {

namespace detail {
volatile std::sig_atomic_t g_pending = 0;
}

namespace {

using detail::g_pending;

constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

int g_pipe[2] = {-1, -1};
void (*g_on_stop)(int) = nullptr;
const char* g_program = "quorvel";
bool g_taken = false;
int g_holds = 0;

extern "C" void note_signal(int sig)
{
    // The interrupted code may be about to read errno, which write can change.
    int saved = errno;
    g_pending = sig;
    if (g_pipe[1] >= 0) {
        char b = 1;
        // Non-blocking: a full pipe already says "stop".
        (void)!::write(g_pipe[1], &b, 1);
    }
    errno = saved;
}

const char* signal_name(int sig)
{
    switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
    }
    return "a signal";
}

void take(int sig)
{
    // Set before the callback, so that a stop_check() inside it cannot start a second stop.
    g_taken = true;
    if (g_on_stop)
        g_on_stop(sig);
    // SIGINT is 2, so it ends with status 130.
    std::exit(128 + sig);
}

} // namespace

void stop_install(const char* program, void (*on_stop)(int sig))
{
    g_on_stop = on_stop;
    if (program)
        g_program = program;
    // Made before the handlers go in, and kept when this is called again.
    if (g_pipe[0] < 0 && ::pipe(g_pipe) == 0) {
        for (int fd : g_pipe) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    struct sigaction sa {};
    sa.sa_handler = note_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;  // a wait learns of it by the pipe
    for (int sig : STOP_SIGNALS) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        sigaction(sig, &sa, nullptr);
    }
}

void detail::take_pending()
{
    // The exit path itself calls services: a signal that comes in then is
    // ignored, the run is already ending.
    if (g_pending == 0 || g_taken || g_holds > 0)
        return;
    take(g_pending);
}

void stop_disarm() { g_taken = true; }

int stop_pending() { return g_taken ? 0 : static_cast<int>(g_pending); }

void stop_hold() { ++g_holds; }

void stop_release()
{
    // A release without a hold is ignored; with two holds, only the second release goes on.
    if (g_holds == 0 || --g_holds > 0)
        return;
    // Read once, so the line printed and the exit status name the same signal.
    const int sig = g_pending;
    if (sig == 0 || g_taken)
        return;
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s held until the flash was written and verified\n", g_program, signal_name(sig));
    take(sig);
}

bool stop_held() { return g_holds > 0; }

// Nothing here empties the pipe, so during a hold it would stay readable and wake every poll at
// once.
int stop_fd() { return g_taken || g_holds > 0 ? -1 : g_pipe[0]; }

void output_reader_may_leave() { ::signal(SIGPIPE, SIG_IGN); }

void standard_streams_open()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int null = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        // The lowest free descriptor is this one, as the ones below are open.
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
}

void output_flushed_per_line()
{
    // A buffer of its own: glibc keeps a stream that has been used fully
    // buffered when setvbuf gives it none.
    static char buffer[BUFSIZ];
    if (::isatty(STDOUT_FILENO) != 1)
        std::setvbuf(stdout, buffer, _IOLBF, sizeof buffer);
}

} // namespace common
