// The progress line of the ATI road: on a terminal's standard error during
// erase, programming, verification and the lock check; standard output and
// the exit status byte for byte the same as without a terminal; nothing at
// all on standard error when it is not a terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <csignal>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_sim.h"

namespace {

struct Outcome {
    int status = -1;
    std::string out, err;
};

// quorvel-sim ARGS in `dir`, standard output to a file, standard error to
// a pseudo terminal (tty) or to a file; standard input empty.
Outcome run_in(const std::string& dir, const std::vector<std::string>& args, bool tty) {
    Outcome r;
    int master = -1, slave = -1;
    if (tty) {
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return r;
        termios tio;
        ::tcgetattr(slave, &tio);
        tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);  // bytes as written
        ::tcsetattr(slave, TCSANOW, &tio);
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        int in = ::open("/dev/null", O_RDONLY);
        int out = ::open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = tty ? slave : ::open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        if (tty) ::close(master);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(sim_bin().c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (tty) ::close(slave);
    int st = 0;
    for (;;) {
        if (tty) {  // keep the terminal drained so the child never blocks on it
            pollfd p{master, POLLIN, 0};
            char buf[4096];
            while (::poll(&p, 1, 10) > 0) {
                ssize_t n = ::read(master, buf, sizeof buf);
                if (n <= 0) break;
                r.err.append(buf, static_cast<size_t>(n));
            }
        }
        pid_t w = ::waitpid(pid, &st, tty ? WNOHANG : 0);
        if (w == pid) break;
        if (w < 0) return r;
    }
    if (tty) {
        char buf[4096];
        pollfd p{master, POLLIN, 0};
        while (::poll(&p, 1, 10) > 0) {
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0) break;
            r.err.append(buf, static_cast<size_t>(n));
        }
        ::close(master);
    } else {
        r.err = read_file_bytes(dir + "/err.txt");
    }
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.out = read_file_bytes(dir + "/out.txt");
    return r;
}

// A fresh folder holding kilnmark.cfg, a machine and its card's content.
struct Bench {
    std::string dir = make_temp_dir();
    Bench(const std::string& machine, const std::string& content_name, const std::string& content) {
        write_file_bytes(dir + "/kilnmark.cfg", example_file("kilnmark.cfg"));
        if (!machine.empty()) write_file_bytes(dir + "/m.toml", example_file("machines/" + machine));
        write_file_bytes(dir + "/" + content_name, content);
    }
    ~Bench() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

std::string mkbios(const std::string& args, size_t pad) {
    std::string d = make_temp_dir();
    std::string cmd = "cd '" + d + "' && '" + bin_dir() + "/mkbios' " + args + " -o x.rom";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << args;
    std::string img = read_file_bytes(d + "/x.rom");
    std::error_code ec;
    std::filesystem::remove_all(d, ec);
    if (img.size() < pad) img.resize(pad, '\xFF');
    return img;
}

std::string shown(const char* label) { return std::string("\0337\033[K") + label + "\0338"; }

struct Case {
    const char* name;
    const char* machine;  // "" : the built-in card
    const char* content_name;
    std::string content;
    std::vector<std::string> args;
    std::string update;              // new.rom
    std::vector<std::string> lines;  // each must be drawn on the terminal
};

class Progress : public testing::TestWithParam<Case> {};

TEST_P(Progress, OnATerminalOnlyAndStdoutUnchanged) {
    const Case& c = GetParam();
    std::vector<std::string> args;
    if (*c.machine) args = {"--machine", "m.toml", "--"};
    args.insert(args.end(), c.args.begin(), c.args.end());

    Bench plain(c.machine, c.content_name, c.content);
    Bench term(c.machine, c.content_name, c.content);
    write_file_bytes(plain.dir + "/new.rom", c.update);
    write_file_bytes(term.dir + "/new.rom", c.update);

    Outcome a = run_in(plain.dir, args, false);
    Outcome b = run_in(term.dir, args, true);
    EXPECT_EQ(a.status, 0) << a.out;  // each case runs its operation to the end
    EXPECT_EQ(a.err, "");
    EXPECT_EQ(b.out, a.out);
    EXPECT_EQ(b.status, a.status);
    EXPECT_EQ(read_file_bytes(term.dir + "/" + c.content_name), read_file_bytes(plain.dir + "/" + c.content_name));
    for (const std::string& l : c.lines) EXPECT_NE(b.err.find(shown(l.c_str())), std::string::npos) << l << "\n" << b.err;
    // Every line drawn is wiped again: the terminal ends as standard output left it.
    ASSERT_GE(b.err.size(), 3u);
    EXPECT_EQ(b.err.substr(b.err.size() - 3), "\033[K");
    EXPECT_EQ(b.err.find('\n'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Ati, Progress,
    testing::Values(
        Case{"ParallelProgram", "", "quorvel-card.rom", mkbios("--device 0x4E44", 65536), {"-p", "new.rom"},
             mkbios("--device 0x4E44 --number 9", 0),
             {"Erasing flash ...", "Programming   0%", "Programming  50%", "Programming  99%",
              "Checking write protection ...", "Verifying ..."}},
        Case{"PageWriteProgram", "ati-permuted.toml", "ati-permuted.rom", mkbios("--device 0x4966", 65536),
             {"-f", "-p", "new.rom"}, mkbios("--device 0x4966 --number 9", 0),
             {"Programming   0%", "Programming  99%", "Checking write protection ..."}},
        Case{"SerialProgram", "ati-sf-st.toml", "ati-sf-st.rom", mkbios("--device 0x4150", 65536), {"-p", "new.rom"},
             mkbios("--device 0x4150 --number 9", 0), {"Erasing flash ...", "Programming   0%", "Programming  99%", "Verifying ..."}},
        Case{"ListingLockCheck", "", "quorvel-card.rom", mkbios("--device 0x4E44", 65536), {"-i"}, "",
             {"Checking write protection ..."}}),
    [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// Commands without a long operation draw nothing, even on a terminal.
TEST(Progress, NothingForShortCommands) {
    Bench t("", "quorvel-card.rom", mkbios("--device 0x4E44", 65536));
    for (const char* cmd : {"-v", "-c"}) {
        Outcome r = run_in(t.dir, {cmd}, true);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "") << cmd;
    }
}

}  // namespace

namespace {

// A run stopped by a signal in the middle of programming still wipes its
// line on the way out.
// A stop signal while the flash is written is held to the end of the
// verify: the progress line is wiped before the line that says so, and the
// card holds the whole new image.
TEST(Progress, WipedWhenTheRunIsStoppedMidway) {
    Bench t("", "quorvel-card.rom", mkbios("--device 0x4E44", 65536));
    write_file_bytes(t.dir + "/new.rom", mkbios("--device 0x4E44 --number 9", 0));
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(t.dir.c_str()) != 0) ::_exit(126);
        int in = ::open("/dev/null", O_RDONLY);
        int out = ::open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(slave, 2);
        ::close(master);
        // The trace slows the run down enough to stop it while it programs.
        ::execl(sim_bin().c_str(), sim_bin().c_str(), "--trace", "/dev/null", "--", "-p", "new.rom", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(slave);
    std::string err;
    bool stopped = false, exited = false;
    int st = 0;
    // Bounded by the clock, not by a count of polls: a fast run fills the
    // pipe and makes polls cheap, a loaded machine makes the run slow.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{master, POLLIN, 0};
        char buf[4096];
        // The stop goes as soon as the line is read: output that keeps
        // coming must not hold it back until the run has ended.
        while (::poll(&p, 1, 10) > 0) {
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0) break;
            err.append(buf, static_cast<size_t>(n));
            if (!stopped && err.find("Programming  10%") != std::string::npos) {
                ::kill(pid, SIGTERM);
                stopped = true;
            }
        }
        if (::waitpid(pid, &st, WNOHANG) == pid) {
            exited = true;
            break;
        }
    }
    ::close(master);
    if (!exited) {  // hung on the way out: do not leave it behind
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &st, 0);
    }
    ASSERT_TRUE(stopped) << "never saw the programming line:\n" << err;
    ASSERT_TRUE(exited) << "the run did not end after SIGTERM";
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 128 + SIGTERM);
    const std::string held = "quorvel-sim: SIGTERM held until the flash was written and verified\r\n";
    const size_t at = err.find(held);
    ASSERT_NE(at, std::string::npos) << err;
    EXPECT_EQ(at + held.size(), err.size()) << "said once, last";
    ASSERT_GE(at, 3u);
    EXPECT_EQ(err.substr(at - 3, 3), "\033[K");
    std::string written = read_file_bytes(t.dir + "/quorvel-card.rom");
    std::string image = read_file_bytes(t.dir + "/new.rom");
    ASSERT_GE(written.size(), image.size());
    EXPECT_EQ(written.substr(0, image.size()), image);
}

}  // namespace
