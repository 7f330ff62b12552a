// quorvel [--allow-bound-driver] [--] [ARGS...]
//
// The program on a real x86-64 PC under Linux. Every refusal of the
// platform (not root, another run holding the lock, a bound driver, a BAR
// that would land on someone else's range, a refused map) is one line on
// standard error and status 125, before the hardware concerned is
// touched. Otherwise the status is the program's. The program may call
// exit() from anywhere, so the card's configuration, the speaker and the
// terminal are put back by an atexit handler, and by the handler of a
// fatal signal.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "front/flashcfg.h"
#include "hw/platform.h"
#include "platform/common/file_lock.h"
#include "platform/common/signals.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/options.h"
#include "platform/linux/run_lock.h"

namespace {

linuxp::LinuxPlatform* g_platform = nullptr;

void finish()
{
    common::stop_disarm();
    std::fflush(stdout);
    if (g_platform)
        g_platform->restore();
}

void on_stop(int sig) { std::exit(128 + sig); }

void on_fatal(int sig)
{
    if (g_platform)
        g_platform->restore_for_signal();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

[[noreturn]] void refuse(const std::string& line) { linuxp::refuse_and_exit(line.c_str()); }

} // namespace

int main(int argc, char** argv)
{
    const linuxp::Options opt = linuxp::parse_options(argc, argv);
    if (!opt.error.empty())
        refuse("quorvel: " + opt.error);
    if (opt.help) {
        std::fputs(linuxp::USAGE, stdout);
        return 0;
    }
    if (std::string why = linuxp::root_refusal(static_cast<unsigned>(::geteuid())); !why.empty())
        refuse(why);
    if (std::string why = linuxp::take_run_lock(linuxp::Paths{}.sysfs, common::LOCK_WAIT_MS); !why.empty())
        refuse(why);

    g_platform = new linuxp::LinuxPlatform;
    if (std::string why = g_platform->open(); !why.empty())
        refuse(why);
    g_platform->set_allow_bound_driver(opt.allow_bound_driver);
    hw::set_platform(g_platform);
    std::atexit(finish);
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT})
        std::signal(sig, on_fatal);
    common::stop_install("quorvel", on_stop);

    std::vector<char*> args;
    args.push_back(argv[0]);
    for (int i = opt.first_program_arg; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    std::exit(quorvel_main(static_cast<int>(args.size()) - 1, args.data()));
}
