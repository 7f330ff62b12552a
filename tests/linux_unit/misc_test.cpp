// The rest of the Linux platform that needs no card: BIOS ticks from the
// time of day, the platform's options, the console's keys and screen, the
// run lock, and the root check.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "hw/platform.h"
#include "platform/common/console.h"
#include "platform/linux/clock.h"
#include "platform/linux/front_door.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/options.h"
#include "platform/linux/run_lock.h"
#include "support/background_job.h"

namespace {

TEST(BiosTicks, FromTheLocalTimeOfDay)
{
    struct Case {
        int h, m, s;
        uint32_t ns;
        uint32_t ticks;
    } cases[] = {
        {0, 0, 0, 0, 0},
        {0, 0, 0, 54925000, 0},          // just under one tick (86400 s / 0x1800B0)
        {0, 0, 0, 54926000, 1},
        {1, 0, 0, 0, 65543},             // 0x1800B0 / 24, rounded down
        {12, 0, 0, 0, 0x1800B0 / 2},
        {23, 59, 59, 999999999, 0x1800AF},
        {23, 59, 60, 500000000, 0x1800AF},  // a leap second stays on the last tick
        {24, 30, 0, 0, 0x1800AF},           // the repeated hour of a long day too
    };
    for (const Case& c : cases)
        EXPECT_EQ(linuxp::bios_ticks_at(c.h, c.m, c.s, c.ns), c.ticks) << c.h << ":" << c.m << ":" << c.s;
    EXPECT_LT(linuxp::bios_ticks_now(), linuxp::BIOS_TICKS_PER_DAY);
}

TEST(Options, PlatformOptionsComeFirstAndNeverTakeTheProgramsOwn)
{
    struct Case {
        std::vector<const char*> argv;
        bool allow, help, version;
        int first;
        const char* error;
        bool fast = false;
    } cases[] = {
        {{"quorvel"}, false, false, false, 1, ""},
        {{"quorvel", "-v"}, false, false, false, 1, ""},
        {{"quorvel", "--allow-bound-driver", "-p", "NEW.ROM"}, true, false, false, 2, ""},
        {{"quorvel", "--", "--allow-bound-driver"}, false, false, false, 2, ""},
        {{"quorvel", "-p", "--allow-bound-driver"}, false, false, false, 1, ""},  // after the program's: its own
        {{"quorvel", "--help"}, false, true, false, 2, ""},
        {{"quorvel", "--version"}, false, false, true, 2, ""},
        {{"quorvel", "--", "--version"}, false, false, false, 2, ""},
        {{"quorvel", "--machine", "x.toml"}, false, false, false, 1, "unknown option '--machine' (quorvel --help)"},
        {{"quorvel", "--fast", "-p", "NEW.ROM"}, false, false, false, 2, "", true},
        {{"quorvel", "--no-backup", "--fast", "--", "-p", "NEW.ROM"}, false, false, false, 4, "", true},
        {{"quorvel", "-p", "--fast"}, false, false, false, 1, ""},  // after the program's: its own
        {{"quorvel", "--allow-bound-driver=yes", "-v"}, false, false, false, 1, "--allow-bound-driver takes no value"},
        {{"quorvel", "--help", "--help"}, false, true, false, 1, "--help given twice"},
    };
    for (const Case& c : cases) {
        std::vector<char*> argv;
        for (const char* a : c.argv)
            argv.push_back(const_cast<char*>(a));
        argv.push_back(nullptr);
        const linuxp::Options o = linuxp::parse_options(static_cast<int>(c.argv.size()), argv.data());
        EXPECT_EQ(o.allow_bound_driver, c.allow) << c.argv.back();
        EXPECT_EQ(o.help, c.help) << c.argv.back();
        EXPECT_EQ(o.version, c.version) << c.argv.back();
        EXPECT_EQ(o.fast, c.fast) << c.argv.back();
        EXPECT_EQ(o.error, c.error);
        if (o.error.empty()) {
            EXPECT_EQ(o.first_program_arg, c.first) << c.argv.back();
        }
    }
}

TEST(Console, KeysToTheEndOfInputThenKeyNone)
{
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    ASSERT_EQ(::write(p[1], "y1", 2), 2);
    common::Console c(p[0], nullptr);
    EXPECT_TRUE(c.kbhit());
    EXPECT_EQ(c.getch(-1, nullptr), 'y');
    EXPECT_EQ(c.getch(-1, nullptr), '1');
    EXPECT_FALSE(c.kbhit());  // the writer is still there: a wait goes on
    ::close(p[1]);
    EXPECT_TRUE(c.kbhit());
    EXPECT_EQ(c.getch(-1, nullptr), hw::KEY_NONE);
    EXPECT_EQ(c.getch(-1, nullptr), hw::KEY_NONE);
    EXPECT_TRUE(c.kbhit());
    ::close(p[0]);
}

TEST(Console, PlainTextWhenTheScreenIsNoTerminal)
{
    FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    common::Console c(-1, out);
    c.write_char('E', 0x8C, 3);
    uint8_t row = 9, col = 9;
    c.get_cursor(&row, &col);
    c.set_cursor(row, static_cast<uint8_t>(col + 1));
    c.write_char('r', 0x0C, 1);
    c.get_cursor(&row, &col);
    EXPECT_EQ(col, 1);
    std::rewind(out);
    char buf[16] = {};
    EXPECT_EQ(std::fread(buf, 1, sizeof buf, out), 4u);
    EXPECT_STREQ(buf, "EEEr");  // no colours, no cursor moves
    std::fclose(out);
}

TEST(RunLock, ASecondRunWaitsThenRefuses)
{
    char tmpl[] = "/tmp/qv-lock-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string devices = tmpl;  // the devices folder is what is locked
    EXPECT_EQ(linuxp::take_run_lock(devices, 0), "");
    // flock is per open file: a second take in this process is a second run.
    EXPECT_EQ(linuxp::take_run_lock(devices, 100),
              "quorvel: another quorvel is running (it holds the lock on " + devices +
                  "); try again when it has finished");
    EXPECT_EQ(linuxp::take_run_lock(devices + "/none", 0),
              "quorvel: cannot lock " + devices + "/none: No such file or directory");
    ::rmdir(tmpl);
}

TEST(InstalledConfig, WhereTheInstallPutsTheSample)
{
    struct Case {
        const char* exe;
        const char* cfg;
    } cases[] = {
        {"/usr/sbin/quorvel", "/etc/quorvel/kilnmark.cfg"},
        {"/usr/local/sbin/quorvel", "/usr/local/etc/quorvel/kilnmark.cfg"},
        {"/opt/qv/sbin/quorvel", "/opt/qv/etc/quorvel/kilnmark.cfg"},
        {"/tmp/x/usr/sbin/quorvel", "/tmp/x/etc/quorvel/kilnmark.cfg"},  // a tree under some root/usr
        {"/sbin/quorvel", "/etc/quorvel/kilnmark.cfg"},
        {"quorvel", "/etc/quorvel/kilnmark.cfg"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(linuxp::installed_config(c.exe), c.cfg) << c.exe;
}

TEST(Root, OnlyRootGoesOn)
{
    EXPECT_EQ(linuxp::root_refusal(0), "");
    EXPECT_EQ(linuxp::root_refusal(1000),
              "quorvel: must run as root: the card is reached through I/O ports (iopl) and physical memory "
              "(/dev/mem)");
}

} // namespace

namespace {

// A terminal of our own (a pseudo-terminal pair), for what only a
// terminal shows: colours, cursor moves, raw mode and its restoring.
struct Pty {
    int master = -1, slave = -1;
    Pty()
    {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            return;
        slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    }
    ~Pty()
    {
        if (slave >= 0)
            ::close(slave);
        if (master >= 0)
            ::close(master);
    }
    std::string drain() const
    {
        std::string s;
        char buf[256];
        pollfd p{master, POLLIN, 0};
        while (::poll(&p, 1, 50) > 0) {
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0)
                break;
            s.append(buf, static_cast<size_t>(n));
        }
        return s;
    }
};

TEST(Console, ColoursAndCursorMovesOnATerminalAndItsModeRestored)
{
    Pty t;
    ASSERT_GE(t.slave, 0);
    termios before{};
    ASSERT_EQ(::tcgetattr(t.slave, &before), 0);
    ASSERT_NE(before.c_lflag & ICANON, 0u);
    FILE* out = ::fdopen(::dup(t.slave), "w");
    ASSERT_NE(out, nullptr);
    {
        common::Console c(t.slave, out);
        termios raw{};
        ASSERT_EQ(::tcgetattr(t.slave, &raw), 0);
        EXPECT_EQ(raw.c_lflag & (ICANON | ECHO), 0u);  // keys one by one, not echoed
        // The banner's first letter: bright red on black, blinking; the
        // cursor stays, then moves one on.
        c.write_char('E', 0x8C, 1);
        c.set_cursor(0, 1);
        c.set_cursor(2, 0);
        EXPECT_EQ(t.drain(), "\x1b[0;5;91;40mE\x1b[0m\x1b[1D\x1b[1C\x1b[2B\x1b[1D");
        ASSERT_EQ(::write(t.master, "q", 1), 1);
        EXPECT_EQ(c.getch(-1, nullptr), 'q');
    }  // a console that ends puts the terminal back
    termios after{};
    ASSERT_EQ(::tcgetattr(t.slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    std::fclose(out);
}

} // namespace

namespace {

TEST(Console, ARunInTheBackgroundLeavesTheTerminalAlone)
{
    const int rc = run_as_background_job([](int t) {
        termios before{};
        ::tcgetattr(t, &before);
        {
            common::Console c(t, nullptr);
            (void)c.kbhit();
        }
        termios after{};
        ::tcgetattr(t, &after);
        return after.c_lflag == before.c_lflag ? 0 : 91;
    });
    EXPECT_EQ(rc, 0) << "90: no terminal, 91: its mode changed, 92: the job was stopped";
}

} // namespace
