// The program's hardware seam on the simulator: waits and the clock in
// virtual time, the console at end of input, and the video services.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <cstdio>

#include "hw/hw.h"
#include "platform/sim/machine.h"
#include "platform/sim/machine_loader.h"
#include "platform/sim/sim_platform.h"
#include "support/background_job.h"

namespace {

using namespace sim;

// A machine with no cards at a given time of day, its platform selected.
struct Bench {
    explicit Bench(const char* time_of_day = "12:00:00", int in_fd = -1, FILE* out = nullptr)
    {
        MachineSpec sheet;
        std::string err;
        std::string text = std::string("[machine]\ntime_of_day = \"") + time_of_day + "\"\n";
        EXPECT_TRUE(load_machine_text(text, "t.toml", ".", &sheet, &err)) << err;
        EXPECT_TRUE(m.boot(sheet, &err)) << err;
        p = std::make_unique<SimPlatform>(m, in_fd, out);
        hw::set_platform(p.get());
    }
    ~Bench() { hw::set_platform(nullptr); }
    Machine m;
    std::unique_ptr<SimPlatform> p;
};

TEST(VirtualTime, Wait15MicrosecondsCountsRefreshToggles)
{
    Bench b;
    for (uint32_t count : {0u, 1u, 100u, 66666u}) {
        ns_t t0 = b.m.clock().now();
        hw::wait15microsec(count);
        ns_t waited = b.m.clock().now() - t0;
        // Between count and count + 1 periods, plus the last port read.
        EXPECT_GE(waited, count * 15 * US) << count;
        EXPECT_LE(waited, (count + 1) * 15 * US + 2 * US) << count;
    }
}

// The simulated PC runs the refresh wait itself; it must make the very
// reads the seam's own loop makes through port_in: the same time passes
// and the trace holds the same lines.
TEST(VirtualTime, RefreshWaitMakesTheReadsOfThePortLoop)
{
    for (uint64_t edges : {1ull, 2ull, 67ull}) {
        std::string traces[2];
        ns_t took[2];
        for (int seam_loop = 0; seam_loop < 2; ++seam_loop) {
            Bench b;
            char* text = nullptr;
            size_t len = 0;
            FILE* f = ::open_memstream(&text, &len);
            ASSERT_NE(f, nullptr);
            b.m.clock().advance(7 * US);  // not aligned to a period
            b.m.set_trace(f);
            ns_t t0 = b.m.clock().now();
            bool ok = seam_loop ? b.p->hw::Platform::wait_refresh_edges(edges) : b.p->wait_refresh_edges(edges);
            EXPECT_TRUE(ok);
            took[seam_loop] = b.m.clock().now() - t0;
            b.m.set_trace(nullptr);
            std::fclose(f);
            traces[seam_loop].assign(text, len);
            std::free(text);
        }
        EXPECT_EQ(took[0], took[1]) << edges;
        EXPECT_GT(took[0], (edges - 1) * 15 * US) << edges;
        EXPECT_EQ(traces[0], traces[1]) << edges;
        EXPECT_NE(traces[0].find("port in8  0x0061 -> "), std::string::npos) << traces[0].substr(0, 200);
    }
}

TEST(VirtualTime, ClockCountsNinetyOnePerSecondAcrossMidnight)
{
    Bench b("23:59:59");
    uint32_t t0 = b.m.bios_ticks();
    EXPECT_GT(t0, BIOS_TICKS_PER_DAY - 20);
    long c0 = hw::clock();
    hw::delay(3000);
    long c1 = hw::clock();
    EXPECT_LT(b.m.bios_ticks(), 40u);  // wrapped past midnight
    EXPECT_GE(c1 - c0, 3 * 91 - 5);
    EXPECT_LE(c1 - c0, 3 * 91 + 5);
    // A wait of ~1 s on the toggle advances the clock by about 91 units.
    long c2 = hw::clock();
    hw::wait15microsec(66666);
    EXPECT_NEAR(static_cast<double>(hw::clock() - c2), 91.0, 6.0);
}

TEST(Console, EndOfInputEndsEveryWait)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "y1", 2), 2);
    Bench b("12:00:00", fds[0], nullptr);
    EXPECT_TRUE(hw::kbhit());
    EXPECT_EQ(hw::getch(), 'y');
    EXPECT_TRUE(hw::kbhit());
    EXPECT_EQ(hw::getch(), '1');
    EXPECT_FALSE(hw::kbhit());  // writer still open: no key yet, and no block
    ::close(fds[1]);
    EXPECT_TRUE(hw::kbhit());  // end of input: a wait for a key must end
    EXPECT_EQ(hw::getch(), hw::KEY_NONE);
    EXPECT_EQ(hw::getch(), hw::KEY_NONE);
    EXPECT_TRUE(hw::kbhit());
    ::close(fds[0]);
}

TEST(Console, KeyArrivingAfterAnEmptyPoll)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    Bench b("12:00:00", fds[0], nullptr);
    EXPECT_FALSE(hw::kbhit());
    ASSERT_EQ(::write(fds[1], "1", 1), 1);
    EXPECT_TRUE(hw::kbhit());
    EXPECT_TRUE(hw::kbhit());  // the key stays until read
    EXPECT_EQ(hw::getch(), '1');
    ::close(fds[1]);
    EXPECT_EQ(hw::getch(), hw::KEY_NONE);
    ::close(fds[0]);
}

TEST(Video, WriteCharKeepsTheCursorAndEchoesPlainText)
{
    FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    Bench b("12:00:00", -1, out);
    hw::int10_set_cursor(0, 3, 5);
    hw::int10_write_char(0, 'E', 0x8C, 1);
    uint8_t row = 0, col = 0;
    hw::int10_get_cursor(0, &row, &col);
    EXPECT_EQ(row, 3);
    EXPECT_EQ(col, 5);
    hw::int10_set_cursor(0, 3, 6);
    hw::int10_write_char(0, 'R', 0x0C, 3);  // three copies from the cursor on
    const Screen& s = b.m.screen();
    EXPECT_EQ(s.row_text(3), "     ERRR");
    EXPECT_EQ(s.cells[3][5].attr, 0x8C);
    EXPECT_EQ(s.cells[3][8].attr, 0x0C);
    EXPECT_EQ(s.col, 6);
    std::rewind(out);
    char buf[16] = {};
    size_t n = std::fread(buf, 1, sizeof buf - 1, out);
    EXPECT_EQ(std::string(buf, n), "ERRR");  // not a terminal: no colour codes
    std::fclose(out);
}

TEST(Speaker, RecordsEachToneWithStartAndLength)
{
    Bench b;
    hw::delay(10);
    hw::sound(4000);
    hw::delay(250);
    hw::sound(0);
    hw::delay(5);
    hw::sound(1000);
    hw::delay(100);
    hw::sound(2000);  // a new tone ends the previous one
    const auto& t = b.m.tones();
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].hz, 4000u);
    EXPECT_EQ(t[0].start, 10 * MS);
    EXPECT_EQ(t[0].length, 250 * MS);
    EXPECT_EQ(t[1].hz, 1000u);
    EXPECT_EQ(t[1].length, 100 * MS);
    EXPECT_EQ(t[2].hz, 2000u);
}

} // namespace

#include <pty.h>
#include <termios.h>

namespace {

// A pseudo terminal: the platform sees a terminal on both sides.
struct Pty {
    Pty() { ok = ::openpty(&master, &slave, nullptr, nullptr, nullptr) == 0; }
    ~Pty()
    {
        if (ok) {
            ::close(master);
            ::close(slave);
        }
    }
    std::string drain()
    {
        std::string s;
        char buf[256];
        pollfd p{master, POLLIN, 0};
        while (::poll(&p, 1, 100) > 0) {
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0)
                break;
            s.append(buf, static_cast<size_t>(n));
        }
        return s;
    }
    bool ok = false;
    int master = -1, slave = -1;
};

TEST(Video, ColoursOnlyOnATerminal)
{
    Pty t;
    ASSERT_TRUE(t.ok);
    termios tio;
    ASSERT_EQ(::tcgetattr(t.slave, &tio), 0);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);  // bytes as written
    ASSERT_EQ(::tcsetattr(t.slave, TCSANOW, &tio), 0);
    FILE* out = ::fdopen(::dup(t.slave), "w");
    ASSERT_NE(out, nullptr);
    {
        Bench b("12:00:00", -1, out);
        hw::int10_write_char(0, 'E', 0x8C, 1);  // blinking bright red on black
        hw::int10_write_char(0, ' ', 0x0C, 1);  // bright red
        hw::int10_write_char(0, 'x', 0x1E, 1);  // yellow on blue
    }
    std::fclose(out);
    EXPECT_EQ(t.drain(), "\x1b[0;5;91;40mE\x1b[0m"
                         "\x1b[0;91;40m \x1b[0m"
                         "\x1b[0;93;44mx\x1b[0m");
}

TEST(Console, RawModeOnATerminalAndRestoredAfter)
{
    Pty t;
    ASSERT_TRUE(t.ok);
    termios before;
    ASSERT_EQ(::tcgetattr(t.slave, &before), 0);
    ASSERT_TRUE(before.c_lflag & ICANON);
    {
        Bench b("12:00:00", t.slave, nullptr);
        termios during;
        ASSERT_EQ(::tcgetattr(t.slave, &during), 0);
        EXPECT_FALSE(during.c_lflag & ICANON);
        EXPECT_FALSE(during.c_lflag & ECHO);
        EXPECT_FALSE(hw::kbhit());
        ASSERT_EQ(::write(t.master, "1", 1), 1);  // one key, no Enter
        for (int i = 0; i < 100 && !hw::kbhit(); ++i)
            ::usleep(1000);
        EXPECT_EQ(hw::getch(), '1');
        b.p->restore_terminal();
        termios after;
        ASSERT_EQ(::tcgetattr(t.slave, &after), 0);
        EXPECT_TRUE(after.c_lflag & ICANON);
        EXPECT_TRUE(after.c_lflag & ECHO);
    }
}

TEST(Console, ABackgroundRunNeitherStopsNorChangesTheTerminal)
{
    const int rc = run_as_background_job([](int t) {
        termios before{};
        ::tcgetattr(t, &before);
        {
            Bench b("12:00:00", t, nullptr);
            (void)hw::kbhit();
            b.p->restore_terminal();
        }
        termios after{};
        ::tcgetattr(t, &after);
        return after.c_lflag == before.c_lflag ? 0 : 91;
    });
    EXPECT_EQ(rc, 0) << "90: no terminal, 91: its mode changed, 92: the job was stopped";
}

} // namespace
