#include "platform/linux/front_door.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "front/quorvel.h"
#include "hw/hw.h"
#include "hw/platform.h"
#include "platform/common/backup.h"
#include "platform/common/describe.h"
#include "platform/common/restore.h"
#include "platform/common/signals.h"
#include "platform/linux/options.h"
#include "platform/linux/run_lock.h"

namespace linuxp {

namespace {

LinuxPlatform* g_platform = nullptr;

// The program may call exit() from anywhere: everything that must happen
// at the end runs from here, on every way out.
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

[[noreturn]] void refuse(const std::string& line) { refuse_and_exit(line.c_str()); }

} // namespace

std::string installed_config(const std::string& exe)
{
    const size_t slash = exe.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return "/etc/quorvel/kilnmark.cfg";
    std::string prefix = exe.substr(0, slash);  // .../sbin
    const size_t up = prefix.rfind('/');
    prefix = up == std::string::npos ? std::string(".") : prefix.substr(0, up);
    if (prefix == "/usr" || prefix.empty())
        return "/etc/quorvel/kilnmark.cfg";
    if (prefix.size() >= 4 && prefix.compare(prefix.size() - 4, 4, "/usr") == 0)
        return prefix.substr(0, prefix.size() - 4) + "/etc/quorvel/kilnmark.cfg";
    return prefix + "/etc/quorvel/kilnmark.cfg";
}

void front_door(int argc, char** argv, const Machine& m)
{
    common::standard_streams_open();
    common::output_flushed_per_line();
    const Options opt = parse_options(argc, argv);
    if (!opt.error.empty())
        refuse("quorvel: " + opt.error);
    if (opt.help) {
        std::fputs(USAGE, stdout);
        std::exit(0);
    }
    if (opt.version) {
        std::printf("quorvel %s\n", QV_VERSION);
        std::exit(0);
    }
    if (std::string why = root_refusal(m.euid); !why.empty())
        refuse(why);
    if (std::string why = take_run_lock(m.paths.sysfs, m.lock_wait_ms); !why.empty())
        refuse(why);

    // Stops are taken at the first service from here on, so none can end
    // the run between the terminal going raw and finish() being in place.
    common::stop_install("quorvel", on_stop);
    // The platform takes the terminal's keys in raw mode: from here every
    // way out, a refusal too, goes through finish().
    g_platform = new LinuxPlatform(m.paths, m.hooks);
    std::atexit(finish);
    if (std::string why = g_platform->open(); !why.empty())
        refuse(why);
    g_platform->set_allow_bound_driver(opt.allow_bound_driver);
    hw::set_platform(g_platform);
    hw::set_fast_waits(opt.fast);
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT})
        std::signal(sig, on_fatal);
    common::output_reader_may_leave();

    if (!opt.describe_card.empty())
        std::exit(qv::describe_card(opt.describe_card.c_str(), "quorvel"));
    if (!opt.restore.empty())
        std::exit(qv::restore_backup(opt.restore.c_str(), opt.no_backup ? nullptr : opt.backup_dir.c_str(), "quorvel"));

    std::vector<char*> args;
    args.push_back(argv[0]);
    for (int i = opt.first_program_arg; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    // On a real card nothing is written without a verified copy of what
    // was there, unless the user says so.
    if (!opt.no_backup) {
        if (int refused = qv::backup_before_write(opt.backup_dir.c_str(), static_cast<int>(args.size()) - 1,
                                                  args.data(), "quorvel"))
            std::exit(refused);
    }
    std::exit(quorvel_main(static_cast<int>(args.size()) - 1, args.data()));
}

} // namespace linuxp
