// quorvel-sim [--machine FILE] [--trace FILE] [--state FILE] [--] [ARGS...]
//
// Boots the machine (the file's, or the built-in one), then runs the
// program on it with ARGS untouched; the exit status is the program's.
// The program may call exit() from anywhere, so everything that must
// happen at the end (terminal restored, --state dump, flash contents
// written back) is registered with atexit and runs on every way out.
// A machine that cannot be booted stops here with one line on stderr and
// status 2; so does a failed write-back of flash content at exit (the
// content on disk would no longer match the card).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "front/flashcfg.h"
#include "hw/platform.h"
#include "platform/sim/machine.h"
#include "platform/sim/machine_loader.h"
#include "platform/sim/sim_platform.h"

namespace {

// Reachable until the process ends (the exit path uses them).
sim::Machine* g_machine = nullptr;
sim::SimPlatform* g_platform = nullptr;
FILE* g_trace = nullptr;
std::string g_state_path;
bool g_finished = false;

void finish()
{
    if (g_finished)
        return;
    g_finished = true;
    std::fflush(stdout);
    if (g_platform)
        g_platform->restore_terminal();
    bool failed = false;
    if (g_machine) {
        if (!g_state_path.empty()) {
            FILE* f = std::fopen(g_state_path.c_str(), "w");
            std::string s = g_machine->state_toml();
            if (!f || std::fwrite(s.data(), 1, s.size(), f) != s.size() || std::fclose(f) != 0) {
                std::fprintf(stderr, "quorvel-sim: %s: cannot write the state file\n", g_state_path.c_str());
                failed = true;
            }
        }
        std::string err;
        if (!g_machine->write_back(&err)) {
            std::fprintf(stderr, "quorvel-sim: %s\n", err.c_str());
            failed = true;
        }
        g_machine->set_trace(nullptr);
    }
    if (g_trace)
        std::fclose(g_trace);
    g_trace = nullptr;
    if (failed) {
        std::fflush(nullptr);
        _exit(2);
    }
}

void on_signal(int sig)
{
    // Ends the run as a normal exit would (terminal, state, write-back).
    std::exit(128 + sig);
}

int usage(const char* why)
{
    std::fprintf(stderr, "quorvel-sim: %s\nusage: quorvel-sim [--machine FILE] [--trace FILE] [--state FILE] [--] [ARGS...]\n",
                 why);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string machine_path, trace_path;
    int i = 1;
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        std::string* target = nullptr;
        std::string name;
        for (const char* opt : {"--machine", "--trace", "--state"}) {
            size_t n = std::strlen(opt);
            if (a.compare(0, n, opt) == 0 && (a.size() == n || a[n] == '=')) {
                name = opt;
                target = name == "--machine" ? &machine_path : name == "--trace" ? &trace_path : &g_state_path;
                if (a.size() > n) {
                    *target = a.substr(n + 1);
                } else if (i + 1 < argc) {
                    *target = argv[++i];
                } else {
                    return usage((name + " needs a file name").c_str());
                }
                if (target->empty())
                    return usage((name + " needs a file name").c_str());
            }
        }
        if (!target)
            break;  // the program's arguments start here
    }

    sim::MachineSpec spec;
    std::string err;
    if (machine_path.empty()) {
        spec = sim::default_machine();
    } else if (!sim::load_machine_file(machine_path, &spec, &err)) {
        std::fprintf(stderr, "%s\n", err.c_str());
        return 2;
    }

    g_machine = new sim::Machine;
    if (!trace_path.empty()) {
        g_trace = std::fopen(trace_path.c_str(), "w");
        if (!g_trace) {
            std::fprintf(stderr, "quorvel-sim: %s: cannot open the trace file\n", trace_path.c_str());
            return 2;
        }
        g_machine->set_trace(g_trace);
    }
    if (!g_machine->boot(spec, &err)) {
        std::fprintf(stderr, "%s\n", err.c_str());
        return 2;
    }

    g_platform = new sim::SimPlatform(*g_machine);
    hw::set_platform(g_platform);
    std::atexit(finish);
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::signal(SIGHUP, on_signal);

    std::vector<std::string> args;
    args.push_back("quorvel-sim");
    for (; i < argc; ++i)
        args.push_back(argv[i]);
    std::vector<char*> pargv;
    for (auto& s : args)
        pargv.push_back(s.data());
    pargv.push_back(nullptr);
    int status = quorvel_main(static_cast<int>(args.size()), pargv.data());
    std::exit(status);
}
