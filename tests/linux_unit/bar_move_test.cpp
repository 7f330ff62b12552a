// A configuration write that moves a BAR: passed on only when the new
// range is free in a bus window or the card's own by /proc/iomem (or
// /proc/ioports); otherwise refused, the BAR unchanged.
#include "fake_pc.h"

#include "platform/linux/bars.h"
#include "platform/linux/iomem.h"

namespace {

TEST(Iomem, ParsesNestingAndSkipsWhatIsNotARange)
{
    const auto m = linuxp::parse_iomem("00000000-00000fff : Reserved\n"
                                       "10000000-febfffff : PCI Bus 0000:00\n"
                                       "  fd000000-fdffffff : 0000:00:02.0\n"
                                       "    fd000000-fd7fffff : radeonfb\n"
                                       "garbage line\n"
                                       "ffff-0000 : backwards\n"
                                       "  c000-c0ff : 0000:00:02.0");
    ASSERT_EQ(m.size(), 5u);
    EXPECT_EQ(m[1].start, 0x10000000u);
    EXPECT_EQ(m[1].end, 0xFEBFFFFFu);
    EXPECT_EQ(m[1].name, "PCI Bus 0000:00");
    EXPECT_EQ(m[2].depth, 1);
    EXPECT_EQ(m[3].depth, 2);
    EXPECT_EQ(m[3].name, "radeonfb");
    EXPECT_EQ(m[4].start, 0xC000u);  // last line without a line end
}

TEST(Iomem, RangeConflictNamesWhatIsInTheWay)
{
    const auto m = linuxp::parse_iomem(fakepc::default_iomem());
    const std::string own = "0000:00:02.0";
    struct Case {
        uint64_t start, end;
        const char* in_way;
    } cases[] = {
        {0x80000000, 0x80FFFFFF, ""},                   // free inside the bus window
        {0xFD000000, 0xFD00FFFF, ""},                   // the card's own aperture
        {0xFEBC0000, 0xFEBCFFFF, ""},                   // its own ROM range
        {0xFEBC0000, 0xFEBD3FFF, ""},                   // two of its own ranges side by side
        {0xFD800000, 0xFE7FFFFF, ""},                   // own, then free in the window
        {0x00100000, 0x001FFFFF, "System RAM"},
        {0x0FFF0000, 0x1000FFFF, "Reserved"},           // across the end of RAM into the window
        {0xFEB80000, 0xFEB8FFFF, "0000:00:03.0"},       // another device
        {0xFEBB0000, 0xFEBC7FFF, "0000:00:03.0"},       // partly the other device, partly own
        {0xFEBF0000, 0xFEC0FFFF, "PCI Bus 0000:00"},    // across the window's end
        {0xFEC00000, 0xFEC003FF, "IOAPIC 0"},
        {0xFEE00000, 0xFEE0FFFF, "no PCI bus window"},  // listed by nobody
    };
    for (const Case& c : cases)
        EXPECT_EQ(linuxp::range_conflict(m, c.start, c.end, own), c.in_way) << std::hex << c.start;
}

TEST(Bars, MovedBarsTakeTheKernelsSizeAndKeepTheKindBits)
{
    fakepc::Dev d = fakepc::default_devices()[1];
    linuxp::ConfigHeader h{};
    std::copy(d.config.begin(), d.config.begin() + 64, h.begin());
    struct Case {
        int off, width;
        uint32_t value;
        int bar;  // -1: no move
        uint64_t base, size;
        bool io;
    } cases[] = {
        {0x10, 4, 0x80000000, 0, 0x80000000, 0x1000000, false},
        {0x10, 4, 0xFD000000, -1, 0, 0, false},               // where it is
        {0x10, 4, 0x00000000, 0, 0, 0x1000000, false},       // at 0: over RAM, still a move
        {0x10, 4, 0xFD7FFFFF, -1, 0, 0, false},               // bits below the size are dropped
        {0x13, 1, 0x80, 0, 0x80000000, 0x1000000, false},     // by its top byte
        {0x10, 4, 0xFFFFFFFF, 0, 0xFF000000, 0x1000000, false},  // all ones stays a memory BAR
        {0x14, 4, 0x0000D001, 1, 0xD000, 0x100, true},
        {0x30, 4, 0xFD000000, 6, 0xFD000000, 0x10000, false},
        {0x30, 1, 0x01, -1, 0, 0, false},                     // only the enable bit
        {0x1C, 4, 0x90000000, 3, 0x90000000, linuxp::UNKNOWN_BAR_SIZE, false},  // a BAR the kernel did not size
        {0x04, 2, 0x0007, -1, 0, 0, false},
    };
    for (const Case& c : cases) {
        const auto moved = linuxp::moved_bars(h, linuxp::header_after(h, c.off, c.width, c.value), d.res);
        if (c.bar < 0) {
            EXPECT_TRUE(moved.empty()) << std::hex << c.off << " " << c.value;
            continue;
        }
        ASSERT_EQ(moved.size(), 1u) << std::hex << c.off << " " << c.value;
        EXPECT_EQ(moved[0].bar, c.bar);
        EXPECT_EQ(moved[0].base, c.base) << std::hex << c.off << " " << c.value;
        EXPECT_EQ(moved[0].size, c.size);
        EXPECT_EQ(moved[0].io, c.io);
    }
}

// A second VGA card's ROM BAR of 64 KB at an address that is not 128 KB
// aligned, its kernel resource the 128 KB shadow copy (as QEMU's second
// ati-vga has it): setting the enable bit, or writing the same address,
// moves nothing (it was refused as a move onto the 128 KB range below).
TEST(Bars, TheRomEnableBitMovesNothingWhateverTheKernelsSize)
{
    fakepc::Dev d = fakepc::default_devices()[1];
    d.res[6] = {0xC0000, 0xDFFFF, 0x212};
    d.set(0x30, 4, 0xFEBF0000);
    linuxp::ConfigHeader h{};
    std::copy(d.config.begin(), d.config.begin() + 64, h.begin());
    EXPECT_TRUE(linuxp::moved_bars(h, linuxp::header_after(h, 0x30, 1, 0x01), d.res).empty());
    EXPECT_TRUE(linuxp::moved_bars(h, linuxp::header_after(h, 0x30, 4, 0xFEBF0001), d.res).empty());
    const auto moved = linuxp::moved_bars(h, linuxp::header_after(h, 0x30, 4, 0xFD000001), d.res);
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].base, 0xFD000000u);
}

TEST(Bars, ABridgeHasTwoBarsAndItsRomBarAt0x38)
{
    fakepc::Dev b("0000:00:1e.0", 0x8086, 0x244E);
    b.set(0x0E, 1, 0x01).set(0x18, 4, 0x00020100);  // bus numbers where a device has BAR 2
    b.res[2] = {0xA0000000, 0xAFFFFFFF, 0x200};      // a window line the kernel may list there
    b.res[6] = {0xFEA00000, 0xFEA07FFF, 0x200};
    b.set(0x38, 4, 0xFEA00000);
    linuxp::ConfigHeader h{};
    std::copy(b.config.begin(), b.config.begin() + 64, h.begin());
    EXPECT_EQ(linuxp::decoded_ranges(h, b.res).size(), 1u);  // the ROM only: BARs 0-1 are unused
    EXPECT_TRUE(linuxp::moved_bars(h, linuxp::header_after(h, 0x18, 4, 0x00030200), b.res).empty());
    EXPECT_TRUE(linuxp::moved_bars(h, linuxp::header_after(h, 0x30, 4, 0x12345678), b.res).empty());
    const auto rom = linuxp::moved_bars(h, linuxp::header_after(h, 0x38, 4, 0x90000000), b.res);
    ASSERT_EQ(rom.size(), 1u);
    EXPECT_EQ(rom[0].bar, linuxp::ROM_RESOURCE);
    EXPECT_EQ(rom[0].base, 0x90000000u);
}

class BarMove : public fakepc::FakePc {};

TEST_F(BarMove, AWriteOntoSomeoneElsesRangeIsRefusedAndTheBarStays)
{
    boot(fakepc::default_devices());
    const std::string ati = "0000:00:02.0";
    struct Case {
        int off;
        uint32_t value;
        bool passed;
        const char* message;  // part of the refusal
    } cases[] = {
        {0x10, 0x01000000, false, "moving BAR 0 to 0x01000000-0x01FFFFFF refused (System RAM is there)"},
        {0x10, 0xFE000000, false, "(PCI Bus 0000:00 is there)"},  // across the window's end
        {0x30, 0xFEB80000, false, "moving the ROM BAR to 0xFEB80000-0xFEB8FFFF refused (0000:00:03.0 is there)"},
        {0x14, 0x0000C101, false, "BAR 1 to 0x0000C100-0x0000C1FF refused (0000:00:03.0 is there)"},
        {0x10, 0x00000000, false, "moving BAR 0 to 0x00000000-0x00FFFFFF refused (Reserved is there)"},
        {0x10, 0x80000000, true, ""},
        {0x30, 0xFD000000, true, ""},  // onto its own aperture's old place
        {0x14, 0x0000D001, true, ""},
        {0x10, 0xFF000000, false, "to 0xFF000000-0xFFFFFFFF refused (Reserved is there)"},
        {0x30, 0xFEE00000, false, "to 0xFEE00000-0xFEE0FFFF refused (no PCI bus window holds it)"},
    };
    for (const Case& c : cases) {
        refusals.clear();
        const uint32_t was = config_dword(ati, c.off);
        pc->pcibios_write(0, 0x10, static_cast<uint8_t>(c.off), 4, c.value);
        if (c.passed) {
            EXPECT_TRUE(refusals.empty()) << refusals[0];
            EXPECT_EQ(config_dword(ati, c.off), c.value);
        } else {
            ASSERT_EQ(refusals.size(), 1u) << std::hex << c.value;
            EXPECT_NE(refusals[0].find(ati), std::string::npos) << refusals[0];
            EXPECT_NE(refusals[0].find(c.message), std::string::npos) << refusals[0];
            EXPECT_EQ(config_dword(ati, c.off), was);
        }
    }
    // A ROM decoder switched on where it sits is placed there as by a move:
    // UEFI firmware leaves a ROM BAR it has read all ones (0xFFFF0000 for
    // 64 KB), in no bus window, where its bytes would be the firmware's.
    for (uint32_t rom : {0xFFFF0000u, 0u}) {
        SCOPED_TRACE(rom);
        refusals.clear();
        pc->pcibios_write(0, 0x10, 0x30, 4, 0xFEBC0000);
        poke_config(ati, 0x30, 0);  // as the firmware left it (behind the check)
        for (int i = 1; i < 4; ++i)
            poke_config(ati, 0x30 + i, static_cast<uint8_t>(rom >> (8 * i)));
        pc->pcibios_write(0, 0x10, 0x30, 1, 0x01);
        ASSERT_EQ(refusals.size(), 1u);
        EXPECT_NE(refusals[0].find(": switching on the ROM BAR at "), std::string::npos) << refusals[0];
        EXPECT_EQ(config_dword(ati, 0x30), rom);
    }
    refusals.clear();
    pc->pcibios_write(0, 0x10, 0x30, 4, 0xFEBC0000);
    pc->pcibios_write(0, 0x10, 0x30, 1, 0x01);  // where the firmware put it: passed on
    EXPECT_TRUE(refusals.empty()) << refusals[0];
    EXPECT_EQ(config_dword(ati, 0x30), 0xFEBC0001u);
    // Through mechanism #1 too.
    refusals.clear();
    pc->port_out(0xCF8, 0x80001010, 4);
    pc->port_out(0xCFC, 0x01000000, 4);
    EXPECT_EQ(refusals.size(), 1u);
    EXPECT_EQ(config_dword(ati, 0x10), 0x80000000u);
}

} // namespace
