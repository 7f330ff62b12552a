// Configuration space semantics: read-only IDs, writable masks, BAR
// sizing, the ROM BAR, capability lists and the re-decode hook.
#include <gtest/gtest.h>

#include "platform/sim/config_space.h"

namespace {

using sim::BarLayout;
using sim::CardSpec;
using sim::ConfigSpace;

// The bars map stays empty here, so a test that needs boot addresses adds them. The IDs show up as
// whole dwords later: device above vendor gives 0x4E441002 at offset 0x00, and revision 0x5A is
// the low byte of 0x0300005A at 0x08.
CardSpec spec_with(const std::string& link)
{
    CardSpec s;
    s.bus = 1;
    s.vendor = 0x1002;
    s.device_id = 0x4E44;
    s.revision = 0x5A;
    s.link = link;
    return s;
}

// Indexes 0 to 5 stand for the BARs at 0x10 + 4 * index, and index 6 for the ROM BAR at 0x30. A
// size left at zero means the BAR is not implemented, which the case at 0x1C (index 3) relies on.
BarLayout test_layout()
{
    BarLayout l;
    l.size[0] = 32u << 20;  // memory
    l.size[1] = 0x100;      // I/O
    l.io[1] = true;
    l.size[2] = 0x10000;    // memory, 64 KB
    l.size[6] = 0x20000;    // ROM, 128 KB
    return l;
}

// The read has its own offset and width, so a narrow write can be checked through the whole
// register it lands in.
struct WriteCase {
    const char* what;
    uint32_t off;
    int width;
    uint32_t write;
    uint32_t read_off;
    int read_width;
    uint32_t expect;
};

TEST(ConfigSpace, WritesKeepReadOnlyBitsAndTakeWritableOnes)
{
    // Writing all ones exposes the writable mask. Other rows mix address and masked bits:
    // 0xD1234567 & 0xFE000000 leaves 0xD0000000 for the 32 MB BAR. A word write of 0xABCD at 0x3C
    // changes the low byte alone, since 0x3D is read-only and holds 0x01. The last row reads two
    // bytes inside the 256-byte space as 0 and two beyond it as 0xFF.
    const WriteCase cases[] = {
        {"vendor and device are read-only", 0x00, 4, 0x12345678, 0x00, 4, 0x4E441002},
        {"class and revision are read-only", 0x08, 4, 0xFFFFFFFF, 0x08, 4, 0x0300005A},
        {"command keeps only its writable bits", 0x04, 2, 0xFFFF, 0x04, 2, 0x0567},
        {"status is not writable", 0x06, 2, 0xFFFF, 0x06, 2, 0x0010},
        {"32 MB memory BAR sizes as FE000000", 0x10, 4, 0xFFFFFFFF, 0x10, 4, 0xFE000000},
        {"memory BAR drops unaligned address bits", 0x10, 4, 0xD1234567, 0x10, 4, 0xD0000000},
        {"256-byte I/O BAR keeps bit 0 set", 0x14, 4, 0xFFFFFFFF, 0x14, 4, 0xFFFFFF01},
        {"I/O BAR takes an aligned port", 0x14, 4, 0x0000C000, 0x14, 4, 0x0000C001},
        {"64 KB memory BAR", 0x18, 4, 0xFFFFFFFF, 0x18, 4, 0xFFFF0000},
        {"unimplemented BAR reads 0", 0x1C, 4, 0xFFFFFFFF, 0x1C, 4, 0x00000000},
        {"ROM BAR sizes as 128 KB with the enable bit", 0x30, 4, 0xFFFFFFFF, 0x30, 4, 0xFFFE0001},
        {"ROM BAR reserved bits 1-10 stay 0", 0x30, 4, 0xE00207FE, 0x30, 4, 0xE0020000},
        {"byte lane write reaches one byte of a BAR", 0x13, 1, 0xC0, 0x10, 4, 0xC0000000},
        {"word lane write at an odd offset", 0x3C, 2, 0xABCD, 0x3C, 2, 0x01CD},
        {"interrupt line is writable", 0x3C, 1, 0x0B, 0x3C, 1, 0x0B},
        {"capability pointer is read-only", 0x34, 1, 0x40, 0x34, 1, 0x58},
        {"reads past the end are all ones", 0xFE, 1, 0x00, 0xFE, 4, 0xFFFF0000},
    };
    for (const auto& c : cases) {
        ConfigSpace cs;
        CardSpec s = spec_with("agp");
        // Starting the BARs from zero makes the byte lane case exact: 0xC0 written at 0x13 must
        // give 0xC0000000, with nothing left from a boot address.
        s.bars = {{0x10, 0x0}, {0x14, 0x0}, {0x18, 0x0}, {0x30, 0x0}};
        cs.setup(s, test_layout());
        cs.write(c.off, c.write, c.width);
        EXPECT_EQ(cs.read(c.read_off, c.read_width), c.expect) << c.what;
    }
}

// Values given in the spec are masked like guest writes. Memory BAR flag bit 3 is dropped from
// 0xD0000008, and the I/O BAR gains its fixed bit 0. bar() returns the register with its flag
// bits, bar_base() the address without them.
TEST(ConfigSpace, BootValuesPassThroughTheMasks)
{
    ConfigSpace cs;
    CardSpec s = spec_with("pci");
    s.command = 0xFFFF;
    s.bars = {{0x10, 0xD0000008}, {0x14, 0xC000}, {0x30, 0xE0020001}};
    cs.setup(s, test_layout());
    EXPECT_EQ(cs.command(), 0x0567);
    EXPECT_EQ(cs.bar(0), 0xD0000000u);
    EXPECT_EQ(cs.bar(1), 0xC001u);
    EXPECT_EQ(cs.bar_base(1), 0xC000u);
    EXPECT_EQ(cs.bar(6), 0xE0020001u);
    EXPECT_EQ(cs.bar_base(6), 0xE0020000u);
    EXPECT_TRUE(cs.rom_enabled());
}

TEST(ConfigSpace, CapabilityListFromLinkOrExplicitList)
{
    struct Case {
        const char* link;
        // No value means the list follows from the link type; an empty vector means explicitly no
        // capabilities, even on a link that would have one.
        std::optional<std::vector<std::pair<uint8_t, uint8_t>>> caps;
        std::vector<std::pair<uint8_t, uint8_t>> chain;  // expected (offset, id) walk
    };
    const Case cases[] = {
        {"agp", std::nullopt, {{0x58, 0x02}}},
        {"pcie", std::nullopt, {{0x58, 0x10}}},
        {"pci", std::nullopt, {}},
        {"agp", std::vector<std::pair<uint8_t, uint8_t>>{{0x60, 0x01}, {0x50, 0x05}, {0x44, 0x10}},
         {{0x60, 0x01}, {0x50, 0x05}, {0x44, 0x10}}},
        {"pcie", std::vector<std::pair<uint8_t, uint8_t>>{}, {}},
        {"pci", std::vector<std::pair<uint8_t, uint8_t>>{{0x50, 0x02}, {0x54, 0x01}}, {{0x50, 0x02}, {0x54, 0x01}}},
    };
    for (const auto& c : cases) {
        ConfigSpace cs;
        CardSpec s = spec_with(c.link);
        s.caps = c.caps;
        cs.setup(s, test_layout());
        SCOPED_TRACE(c.link);
        // Status bit 4 announces a capability list, so it must agree with whether the chain has
        // entries.
        EXPECT_EQ((cs.read(0x06, 2) & 0x10) != 0, !c.chain.empty());
        uint32_t ptr = cs.read(0x34, 1);
        std::vector<std::pair<uint8_t, uint8_t>> walked;
        // The guard ends the walk if the links form a loop. 48 is the number of dwords between
        // 0x40 and 0x100, the most entries an aligned list can hold.
        for (int guard = 0; ptr != 0 && guard < 48; ++guard) {
            walked.push_back({static_cast<uint8_t>(ptr), static_cast<uint8_t>(cs.read(ptr, 1))});
            // The byte after the ID is the offset of the next entry, and 0 ends the list. Entries
            // stay in the order given, so 0x60 may link down to 0x50.
            ptr = cs.read(ptr + 1, 1);
        }
        EXPECT_EQ(walked, c.chain);
    }
}

TEST(ConfigSpace, HookFiresForCommandBarsAndRomOnly)
{
    // What counts is which bytes the write covers, not where it starts: four bytes at 0x02 reach
    // 0x04, two bytes stop at 0x03. Offset 0x27 is the top byte of BAR 5, which this layout does
    // not implement, yet the hook still fires.
    const struct {
        uint32_t off;
        int width;
        bool fires;
    } cases[] = {
        {0x04, 2, true}, {0x05, 1, true}, {0x10, 4, true}, {0x27, 1, true}, {0x30, 4, true},
        {0x33, 1, true}, {0x02, 4, true},  // its upper lanes reach the command register
        {0x02, 2, false},
        {0x0C, 1, false}, {0x3C, 1, false}, {0x28, 4, false}, {0x2C, 4, false}, {0x06, 2, false},
    };
    for (const auto& c : cases) {
        ConfigSpace cs;
        cs.setup(spec_with("agp"), test_layout());
        int fired = 0;
        // Attached after setup, so the count covers the single write below. A write over several
        // register bytes must still fire once.
        cs.on_decode_change = [&] { ++fired; };
        cs.write(c.off, 0xFFFFFFFF, c.width);
        EXPECT_EQ(fired, c.fires ? 1 : 0) << "offset " << c.off;
    }
}

} // namespace
