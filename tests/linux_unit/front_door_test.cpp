// The whole program over the Linux platform, on a fake PC: an AGP Radeon
// 9700 whose ROM BAR holds an image of mkbios's. The front door runs in a
// child process as the installed quorvel would (its exit path included);
// the test reads what it printed, its status, and the card's
// configuration afterwards.
#include "fake_pc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/linux/front_door.h"
#include "platform/linux/run_lock.h"
#include "support/tree.h"

namespace {

using fakepc::Dev;

constexpr uint32_t REGS = 0xFE9F0000, ROM = 0xFE9C0000, APERTURE = 0xD0000000;
const char* const CARD = "0000:01:00.0";

std::string slurp(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

struct Outcome {
    int status = -1;  // exit status, or 128 + signal
    std::string out, err;
};

class FrontDoor : public fakepc::FakePc {
protected:
    void SetUp() override
    {
        FakePc::SetUp();
        Dev host("0000:00:00.0", 0x8086, 0x2570);
        host.set(0x0A, 2, 0x0600);
        Dev card(CARD, 0x1002, 0x4E44);
        card.set(0x04, 2, 0x0003).set(0x06, 2, 0x02B0).set(0x0A, 2, 0x0300).set(0x34, 1, 0x50);
        card.set(0x50, 1, 0x02).set(0x51, 1, 0x00);  // AGP capability, end of list
        card.bar(0, APERTURE, 0x8000000).bar(1, 0xC000, 0x100, true).bar(2, REGS, 0x10000).bar(6, ROM, 0x20000);
        write_machine({host, card},
                      "00000000-00000fff : Reserved\n"
                      "00001000-0009fbff : System RAM\n"
                      "00100000-bfffffff : System RAM\n"
                      "c0000000-febfffff : PCI Bus 0000:00\n"
                      "  d0000000-dfffffff : PCI Bus 0000:01\n"
                      "    d0000000-d7ffffff : 0000:01:00.0\n"
                      "  fe900000-fe9fffff : PCI Bus 0000:01\n"
                      "    fe9c0000-fe9dffff : 0000:01:00.0\n"
                      "    fe9f0000-fe9fffff : 0000:01:00.0\n");
        // The chip's registers: ROM type 8 (parallel) in 0xE4, the
        // flash-presence bit in 0xE8.
        poke_mem(REGS + 0xE4, std::string("\x00\x00\x80\x00", 4));
        poke_mem(REGS + 0xE8, std::string("\x00\x00\x01\x00", 4));
        const std::string rom = dir + "/card.rom";
        const std::string cmd = bin_dir() + "/mkbios -o " + rom + " >/dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        poke_mem(ROM, slurp(rom));
        std::filesystem::create_directories(dir + "/work");
        paths.config_fallback = source_dir() + "/examples/kilnmark.cfg";
    }

    int terminal = -1;                          // when set, standard input of the run
    linuxp::PortIo* ports_override = nullptr;  // when set, the run's ports

    // With stop_when, standard input stays open (a key never comes) and
    // SIGTERM is sent once standard output holds that text.
    Outcome run(std::vector<std::string> args, unsigned euid = 0, const std::string& stop_when = "",
                bool reader_gone = false)
    {
        args.insert(args.begin(), "quorvel");
        std::ofstream(dir + "/stdin") << "";
        int keys[2] = {-1, -1};
        if (!stop_when.empty() && ::pipe(keys) != 0)
            return {};
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::alarm(60);  // a run that hangs ends (SIGALRM), not the test
            if (::chdir((dir + "/work").c_str()) != 0)
                ::_exit(99);
            const int in = terminal >= 0 ? terminal
                           : keys[0] >= 0 ? keys[0]
                                          : ::open((dir + "/stdin").c_str(), O_RDONLY);
            int out = ::open((dir + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int gone[2];
            if (reader_gone && ::pipe(gone) == 0) {
                ::close(gone[0]);  // nobody reads what the program prints
                out = gone[1];
            }
            const int err = ::open((dir + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(in, 0), ::dup2(out, 1), ::dup2(err, 2);
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            linuxp::Machine m;
            m.paths = paths;
            m.hooks.ports = ports_override ? ports_override : &ports;  // no real port, ever
            m.euid = euid;
            m.lock_wait_ms = 100;
            linuxp::front_door(static_cast<int>(args.size()), argv.data(), m);
        }
        if (keys[0] >= 0) {
            ::close(keys[0]);
            for (int i = 0; i < 500 && slurp(dir + "/stdout").find(stop_when) == std::string::npos; ++i)
                ::usleep(10000);
            ::kill(pid, SIGTERM);
        }
        int st = 0;
        ::waitpid(pid, &st, 0);
        if (keys[1] >= 0)
            ::close(keys[1]);
        Outcome r;
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        r.out = slurp(dir + "/stdout");
        r.err = slurp(dir + "/stderr");
        return r;
    }
};

TEST_F(FrontDoor, TheProgramReadsTheCardAndPutsItsConfigurationBack)
{
    const auto before = config(CARD);
    const Outcome r = run({"-v"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("\nHalvorn Flash Utility V1.4\n\nThis is ATi VGA card\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("VGA card Model name: R9700PRO-128MB"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(config(CARD), before);  // memory decode, ROM enable bit, all as they were
}

TEST_F(FrontDoor, RefusalsComeBeforeTheCardIsTouched)
{
    const auto before = config(CARD);
    struct Case {
        std::vector<std::string> args;
        unsigned euid;
        const char* err;
    } cases[] = {
        {{"-v"}, 1000, "quorvel: must run as root: the card is reached through I/O ports (iopl) and physical "
                       "memory (/dev/mem)\n"},
        {{"--no-such", "-v"}, 0, "quorvel: unknown option '--no-such' (quorvel --help)\n"},
        {{"--fast", "--fast", "-v"}, 0, "quorvel: --fast given twice\n"},
    };
    for (const Case& c : cases) {
        const Outcome r = run(c.args, c.euid);
        EXPECT_EQ(r.status, linuxp::REFUSED);
        EXPECT_EQ(r.out, "");  // not even the title
        EXPECT_EQ(r.err, c.err);
    }
    // A kernel driver on the card: the scan reads its configuration, the
    // first write is refused, and nothing stays changed.
    std::filesystem::create_directories(dir + "/drivers/radeon");
    std::filesystem::create_symlink("../../drivers/radeon", paths.sysfs + "/" + CARD + "/driver");
    const Outcome r = run({"-v"});
    EXPECT_EQ(r.status, linuxp::REFUSED);
    EXPECT_NE(r.out.find("This is ATi VGA card"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.rfind("quorvel: 0000:01:00.0 is in use by the kernel driver radeon", 0), 0u) << r.err;
    EXPECT_EQ(config(CARD), before);
    EXPECT_EQ(run({"--allow-bound-driver", "-v"}).status, 0);
    EXPECT_EQ(config(CARD), before);
}

TEST_F(FrontDoor, TheRomMovedOntoRamIsRefusedAndTheCardPutBack)
{
    // A ROM that does not decode at its own address: the ATI road moves
    // the aperture to 0x80000000, which is RAM on this PC.
    poke_mem(ROM, std::string(2, '\0'));
    const auto before = config(CARD);
    const Outcome r = run({"-v"});
    EXPECT_EQ(r.status, linuxp::REFUSED) << r.out << r.err;
    EXPECT_EQ(r.err, "quorvel: 0000:01:00.0: moving BAR 0 to 0x80000000-0x87FFFFFF refused (System RAM is there); "
                     "the card's configuration is put back\n");
    EXPECT_EQ(config(CARD), before);
}

TEST_F(FrontDoor, AStopSignalEndsAWaitForAKey)
{
    // -u asks before it writes; SIGTERM ends the wait for the answer and
    // the run, as a stop would have ended it anywhere else.
    const auto before = config(CARD);
    const Outcome r = run({"-u", "new.rom"}, 0, "Are you sure to force flashing?(y/n) ");
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.out << r.err;
    EXPECT_EQ(r.out.substr(r.out.size() - 6), "(y/n) ") << r.out;  // nothing after the question
    EXPECT_EQ(config(CARD), before);
}

// kilnmark.cfg is read only when it is a regular file of a sane size: a
// link to /dev/zero (which never ends) or a pipe (whose open waits for a
// writer, deaf to SIGTERM, with the run's lock held) is no configuration.
// The backup before a -p reads it first.
TEST_F(FrontDoor, AConfigurationThatIsNoFileEndsTheRunAtOnce)
{
    paths.config_fallback.clear();
    const std::string cfg = dir + "/work/kilnmark.cfg";
    for (const char* kind : {"zero", "pipe"}) {
        SCOPED_TRACE(kind);
        std::filesystem::remove(cfg);
        if (std::string(kind) == "zero")
            std::filesystem::create_symlink("/dev/zero", cfg);
        else
            ASSERT_EQ(::mkfifo(cfg.c_str(), 0600), 0);
        for (const std::vector<std::string>& args : {std::vector<std::string>{"-v"}, {"-p", "new.rom"}}) {
            const Outcome r = run(args);
            EXPECT_EQ(r.status, 1) << r.out << r.err;
            EXPECT_NE(r.out.find("This is ATi VGA card\nError opening kilnmark.cfg\n"), std::string::npos) << r.out;
        }
    }
}

TEST_F(FrontDoor, AReaderThatGoesAwayDoesNotEndTheRun)
{
    const auto before = config(CARD);
    const Outcome r = run({"-v"}, 0, "", true);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(config(CARD), before);
}

TEST_F(FrontDoor, ARefusalAfterTheKeysWentRawPutsTheTerminalBack)
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    termios before{};
    ASSERT_EQ(::tcgetattr(terminal, &before), 0);
    paths.devmem = dir;  // a folder: the memory device cannot be opened
    const Outcome r = run({"-v"});
    EXPECT_EQ(r.status, linuxp::REFUSED);
    EXPECT_EQ(r.err, "quorvel: " + dir + ": Is a directory (quorvel needs root on a kernel that allows port access and /dev/mem)\n");
    termios after{};
    ASSERT_EQ(::tcgetattr(terminal, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    ::close(terminal);
    ::close(master);
}

// The file check closes and reopens the card's access, and the part check
// then maps a second window over the registers and releases it: the
// window the command goes on using must stay mapped. The fake card's ROM
// is plain memory, so no flash part answers and the program ends with
// its own failure, never a fault.
TEST_F(FrontDoor, TheWriteCommandsRunToTheProgramsOwnEnd)
{
    ASSERT_EQ(std::system((bin_dir() + "/mkbios -o " + dir + "/work/new.rom >/dev/null").c_str()), 0);
    const auto before = config(CARD);
    const std::vector<std::string> commands[] = {
        {"-p", "new.rom"}, {"--no-backup", "-p", "new.rom"}, {"-pm", "0", "new.rom"},
        {"--fast", "--no-backup", "-p", "new.rom"}};
    for (const auto& args : commands) {
        std::string line;
        for (const std::string& a : args)
            line += a + " ";
        SCOPED_TRACE(line);
        const Outcome r = run(args);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.out.find("   File BiosP/N = 113-70342-118\nFlash type unknown."), std::string::npos) << r.out;
        EXPECT_EQ(config(CARD), before);
    }
}

// A restore on a real PC goes through the same checks: a name that names
// no card, and a part the program cannot size (the fake card's ROM is no
// flash part), are refused before anything is written, with no copy left
// behind and the card's configuration put back.
TEST_F(FrontDoor, ARestoreRefusesBeforeTheCardIsWritten)
{
    const std::string window = slurp(dir + "/card.rom") + std::string(0x20000 - slurp(dir + "/card.rom").size(), '\xFF');
    const std::string name = "quorvel-backup-01-00-20261224-213000.rom";
    std::ofstream(dir + "/work/" + name, std::ios::binary) << window;
    std::ofstream(dir + "/work/saved.rom", std::ios::binary) << window;
    const auto before = config(CARD);
    const Outcome unnamed = run({"--restore", "saved.rom"});
    EXPECT_EQ(unnamed.status, 125);
    EXPECT_EQ(unnamed.err,
              "quorvel: saved.rom: nothing written: not a backup's name (quorvel-backup-BB-DD-...): the card it came "
              "from is not known\n");
    const Outcome unsized = run({"--restore", name});
    EXPECT_EQ(unsized.status, 125) << unsized.err;
    EXPECT_EQ(unsized.err, "quorvel: " + name + ": nothing written: the part's size is unknown\n");
    EXPECT_EQ(unsized.out, "");
    EXPECT_EQ(config(CARD), before);
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir + "/work"))
        left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{name, "saved.rom"}));
}

// A port read that faults as a bus error would (the first wait's): the
// run dies by the signal.
class FaultingPorts : public fakepc::RecordingPorts {
public:
    uint32_t in(uint16_t port, int width) override
    {
        if (port == 0x61)
            std::raise(SIGSEGV);
        return RecordingPorts::in(port, width);
    }
};

TEST_F(FrontDoor, WhatWasPrintedBeforeAFaultReachesTheFile)
{
    ASSERT_EQ(std::system((bin_dir() + "/mkbios -o " + dir + "/work/new.rom >/dev/null").c_str()), 0);
    FaultingPorts faulting;
    ports_override = &faulting;
    const auto before = config(CARD);
    const Outcome r = run({"--no-backup", "-p", "new.rom"});
    EXPECT_EQ(r.status, 128 + SIGSEGV) << r.out << r.err;
    // The program flushes once, at the command's start; the lines after
    // it are there because each was flushed at its end.
    EXPECT_NE(r.out.find("\nThis is ATi VGA card\nParallel ROM\n"), std::string::npos) << r.out;
    ASSERT_GE(r.out.size(), 32u) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - 32), "   File BiosP/N = 113-70342-118\n") << r.out;
    EXPECT_EQ(config(CARD), before);  // put back by the fault's handler
}

TEST_F(FrontDoor, ASecondRunWaitsForTheLockThenRefuses)
{
    ASSERT_EQ(linuxp::take_run_lock(paths.sysfs, 0), "");  // this process holds it: "another run"
    const Outcome r = run({"-v"});
    EXPECT_EQ(r.status, linuxp::REFUSED);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "quorvel: another quorvel is running (it holds the lock on " + paths.sysfs +
                         "); try again when it has finished\n");
}

} // namespace
