// Ports on Linux: the refresh toggle of 0x61 from the monotonic clock and
// the rest of 0x61 from the port, the speaker through the PIT when the
// kernel lists one, the card's I/O range passed on, anything else refused.
#include "fake_pc.h"

#include "hw/hw.h"
#include "platform/linux/clock.h"

namespace {

using fakepc::Port;

TEST(RefreshBit, FlipsEvery15085Nanoseconds)
{
    struct Case {
        uint64_t ns;
        uint8_t bit;
    } cases[] = {
        {0, 0}, {15084, 0}, {15085, 0x10}, {30169, 0x10}, {30170, 0}, {45255, 0x10},
        {15085ull * 1000000001ull, 0x10},  // far from boot
    };
    for (const Case& c : cases)
        EXPECT_EQ(linuxp::refresh_bit(c.ns), c.bit) << c.ns;
}

class Ports : public fakepc::FakePc {};

TEST_F(Ports, Port61TakesBit4FromTheClockAndTheRestFromThePort)
{
    boot(fakepc::default_devices());
    ports.value[0x61] = 0xFF;  // a chipset that shows bit 4 set whatever the time
    now = 1000;
    EXPECT_EQ(pc->port_in(0x61, 1), 0xEFu);
    now = 15085 + 7;
    EXPECT_EQ(pc->port_in(0x61, 1), 0xFFu);
    ports.value[0x61] = 0x20;
    now = 2 * 15085;
    EXPECT_EQ(pc->port_in(0x61, 1), 0x20u);
}

TEST_F(Ports, TheProgramsWaitCountsClockPeriodsNotPortReads)
{
    boot(fakepc::default_devices());
    // Each read of 0x61 takes 1 us of the fake clock: 100 periods of
    // 15.085 us take between 1508 and 1524 reads, whatever the port says.
    static uint64_t t = 0;
    static uint32_t reads = 0;
    struct Counting : linuxp::PortIo {
        uint32_t in(uint16_t, int) override
        {
            ++reads;
            t += 1000;
            return 0x10;
        }
        void out(uint16_t, uint32_t, int) override {}
    } counting;
    linuxp::Hooks h = other_hooks(&counting);
    h.now_ns = [] { return t; };
    linuxp::LinuxPlatform p(paths, h);
    hw::set_platform(&p);
    hw::wait15microsec(100);
    hw::set_platform(nullptr);
    // Waited between 100 and 101 periods (the first edge aligns).
    EXPECT_GE(t, 100 * linuxp::REFRESH_HALF_PERIOD_NS);
    EXPECT_LE(t, 102 * linuxp::REFRESH_HALF_PERIOD_NS);
    EXPECT_GE(reads, 1508u);
}

// A wait of SLEEP_EDGES edges or more sleeps to the edge the reads would
// have ended on and reads the port no more; a shorter one counts reads.
TEST_F(Ports, ALongWaitSleepsToTheEdgeItWouldHaveCounted)
{
    boot(fakepc::default_devices());
    static uint64_t t = 0;
    static uint32_t reads = 0;
    static std::vector<uint64_t> sleeps;
    struct Counting : linuxp::PortIo {
        uint32_t in(uint16_t, int) override
        {
            ++reads;
            t += 1000;
            return 0;
        }
        void out(uint16_t, uint32_t, int) override {}
    } counting;
    linuxp::Hooks h = other_hooks(&counting);
    h.now_ns = [] { return t; };
    // Woken a little late, as a sleep is.
    h.sleep_until_ns = [](uint64_t deadline) {
        sleeps.push_back(deadline);
        t = deadline + 20000;
    };
    linuxp::LinuxPlatform p(paths, h);
    constexpr uint64_t H = linuxp::REFRESH_HALF_PERIOD_NS;
    const struct Case {
        uint32_t count;  // wait15microsec(count): count + 1 edges
        bool sleeps;
    } cases[] = {{linuxp::SLEEP_EDGES - 2, false}, {linuxp::SLEEP_EDGES - 1, true}, {66666, true}};
    hw::set_platform(&p);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        t = 123456789;  // between two edges
        reads = 0;
        sleeps.clear();
        const uint64_t start = t;
        hw::wait15microsec(c.count);
        // Between count and count + 1 periods, as the counted wait.
        EXPECT_GE(t - start, c.count * H);
        if (c.sleeps) {
            EXPECT_EQ(reads, 0u);
            ASSERT_EQ(sleeps.size(), 1u);
            EXPECT_EQ(sleeps[0], (start / H + c.count + 1) * H);
            EXPECT_LE(sleeps[0] - start, (c.count + 1) * H);
        } else {
            EXPECT_TRUE(sleeps.empty());
            EXPECT_GE(reads, c.count * H / 1000);
        }
    }
    hw::set_platform(nullptr);
}

// On the machine's own clock the sleep lasts the periods the wait counts.
TEST_F(Ports, ALongWaitOnTheMonotonicClockLastsItsPeriods)
{
    boot(fakepc::default_devices());
    static uint32_t reads = 0;
    struct Counting : linuxp::PortIo {
        uint32_t in(uint16_t, int) override { return ++reads, 0; }
        void out(uint16_t, uint32_t, int) override {}
    } counting;
    linuxp::Hooks h = other_hooks(&counting);
    linuxp::LinuxPlatform p(paths, h);
    hw::set_platform(&p);
    const uint64_t start = linuxp::monotonic_ns();
    hw::wait15microsec(200);
    const uint64_t end = linuxp::monotonic_ns();
    hw::set_platform(nullptr);
    EXPECT_GE(end - start, 200 * linuxp::REFRESH_HALF_PERIOD_NS);
    EXPECT_EQ(reads, 0u);
}

TEST_F(Ports, SpeakerThroughThePitWhenTheKernelListsOne)
{
    boot(fakepc::default_devices());
    ports.value[0x61] = 0x30;
    pc->sound(4000);
    const std::vector<Port> on = {{'i', 0x61, 1, 0x30}, {'o', 0x43, 1, 0xB6}, {'o', 0x42, 1, 1193182 / 4000 & 0xFF},
                                  {'o', 0x42, 1, 1193182 / 4000 >> 8}, {'o', 0x61, 1, 0x33}};
    EXPECT_EQ(ports.log, on);
    ports.log.clear();
    ports.value[0x61] = 0x33;
    pc->sound(0);
    const std::vector<Port> off = {{'i', 0x61, 1, 0x33}, {'o', 0x61, 1, 0x30}};
    EXPECT_EQ(ports.log, off);
    // Left on at the end of a run: restore turns it off.
    pc->sound(1000);
    ports.log.clear();
    pc->restore();
    ASSERT_FALSE(ports.log.empty());
    EXPECT_EQ(ports.log.back(), (Port{'o', 0x61, 1, 0x30}));
}

TEST_F(Ports, AWriteTo0x61ChangesOnlyTheSpeakerBits)
{
    boot(fakepc::default_devices());
    ports.value[0x61] = 0x2C;  // NMI check enables set, speaker off
    pc->port_out(0x61, 0xF3, 1);
    ASSERT_FALSE(ports.log.empty());
    EXPECT_EQ(ports.log.back(), (Port{'o', 0x61, 1, 0x0F}));
    pc->port_out(0x61, 0x00, 1);
    EXPECT_EQ(ports.log.back(), (Port{'o', 0x61, 1, 0x0C}));
    EXPECT_TRUE(refusals.empty());
}

TEST_F(Ports, NoTimerListedMeansSilence)
{
    boot(fakepc::default_devices(), fakepc::default_iomem(), "0cf8-0cff : PCI conf1\n");
    pc->sound(4000);
    pc->sound(0);
    EXPECT_TRUE(ports.log.empty());
}

TEST_F(Ports, CardPortsPassOtherPortsAreRefused)
{
    auto devs = fakepc::default_devices();
    boot(devs);
    struct Case {
        bool write;
        uint16_t port;
        int width;
        bool passed;
        const char* message;
    } cases[] = {
        {false, 0xC000, 4, true, ""},   // the ati card's I/O mirror
        {true, 0xC0FC, 4, true, ""},
        {false, 0xC0FE, 4, false, "quorvel: port 0xC0FE is not a PCI device's I/O range"},  // runs past its end
        {true, 0x80, 1, true, ""},
        {true, 0xEB, 1, true, ""},
        {true, 0x43, 1, false, "quorvel: timer command 0x5A is not for the speaker's channel: refused"},
        {true, 0x42, 1, true, ""},
        {false, 0x40, 1, false, "quorvel: port 0x0040 is not"},  // the kernel's clock
        {false, 0x60, 1, false, "quorvel: port 0x0060 is not"},  // the keyboard's
        {true, 0x3F8, 1, false, "quorvel: port 0x03F8 is not"},
        {false, 0xC100, 4, false, "quorvel: 0000:00:03.0 is in use by the kernel driver e1000 (refused before a port access)"},
    };
    for (const Case& c : cases) {
        ports.log.clear();
        refusals.clear();
        if (c.write)
            pc->port_out(c.port, 0x5A, c.width);
        else
            pc->port_in(c.port, c.width);
        if (c.passed) {
            EXPECT_TRUE(refusals.empty()) << refusals[0];
            ASSERT_EQ(ports.log.size(), 1u) << std::hex << c.port;
            EXPECT_EQ(ports.log[0].port, c.port);
            EXPECT_EQ(ports.log[0].width, c.width);
        } else {
            EXPECT_TRUE(ports.log.empty()) << std::hex << c.port;
            ASSERT_EQ(refusals.size(), 1u) << std::hex << c.port;
            EXPECT_EQ(refusals[0].rfind(c.message, 0), 0u) << refusals[0];
        }
    }
}

} // namespace
