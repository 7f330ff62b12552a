// The program's hardware operations over a recording platform: what each
// wrapper asks of the machine (index masks, widths, order) and what it
// makes of the answer (all ones on failure, edges of the refresh toggle,
// BIOS ticks across midnight).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "hw/hw.h"

namespace {

struct Access {
    char kind;  // 'r' / 'w' config, 'i' / 'o' port, 'R' / 'W' memory
    uint32_t where;
    int width;
    uint32_t value;
    bool operator==(const Access&) const = default;
};

class RecordingPc : public hw::Platform {
public:
    std::vector<Access> log;
    bool pci_ok = true;
    bool map_ok = true;
    uint32_t config_value = 0x12345678;
    // Port 0x61: the refresh toggle changes after every `toggle_every` reads
    // (0: never); `noise` flips the other bits on every read.
    int toggle_every = 1;
    bool noise = false;
    uint32_t reads_61 = 0;
    uint32_t toggles_seen = 0;  // changes of bit 4 up to the last read
    // refresh_edges_now: 0 (no count of its own) unless counting; then it
    // grows by count_step at each call (0: a count that stopped).
    bool counting = false;
    uint64_t count = 1;
    uint64_t count_step = 1;
    std::vector<uint32_t> ticks;  // bios_ticks answers, the last one repeated
    size_t next_tick = 0;
    std::string keys;
    size_t next_key = 0;

    uint32_t port_in(uint16_t port, int width) override
    {
        if (port != 0x61) {
            log.push_back({'i', port, width, 0});
            return 0xA5A5A5A5u & (width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1);
        }
        uint32_t n = reads_61++;
        uint32_t level = toggle_every ? (n / toggle_every) & 1 : 0;
        if (n > 0 && toggle_every && n % toggle_every == 0)
            ++toggles_seen;
        uint8_t other = noise ? static_cast<uint8_t>((n * 0x6B) & 0xEF) : 0;
        return other | (level << 4);
    }
    void port_out(uint16_t port, uint32_t value, int width) override { log.push_back({'o', port, width, value}); }
    uint64_t refresh_edges_now() override
    {
        if (!counting)
            return 0;
        const uint64_t c = count;
        count += count_step;
        return c;
    }
    bool pcibios_read(uint8_t bus, uint8_t devfn, uint8_t index, int width, uint32_t* value) override
    {
        log.push_back({'r', uint32_t(bus) << 16 | uint32_t(devfn) << 8 | index, width, 0});
        *value = pci_ok ? config_value : 0;
        return pci_ok;
    }
    bool pcibios_write(uint8_t bus, uint8_t devfn, uint8_t index, int width, uint32_t value) override
    {
        log.push_back({'w', uint32_t(bus) << 16 | uint32_t(devfn) << 8 | index, width, value});
        return pci_ok;
    }
    bool pcibios_find_device(uint16_t, uint16_t, uint16_t, uint8_t*, uint8_t*) override { return false; }
    bool map_physical(uint32_t, uint32_t, volatile uint8_t** host, uint32_t* window) override
    {
        *host = nullptr;
        *window = map_ok ? 1 : 0;
        return map_ok;
    }
    bool unmap_physical(uint32_t window) override { return window != 0; }
    uint32_t mem_read(uint32_t addr, int width) override
    {
        log.push_back({'R', addr, width, 0});
        return 0xDDCCBBAAu;  // wider than any access: the window cuts it
    }
    void mem_write(uint32_t addr, uint32_t value, int width) override { log.push_back({'W', addr, width, value}); }
    void nearptr(bool) override {}
    uint32_t bios_ticks() override
    {
        if (ticks.empty())
            return 0;
        uint32_t t = ticks[next_tick < ticks.size() ? next_tick : ticks.size() - 1];
        ++next_tick;
        return t;
    }
    void delay_ms(uint32_t) override {}
    void sound(uint32_t) override {}
    void video_write_char(uint8_t, uint8_t, uint8_t, uint16_t) override {}
    void video_get_cursor(uint8_t, uint8_t* r, uint8_t* c) override { *r = *c = 0; }
    void video_set_cursor(uint8_t, uint8_t, uint8_t) override {}
    int getch() override { return next_key < keys.size() ? static_cast<unsigned char>(keys[next_key++]) : hw::KEY_NONE; }
    bool kbhit() override { return true; }
};

class Hw : public ::testing::Test {
protected:
    void SetUp() override { hw::set_platform(&pc); }
    void TearDown() override { hw::set_platform(nullptr); }
    RecordingPc pc;
};

constexpr uint32_t at(uint8_t bus, uint8_t devfn, uint8_t index) { return uint32_t(bus) << 16 | uint32_t(devfn) << 8 | index; }

TEST_F(Hw, PciReadsMaskTheIndexByWidthAndGiveAllOnesOnFailure)
{
    const struct {
        int width;
        uint8_t index, sent;
        uint32_t ok_value, failed_value;
    } cases[] = {
        {1, 0x37, 0x37, 0x78, 0xFF},
        {2, 0x37, 0x36, 0x5678, 0xFFFF},
        {2, 0x02, 0x02, 0x5678, 0xFFFF},
        {4, 0x37, 0x34, 0x12345678, 0xFFFFFFFF},
        {4, 0xFF, 0xFC, 0x12345678, 0xFFFFFFFF},
    };
    for (bool ok : {true, false}) {
        pc.pci_ok = ok;
        for (const auto& c : cases) {
            pc.log.clear();
            uint32_t v = c.width == 1   ? hw::PCI_rb(1, 0x28, c.index)
                         : c.width == 2 ? hw::PCI_rw(1, 0x28, c.index)
                                        : hw::PCI_rd(1, 0x28, c.index);
            EXPECT_EQ(v, ok ? c.ok_value : c.failed_value) << c.width << " " << int(c.index);
            ASSERT_EQ(pc.log.size(), 1u);
            EXPECT_EQ(pc.log[0], (Access{'r', at(1, 0x28, c.sent), c.width, 0}));
        }
    }
}

TEST_F(Hw, PciWritesMaskTheIndexAndPassTheValueAtItsWidth)
{
    pc.pci_ok = false;  // a failed write reports nothing and is still one request
    hw::PCI_wb(2, 0x08, 0x3F, 0xAB);
    hw::PCI_ww(2, 0x08, 0x05, 0xBEEF);
    hw::PCI_wd(2, 0x08, 0x33, 0xCAFEF00D);
    const std::vector<Access> want = {
        {'w', at(2, 0x08, 0x3F), 1, 0xAB},
        {'w', at(2, 0x08, 0x04), 2, 0xBEEF},
        {'w', at(2, 0x08, 0x30), 4, 0xCAFEF00D},
    };
    EXPECT_EQ(pc.log, want);
}

TEST_F(Hw, PortsAtTheirWidths)
{
    EXPECT_EQ(hw::inp(0x3DA), 0xA5);
    EXPECT_EQ(hw::inpw(0x3DA), 0xA5A5);
    EXPECT_EQ(hw::inportl(0xCFC), 0xA5A5A5A5u);
    hw::outp(0xEB, 0);
    hw::outportl(0xCF8, 0x80010058);
    const std::vector<Access> want = {
        {'i', 0x3DA, 1, 0}, {'i', 0x3DA, 2, 0}, {'i', 0xCFC, 4, 0}, {'o', 0xEB, 1, 0}, {'o', 0xCF8, 4, 0x80010058},
    };
    EXPECT_EQ(pc.log, want);
}

TEST_F(Hw, WindowAccessesReachTheBusAtTheirWidthInProgramOrder)
{
    hw::Window w = hw::RomMap(0xE0020000);
    ASSERT_TRUE(w);
    EXPECT_EQ(w.len, hw::ROM_WINDOW_SIZE);
    EXPECT_EQ(w.rb(0x10), 0xAA);
    EXPECT_EQ(w.rw(0x10), 0xBBAA);
    EXPECT_EQ(w.rd(0x1FFFC), 0xDDCCBBAAu);
    w.wb(0x5555, 0xAA);
    w.wb(0x5555, 0xAA);  // the same write twice stays two writes
    w.ww(0x2, 0x1234);
    w.wd(0x4, 0x89ABCDEF);
    const std::vector<Access> want = {
        {'R', 0xE0020010, 1, 0},          {'R', 0xE0020010, 2, 0},          {'R', 0xE003FFFC, 4, 0},
        {'W', 0xE0025555, 1, 0xAA},       {'W', 0xE0025555, 1, 0xAA},       {'W', 0xE0020002, 2, 0x1234},
        {'W', 0xE0020004, 4, 0x89ABCDEF},
    };
    EXPECT_EQ(pc.log, want);
}

TEST_F(Hw, WindowNeverReachesPastItsEnd)
{
    hw::Window w = hw::RomMap(0xE0020000);
    ASSERT_TRUE(w);
    EXPECT_EQ(w.rb(0x20000), 0xFF);
    EXPECT_EQ(w.rw(0x1FFFF), 0xFFFF);
    EXPECT_EQ(w.rd(0x1FFFD), 0xFFFFFFFFu);
    EXPECT_EQ(w.rd(0xFFFFFFFE), 0xFFFFFFFFu);  // no wrap of the offset
    w.wb(0x20000, 1);
    w.wd(0x1FFFE, 1);
    EXPECT_TRUE(pc.log.empty());
    hw::Window none;
    EXPECT_FALSE(none);
    EXPECT_EQ(none.rb(0), 0xFF);
    none.wb(0, 1);
    EXPECT_TRUE(pc.log.empty());
}

TEST_F(Hw, MappingFailures)
{
    pc.map_ok = false;
    ::testing::internal::CaptureStdout();
    hw::Window rom = hw::RomMap(0xE0020000);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");  // RomMap reports nothing
    EXPECT_FALSE(rom);
    EXPECT_EQ(hw::RomUnmap(rom), 0);

    ::testing::internal::CaptureStdout();
    hw::Window regs = hw::mmap(0xD0000000, 0x2000000, 0, 0, -1, 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "mapping physical address failed\n");
    EXPECT_FALSE(regs);

    pc.map_ok = true;
    ::testing::internal::CaptureStdout();
    regs = hw::mmap(0xD0000000, 0x2000000, 3, 1, -1, 99);  // prot, flags, fd, off ignored
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ASSERT_TRUE(regs);
    EXPECT_EQ(regs.phys, 0xD0000000u);
    EXPECT_EQ(regs.len, 0x2000000u);
    EXPECT_EQ(hw::RomUnmap(hw::RomMap(0xE0020000)), 1);
}

TEST_F(Hw, Wait15MicrosecondsAlignsToAnEdgeThenCountsEdges)
{
    // With the toggle changing at every read and with it changing every
    // fourth read, the wait ends on the (count + 1)th change of bit 4, and
    // changes of the other bits of the port are not edges.
    for (int every : {1, 4}) {
        for (bool noise : {false, true}) {
            for (uint32_t count : {0u, 1u, 7u, 1000u}) {
                pc.toggle_every = every;
                pc.noise = noise;
                pc.reads_61 = 0;
                pc.toggles_seen = 0;
                hw::wait15microsec(count);
                EXPECT_EQ(pc.toggles_seen, count + 1) << every << " " << noise << " " << count;
                EXPECT_EQ((pc.reads_61 - 1) % every, 0u) << "stopped at the read that saw the edge";
            }
        }
    }
}

TEST_F(Hw, Wait15MicrosecondsEndsOnAStuckToggle)
{
    pc.toggle_every = 0;
    hw::wait15microsec(66666);
    EXPECT_GT(pc.reads_61, 1000u);      // it did wait for the edge
    EXPECT_LT(pc.reads_61, 10000000u);  // and gave up, instead of 66667 edges' worth
}

// A poll for --fast ends at the first ready answer, else after its span
// of edges, counted from the toggle's levels or from the platform's own
// count, and a toggle or a count that stops ends it too.
TEST_F(Hw, PollEndsWhenReadyOrWhenItsSpanRunsOut)
{
    for (bool counting : {false, true}) {
        SCOPED_TRACE(counting ? "counted" : "sampled");
        pc.counting = counting;
        pc.count_step = 1;
        pc.toggle_every = 1;
        int asked = 0;
        EXPECT_TRUE(hw::poll_edges(100, [&] { return ++asked == 5; }));
        EXPECT_EQ(asked, 5);

        asked = 0;
        pc.reads_61 = 0;
        pc.toggles_seen = 0;
        EXPECT_FALSE(hw::poll_edges(100, [&] { return ++asked, false; }));
        EXPECT_EQ(asked, 101);  // once more after each of the 100 edges, and once before
        EXPECT_EQ(pc.reads_61, counting ? 0u : 101u);  // a platform that counts is not read

        // The span never comes: the toggle (or the count) stopped.
        asked = 0;
        pc.toggle_every = 0;
        pc.count_step = 0;
        EXPECT_FALSE(hw::poll_edges(66666, [&] { return ++asked, false; }));
        EXPECT_GT(asked, 1000);
        EXPECT_LT(asked, 10000000);
    }
}

TEST_F(Hw, ClockCountsFiveUnitsPerTickAcrossMidnight)
{
    constexpr uint32_t DAY = 0x1800B0;
    pc.ticks = {DAY - 2, DAY - 1, 0, 3, 18};
    EXPECT_EQ(hw::clock(), 0);  // time since the first call
    EXPECT_EQ(hw::clock(), 5);
    EXPECT_EQ(hw::clock(), 10);  // the tick count went back to 0 at midnight
    EXPECT_EQ(hw::clock(), 25);
    EXPECT_EQ(hw::clock(), 100);  // 20 ticks: about 1.1 s, 91 units a second

    // Another machine: its ticks count from its own first call.
    RecordingPc other;
    other.ticks = {1000, 1001};
    hw::set_platform(&other);
    EXPECT_EQ(hw::clock(), 0);
    EXPECT_EQ(hw::clock(), 5);
}

TEST_F(Hw, GetcheEchoesTheKeyOnly)
{
    pc.keys = "y";
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(hw::getche(), 'y');
    EXPECT_EQ(hw::getche(), hw::KEY_NONE);  // end of input: nothing to echo
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "y");
}

// The terminal's form of a ROM's text: printable text and line ends as
// they are, every other byte as \xNN, and a full buffer cut at a whole item.
TEST(TerminalForm, EscapesWhatIsNotTextAndCutsAtAWholeItem)
{
    const struct {
        std::string in;
        size_t cap;
        std::string out;
    } cases[] = {
        {"HX-R9700 BIOS\r\n", 64, "HX-R9700 BIOS\r\n"},
        {"two\nlines\n", 64, "two\nlines\n"},
        {"\x1b[2J\x07", 64, "\\x1B[2J\\x07"},
        {"a\rb", 64, "a\\x0Db"},  // a lone carriage return would overwrite the line
        {"\r", 64, "\\x0D"},
        {std::string("\0\t\x7f\x80\xff", 5), 64, "\\x00\\x09\\x7F\\x80\\xFF"},
        {"\xff\xff", 6, "\\xFF"},  // a second item would not fit with the NUL
        {"abc", 3, "ab"},
        {"abc", 1, ""},
    };
    for (const auto& c : cases) {
        char out[64];
        const size_t n = hw::terminal_form(c.in.data(), c.in.size(), out, c.cap);
        EXPECT_EQ(std::string(out, n), c.out) << c.in;
        EXPECT_EQ(out[n], 0);
    }
}

} // namespace
