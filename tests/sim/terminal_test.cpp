// Text read from a ROM on a terminal: -v on both roads shows bytes outside
// printable text (an erased part's 0xFF, a hostile ROM's escape sequences)
// as \xNN when standard output is a terminal, and keeps the bytes exactly
// when it is a file or a pipe.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/run_sim.h"

namespace {

// Runs quorvel-sim in `dir` with standard output on a new terminal (its
// output taken as it is, no line-end translation) and returns what the
// terminal received.
std::string on_terminal(const std::string& dir, const std::string& machine)
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
        return "no terminal";
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    termios t{};
    ::tcgetattr(slave, &t);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    ::tcsetattr(slave, TCSANOW, &t);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0)
            ::_exit(126);
        const int in = ::open("/dev/null", O_RDONLY), err = ::open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(in, 0), ::dup2(slave, 1), ::dup2(err, 2);
        ::execl(sim_bin().c_str(), sim_bin().c_str(), "--machine", machine.c_str(), "--", "-v",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(slave);
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) {
            if (::waitpid(pid, nullptr, WNOHANG) == pid)
                break;
            continue;
        }
        char buf[4096];
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0)
            break;  // the run ended: the terminal hung up
        seen.append(buf, static_cast<size_t>(n));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(master);
    return seen;
}

std::string after(const std::string& s, const std::string& mark)
{
    const size_t at = s.find(mark);
    return at == std::string::npos ? "(no " + mark + ")" : s.substr(at + mark.size());
}

std::string mkbios_image(const ScratchDir& d, const std::string& options)
{
    if (d.sh("'" + bin_dir() + "/mkbios' " + options + " -o made.rom") != 0)
        return "";
    return d.file("made.rom");
}

struct TerminalCase {
    const char* name;
    const char* machine;  // in examples/machines; its content file is replaced
    const char* content;  // that content file's name
    std::string (*rom)(const ScratchDir&);
    std::string exact;  // the output after "Sign On Message: ", to a file
    std::string shown;  // the same on a terminal
};

const std::string ERASED_128(128, '\xFF');

std::string erased(const ScratchDir&) { return std::string(0x10000, '\xFF'); }

std::string hostile_ati(const ScratchDir& d)
{
    return mkbios_image(d, "--device 0x4E44 --signon 'HX-\\x1b[2J\\x07EVIL\\x7f\\xff\\rX\\r\\n'");
}

// An NVIDIA image whose sign-on text carries an OSC sequence (the
// terminal's title) in place of its name.
std::string hostile_nv(const ScratchDir& d)
{
    std::string rom = mkbios_image(d, "--nvidia --nv-signon GFXXXXXXXX");
    const size_t at = rom.find("GFXXXXXXXX");
    if (at != std::string::npos)
        rom.replace(at, 10, "\x1b]0;owned\x07");
    return rom;
}

const TerminalCase TERMINAL_CASES[] = {
    {"AtiErasedPart", "ati-agp.toml", "ati-agp.rom", erased, ERASED_128, [] {
         std::string s;
         for (int i = 0; i < 128; ++i)
             s += "\\xFF";
         return s;
     }()},
    {"AtiEscapes", "ati-agp.toml", "ati-agp.rom", hostile_ati, "HX-\x1b[2J\x07" "EVIL\x7f\xff\rX\r\n",
     "HX-\\x1B[2J\\x07EVIL\\x7F\\xFF\\x0DX\r\n"},
    {"NvidiaEscapes", "nv-byte.toml", "nv-byte-card.rom", hostile_nv, "\x1b]0;owned\x07\n",
     "\\x1B]0;owned\\x07\n"},
};

class RomTextOnATerminal : public ::testing::TestWithParam<TerminalCase> {};

TEST_P(RomTextOnATerminal, ShownSafelyThereAndExactlyElsewhere)
{
    const TerminalCase& c = GetParam();
    ScratchDir d;
    ASSERT_EQ(d.sh("cp '" + source_dir() + "/examples/kilnmark.cfg' '" + source_dir() + "/examples/machines/'* ."), 0);
    const std::string rom = c.rom(d);
    ASSERT_FALSE(rom.empty());
    ASSERT_TRUE(write_file_bytes(d.path + "/" + c.content, rom));

    ASSERT_EQ(d.sh("'" + sim_bin() + "' --machine " + c.machine + " -- -v </dev/null >out.txt 2>err.txt"), 0)
        << d.file("err.txt");
    const std::string to_file = after(d.file("out.txt"), "Sign On Message: ");
    EXPECT_EQ(to_file.substr(0, c.exact.size()), c.exact);

    const std::string seen = on_terminal(d.path, c.machine);
    const std::string shown = after(seen, "Sign On Message: ");
    EXPECT_EQ(shown.substr(0, c.shown.size()), c.shown) << d.file("err.txt");
    // Nothing but printable text and line ends reached the terminal.
    for (unsigned char ch : seen)
        EXPECT_TRUE(ch == '\n' || ch == '\r' || (ch >= 0x20 && ch <= 0x7E)) << "byte " << int(ch) << " in " << seen;
}

INSTANTIATE_TEST_SUITE_P(Roads, RomTextOnATerminal, ::testing::ValuesIn(TERMINAL_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
