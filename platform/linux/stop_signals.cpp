/*
 * Moves the work of a stop out of the signal handler. on_signal leaves the number in g_pending and
 * wakes the pipe, and stops_check later passes that number to the callback from ordinary code.
 */
#include "platform/linux/stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

namespace linuxp {

namespace {

volatile sig_atomic_t g_pending = 0;
int g_pipe[2] = {-1, -1};
void (*g_on_stop)(int) = nullptr;
constexpr int STOPS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void on_signal(int sig)
{
    // The first signal wins; later ones do not change the number reported.
    if (!g_pending)
        g_pending = sig;
    if (g_pipe[1] >= 0) {
        const char c = 1;
        (void)!::write(g_pipe[1], &c, 1);
    }
}

} // namespace

void stops_install(void (*on_stop)(int sig))
{
    g_on_stop = on_stop;
    // Without a pipe, stops are still recorded, but a wait on a key is not woken through it.
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        g_pipe[0] = g_pipe[1] = -1;
    for (int sig : STOPS) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;  // ignored by whoever started us (nohup, a batch): stays so
        struct sigaction sa {};
        sa.sa_handler = on_signal;
        sigemptyset(&sa.sa_mask);
        ::sigaction(sig, &sa, nullptr);
    }
}

void stops_check()
{
    if (!g_pending || !g_on_stop)
        return;
    const int sig = g_pending;
    void (*f)(int) = g_on_stop;
    // Cleared before the call, so a service used by the callback cannot start it again.
    g_on_stop = nullptr;  // once
    f(sig);
}

int stops_fd() { return g_on_stop ? g_pipe[0] : -1; }

} // namespace linuxp
