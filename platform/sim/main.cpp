// quorvel-sim [--machine FILE] [--trace FILE] [--state FILE]
//             [--power-cut-writes N] [--power-cut-at TIME] [--] [ARGS...]
//
// Boots the machine (the file's, or the built-in one), then runs the
// program on it with ARGS untouched; the exit status is the program's.
// The program may call exit() from anywhere, so everything that must
// happen at the end (terminal restored, --state dump, flash contents
// written back) is registered with atexit and runs on every way out.
// The simulator's own refusals (a bad option, a machine that cannot be
// booted, a card another run holds, a file it may not write) stop here
// with one line on stderr and status 125; so does a failed write of the
// flash content, the state or the trace at exit (the content on disk
// would no longer match the card).
// A power cut (--power-cut-writes, --power-cut-at) ends the run where it
// happens, with the same dump and write-back, and status 137; so does a
// window fault (sim::WindowLedger), with status sim::WINDOW_FAULT.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "front/quorvel.h"
#include "hw/hw.h"
#include "hw/platform.h"
#include "platform/common/backup.h"
#include "platform/common/restore.h"
#include "platform/common/describe.h"
#include "platform/common/long_options.h"
#include "platform/common/signals.h"
#include "platform/common/toml_text.h"
#include "platform/sim/machine.h"
#include "platform/sim/machine_files.h"
#include "platform/sim/machine_loader.h"
#include "platform/sim/rehearse.h"
#include "platform/sim/power.h"
#include "platform/sim/sim_platform.h"

namespace {

// The simulator's own refusals and failures (a machine that cannot boot,
// a bad option, a card in use, a file it may not write): a status the
// program never returns, so a script can tell them from the program's.
constexpr int SIM_REFUSED = 125;

// Reachable until the process ends (the exit path uses them).
sim::Machine* g_machine = nullptr;
sim::SimPlatform* g_platform = nullptr;
FILE* g_trace = nullptr;
std::string g_state_path;
std::string g_trace_path;
bool g_finished = false;

// The sample kilnmark.cfg of an installed copy (<prefix>/bin/quorvel-sim
// beside <prefix>/share/quorvel/kilnmark.cfg), so that the built-in card
// answers from any folder; empty when this binary is not installed so.
std::string installed_sample_config()
{
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return {};
    exe[n] = 0;
    std::string dir(exe);
    size_t slash = dir.rfind('/');
    if (slash == std::string::npos)
        return {};
    dir.resize(slash);
    std::string path = dir + "/../share/quorvel/kilnmark.cfg";
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    return path;
}

const std::string DESCRIBED_MACHINE = "the machine file --describe-card writes";
const std::string DESCRIBED_ROM = "a ROM file --describe-card writes";

// The files of the run other than the machine's: what the program reads
// and writes (its file arguments, kilnmark.cfg, its result and log files),
// what --describe-card writes and the backup --restore puts back. A trace
// or state file must be none.
std::vector<sim::RunFile> run_files(const std::vector<std::string>& program_args, const std::string& config_fallback,
                                    const std::string& describe_path, const std::string& restore_path,
                                    const sim::MachineSpec& machine)
{
    std::vector<sim::RunFile> files = {
        {"kilnmark.cfg", "the kilnmark.cfg the program reads"},
        {config_fallback, "the kilnmark.cfg the program reads"},
        {"errorid.tmp", "the program's result file errorid.tmp"},
        {"error.log", "the program's error.log"},
    };
    // Every argument not an option may name a file the program reads or
    // writes (-p NEW.ROM, -s saved.rom, an absolute name), and so may the
    // rest of a -p, -u or -s the NVIDIA road takes a name attached to
    // (-pNEW.ROM, /ssaved.rom).
    for (const std::string& a : program_args) {
        if (!a.empty() && a[0] != '-')
            files.push_back({a, "a file argument of the program"});
        if (a.size() > 2 && (a[0] == '-' || a[0] == '/') && std::strchr("pusPUS", a[1]))
            files.push_back({a.substr(2), "a file argument of the program"});
    }
    // The way back: a trace over it would leave nothing to put back.
    if (!restore_path.empty())
        files.push_back({restore_path, "the backup --restore puts back"});
    if (!describe_path.empty()) {
        files.push_back({describe_path, DESCRIBED_MACHINE});
        const size_t slash = describe_path.find_last_of('/');
        files.push_back({slash == std::string::npos ? "kilnmark.cfg" : describe_path.substr(0, slash + 1) + "kilnmark.cfg",
                         "the kilnmark.cfg --describe-card writes"});
        for (const sim::CardSpec& c : machine.cards) {
            if (c.class_code != 0x03)
                continue;
            for (bool part : {false, true})
                files.push_back({qv::describe_rom_name(describe_path, c.bus, c.device, part), DESCRIBED_ROM});
        }
    }
    return files;
}

void finish()
{
    if (g_finished)
        return;
    g_finished = true;
    common::stop_disarm();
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
    if (g_trace) {
        // A trace that lost lines is no trace: say so (a full disk).
        const bool lost = std::fflush(g_trace) != 0 || std::ferror(g_trace);
        const int e = errno;
        if (std::fclose(g_trace) != 0 || lost) {
            std::fprintf(stderr, "quorvel-sim: %s: cannot write the trace file: %s\n", g_trace_path.c_str(),
                         std::strerror(lost ? e : errno));
            failed = true;
        }
    }
    g_trace = nullptr;
    if (failed) {
        std::fflush(nullptr);
        _exit(SIM_REFUSED);
    }
}

// Taken at the next service after the signal, never inside the handler;
// ends the run as a normal exit would (terminal, state, write-back).
void on_stop(int sig)
{
    std::exit(128 + sig);
}

constexpr const char* HELP =
    "usage: quorvel-sim [--machine FILE] [--trace FILE] [--state FILE]\n"
    "                   [--power-cut-writes N] [--power-cut-at TIME]\n"
    "                   [--backup-dir DIR] [--no-backup] [--fast] [--] [ARGS...]\n"
    "       quorvel-sim [--machine FILE] --describe-card CARD.toml\n"
    "       quorvel-sim [--machine FILE] [--backup-dir DIR] --restore BACKUP.rom\n"
    "       quorvel-sim --rehearse OPTIONS   a machine file for one card from a saved\n"
    "                                        ROM (quorvel-sim --rehearse --help)\n"
    "  --machine FILE         boot this machine file (default: the built-in card)\n"
    "  --trace FILE           one line per bus access, tone, key and video call\n"
    "  --state FILE           the machine state at exit, as TOML\n"
    "  --power-cut-writes N   cut the power once the flash parts have taken N writes\n"
    "                         (a parallel write cycle, or a byte shifted into a serial part)\n"
    "  --power-cut-at TIME    cut the power at virtual time TIME (e.g. 250us, 40ms, 2s)\n"
    "  --backup-dir DIR       before a command that writes flash, save each card's ROM\n"
    "                         twice, compare, keep it in DIR (status 125 when it cannot)\n"
    "  --no-backup            no backup, even with --backup-dir\n"
    "  --fast                 end each wait for a flash part's busy time as soon as\n"
    "                         the part says it is ready (never later than without)\n"
    "  --describe-card FILE   write a machine file describing this machine's display\n"
    "                         controllers (and their ROMs beside it) instead of running\n"
    "                         the program\n"
    "  --restore FILE         write a backup back over the whole part of the card its\n"
    "                         name carries, and compare (instead of running the program)\n"
    "  --help                 this text\n"
    "  --version              the name and version\n"
    "A power cut stops the run at once: the state file and the flash content\n"
    "files hold what the machine held at that moment; the status is 137.\n"
    "ARGS go to the program untouched; the status is the program's.\n";

int usage(const char* why)
{
    std::fprintf(stderr, "quorvel-sim: %s\n%s", why, HELP);
    return SIM_REFUSED;
}

void on_power_cut()
{
    std::fflush(stdout);
    std::fprintf(stderr, "quorvel-sim: power cut after %llu flash writes at %llu ns\n",
                 static_cast<unsigned long long>(sim::power_writes_seen()),
                 static_cast<unsigned long long>(g_machine ? g_machine->clock().now() : 0));
    finish();
    std::fflush(nullptr);
    _exit(137);
}

// The window ledger's fault: the line after everything printed, then the
// end a power cut has (the state and the parts' content as they are).
void on_window_fault(const char* line)
{
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", line);
    finish();
    std::fflush(nullptr);
    _exit(sim::WINDOW_FAULT);
}

// The options: the front doors' shared ones and the simulator's own.
struct SimOptions : common::DoorOptions {
    std::string machine_path, cut_writes, cut_at;
    int first_program_arg = 1;
};

// "" when all are read and agree, else the refusal.
std::string read_options(int argc, char** argv, SimOptions* o)
{
    std::vector<common::LongOption> rows = {
        {"--machine", &o->machine_path, nullptr, "a file name"},
        {"--trace", &g_trace_path, nullptr, "a file name"},
        {"--state", &g_state_path, nullptr, "a file name"},
        {"--power-cut-writes", &o->cut_writes, nullptr, "a value"},
        {"--power-cut-at", &o->cut_at, nullptr, "a value"},
    };
    for (const common::LongOption& row : common::door_option_rows(*o))
        rows.push_back(row);
    const common::OptionsRead r =
        common::read_long_options(argc, argv, 1, rows, {true, "(the program's arguments go after --)"});
    o->first_program_arg = r.next;
    return r.error.empty() ? common::door_options_clash(*o, r.next < argc) : r.error;
}

// The power cut asked for, armed before the boot so that the parts are
// made watched; "" or the refusal.
std::string arm_power_cut(const SimOptions& o)
{
    sim::PowerPlan power;
    if (!o.cut_writes.empty()) {
        char* end = nullptr;
        errno = 0;
        unsigned long long n = std::strtoull(o.cut_writes.c_str(), &end, 10);
        if (errno || *end || o.cut_writes[0] < '0' || o.cut_writes[0] > '9' || n == 0)
            return "--power-cut-writes: not a count of 1 or more: " + o.cut_writes;
        power.after_writes = n;
    }
    if (!o.cut_at.empty()) {
        sim::ns_t t = 0;
        if (!sim::parse_virtual_time(o.cut_at, &t))
            return "--power-cut-at: not a time such as 250us, 40ms or 2s: " + o.cut_at;
        power.at = t;
    }
    sim::power_arm(power, on_power_cut);
    return {};
}

// Every file of the run checked and the card's files locked before
// anything is written or read from them.
bool check_run_files(const SimOptions& o, const sim::MachineSpec& machine, const std::vector<std::string>& program_args,
                     const std::string& config_fallback)
{
    const sim::BackupNames backup{o.no_backup ? "" : o.backup_dir, qv::BACKUP_NAME_PREFIX};
    const std::vector<sim::RunFile> files =
        run_files(program_args, config_fallback, o.describe_card, o.restore, machine);
    // What --describe-card writes (but the kilnmark.cfg, written only
    // where there is none) must not be the machine it describes either.
    std::vector<std::pair<std::string, std::string>> described;
    for (const sim::RunFile& f : files)
        if (f.what == DESCRIBED_MACHINE || f.what == DESCRIBED_ROM)
            described.push_back({"--describe-card", f.name});
    // The state file is TOML, which is UTF-8: it could not name the machine file.
    if (!g_state_path.empty() && !common::toml_exact(o.machine_path)) {
        std::fprintf(stderr, "quorvel-sim: --state %s: the machine file's name %s is not UTF-8, which the state file "
                     "cannot hold (nothing written)\n", g_state_path.c_str(), o.machine_path.c_str());
        return false;
    }
    std::string err;
    if (!sim::check_outputs(machine, o.machine_path, {{"--trace", g_trace_path}, {"--state", g_state_path}}, files,
                            backup, &err) ||
        !sim::check_outputs(machine, o.machine_path, described, {}, {}, &err) ||
        !sim::check_content_writable(machine, &err) || !sim::lock_run_files(machine, g_state_path, &err)) {
        std::fprintf(stderr, "%s\n", sim::one_line(err).c_str());
        return false;
    }
    return true;
}

// The trace file, opened for the machine; false after saying why.
bool open_trace()
{
    if (g_trace_path.empty())
        return true;
    g_trace = std::fopen(g_trace_path.c_str(), "w");
    if (!g_trace) {
        std::fprintf(stderr, "quorvel-sim: %s: cannot open the trace file: %s\n", g_trace_path.c_str(),
                     std::strerror(errno));
        return false;
    }
    // Traces run to gigabytes: a write per 64 KB (a pipe's whole buffer), not per 4 KB.
    static char trace_buffer[1 << 16];
    std::setvbuf(g_trace, trace_buffer, _IOFBF, sizeof trace_buffer);
    g_machine->set_trace(g_trace);
    return true;
}

// The machine booted and made the program's platform, with the exit path
// and the stop signals in place; false after saying why.
bool start_machine(const SimOptions& o, const sim::MachineSpec& machine, const std::string& config_fallback)
{
    g_machine = new sim::Machine;
    sim::power_attach_clock(g_machine->clock());
    if (!open_trace())
        return false;
    std::string err;
    if (!g_machine->boot(machine, &err)) {
        std::fprintf(stderr, "%s\n", sim::one_line(err).c_str());
        return false;
    }
    g_platform = new sim::SimPlatform(*g_machine);
    g_platform->set_window_fault(on_window_fault);
    if (o.machine_path.empty())
        g_platform->set_config_fallback(config_fallback);
    hw::set_platform(g_platform);
    hw::set_fast_waits(o.fast);
    std::atexit(finish);
    common::stop_install("quorvel-sim", on_stop);
    common::output_reader_may_leave();
    return true;
}

// What the run is for: the description, the restore, or the program
// (after the backup, when one is asked for); its status.
int run(const SimOptions& o, const std::vector<std::string>& program_args)
{
    if (!o.describe_card.empty())
        return qv::describe_card(o.describe_card.c_str(), "quorvel-sim");
    if (!o.restore.empty())
        return qv::restore_backup(o.restore.c_str(), o.backup_dir.empty() || o.no_backup ? nullptr : o.backup_dir.c_str(),
                                  "quorvel-sim");
    std::vector<std::string> args;
    args.push_back("quorvel-sim");
    args.insert(args.end(), program_args.begin(), program_args.end());
    std::vector<char*> pargv;
    for (auto& s : args)
        pargv.push_back(s.data());
    pargv.push_back(nullptr);
    // A rehearsal needs no backup: only when asked for.
    if (!o.backup_dir.empty() && !o.no_backup) {
        if (int refused = qv::backup_before_write(o.backup_dir.c_str(), static_cast<int>(args.size()), pargv.data(),
                                                  "quorvel-sim"))
            return refused;
    }
    return quorvel_main(static_cast<int>(args.size()), pargv.data());
}

} // namespace

int main(int argc, char** argv)
{
    common::standard_streams_open();
    common::output_flushed_per_line();
    if (argc > 1 && std::strcmp(argv[1], "--rehearse") == 0)
        return sim::rehearse_main(argc - 2, argv + 2);
    SimOptions opt;
    if (std::string why = read_options(argc, argv, &opt); !why.empty())
        return usage(why.c_str());
    if (opt.help) {
        std::fputs(HELP, stdout);
        return 0;
    }
    if (opt.version) {
        std::printf("quorvel-sim %s\n", QV_VERSION);
        return 0;
    }
    if (std::string why = arm_power_cut(opt); !why.empty())
        return usage(why.c_str());

    sim::MachineSpec machine;
    std::string err;
    if (opt.machine_path.empty()) {
        machine = sim::default_machine();
    } else if (!sim::load_machine_file(opt.machine_path, &machine, &err)) {
        std::fprintf(stderr, "%s\n", err.c_str());
        return SIM_REFUSED;
    }
    const std::string config_fallback = opt.machine_path.empty() ? installed_sample_config() : "";
    const std::vector<std::string> program_args(argv + opt.first_program_arg, argv + argc);
    if (!check_run_files(opt, machine, program_args, config_fallback) || !start_machine(opt, machine, config_fallback))
        return SIM_REFUSED;
    std::exit(run(opt, program_args));
}
