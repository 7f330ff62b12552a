// Physical windows on Linux: the part the card decodes is mapped from the
// memory device and reached through the pointer, the rest reads all ones
// and keeps its writes; maps of nobody's range, or of a card a driver
// holds, end the run.
#include "fake_pc.h"

#include "hw/hw.h"

namespace {

class Memory : public fakepc::FakePc {};

TEST_F(Memory, AWindowReachesTheCardsRangeAndNothingBeyondIt)
{
    boot(fakepc::default_devices());
    poke_mem(0xFEBD0000, std::string("\x11\x22\x33\x44", 4));
    poke_mem(0xFEBD3FFC, std::string("\xAA\xBB\xCC\xDD", 4));
    poke_mem(0xFEBD4000, std::string("\x5A", 1));  // the network card's registers follow
    volatile uint8_t* host = nullptr;
    uint32_t handle = 0;
    ASSERT_TRUE(pc->map_physical(0xFEBD0000, 0x20000, &host, &handle));
    ASSERT_NE(host, nullptr);
    hw::Window w{0xFEBD0000, 0x20000, host, handle};
    EXPECT_EQ(w.rd(0), 0x44332211u);
    EXPECT_EQ(w.rd(0x3FFC), 0xDDCCBBAAu);
    EXPECT_EQ(w.rb(0x4000), 0xFF);  // not the card's: nothing of the other device shows
    EXPECT_EQ(w.rd(0x1FFFC), 0xFFFFFFFFu);
    w.wd(0x10, 0xCAFEF00D);
    w.wb(0x4000, 0x00);
    EXPECT_EQ(peek_mem(0xFEBD0010, 4), std::string("\x0D\xF0\xFE\xCA", 4));
    EXPECT_EQ(peek_mem(0xFEBD4000, 1), "\x5A");  // the other device was not written
    EXPECT_TRUE(refusals.empty());
    EXPECT_TRUE(pc->unmap_physical(handle));
    EXPECT_FALSE(pc->unmap_physical(handle));
    EXPECT_FALSE(pc->unmap_physical(0));
}

// The program holds two windows over one range when a check closes and
// reopens the card's access and then maps and releases a window of its
// own: each release must free its own mapping, whichever comes first, and
// the window still held must go on reaching the card.
TEST_F(Memory, EachReleaseFreesItsOwnWindowOfARangeMappedTwice)
{
    boot(fakepc::default_devices());
    for (bool first_mapped_goes_first : {false, true}) {
        SCOPED_TRACE(first_mapped_goes_first ? "the first window released first" : "the second window released first");
        poke_mem(0xFEBD0030, std::string("\x11\x22\x33\x44", 4));
        volatile uint8_t* host[2] = {};
        uint32_t handle[2] = {};
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(pc->map_physical(0xFEBD0000, 0x20000, &host[i], &handle[i]));
        EXPECT_NE(handle[0], handle[1]);
        const int gone = first_mapped_goes_first ? 0 : 1, kept = 1 - gone;
        EXPECT_TRUE(pc->unmap_physical(handle[gone]));
        EXPECT_FALSE(pc->unmap_physical(handle[gone]));  // released once, not twice
        hw::Window survivor{0xFEBD0000, 0x20000, host[kept], handle[kept]};
        EXPECT_EQ(survivor.rd(0x30), 0x44332211u);
        survivor.wd(0x30, 0xCAFEF00D);
        EXPECT_EQ(peek_mem(0xFEBD0030, 4), std::string("\x0D\xF0\xFE\xCA", 4));
        EXPECT_TRUE(pc->unmap_physical(handle[kept]));
        EXPECT_TRUE(refusals.empty());
    }
}

TEST_F(Memory, AWindowBelongsToTheCardAtItsStartNotToAnEarlierCardInsideIt)
{
    // As qemu lays out two cards: the later card's registers first, the
    // earlier card's 4 KB registers 16 KB above, inside a 128 KB window.
    auto devs = fakepc::default_devices();
    devs[1].bar(2, 0xFEBD4000, 0x1000);
    devs[2] = fakepc::Dev("0000:00:03.0", 0x1002, 0x5046);
    devs[2].set(0x04, 2, 0x0003).set(0x0A, 2, 0x0300).bar(2, 0xFEBD0000, 0x4000);
    boot(devs);
    poke_mem(0xFEBD0000, std::string("\x11\x22\x33\x44", 4));
    poke_mem(0xFEBD4000, std::string("\x5A", 1));
    volatile uint8_t* host = nullptr;
    uint32_t handle = 0;
    ASSERT_TRUE(pc->map_physical(0xFEBD0000, 0x20000, &host, &handle));
    hw::Window w{0xFEBD0000, 0x20000, host, handle};
    EXPECT_EQ(w.rd(0), 0x44332211u);
    EXPECT_EQ(w.rb(0x4000), 0xFF);  // the earlier card's registers stay out of it
    w.wd(0, 0xCAFEF00D);
    EXPECT_EQ(peek_mem(0xFEBD0000, 4), std::string("\x0D\xF0\xFE\xCA", 4));
    EXPECT_TRUE(refusals.empty());
}

TEST_F(Memory, TheRomDecodesWhereTheProgramPutItsBar)
{
    boot(fakepc::default_devices());
    poke_mem(0xFD000000, std::string("\x55\xAA\x80", 3));
    // The ROM BAR moved over the aperture's old place (the aperture away
    // at 0x80000000), then enabled: the map follows the live registers.
    pc->pcibios_write(0, 0x10, 0x10, 4, 0x80000000);
    pc->pcibios_write(0, 0x10, 0x30, 4, 0xFD000000);
    pc->pcibios_write(0, 0x10, 0x30, 1, 0x01);
    volatile uint8_t* host = nullptr;
    uint32_t handle = 0;
    ASSERT_TRUE(pc->map_physical(0xFD000000, 0x20000, &host, &handle));
    hw::Window rom{0xFD000000, 0x20000, host, handle};
    EXPECT_EQ(rom.rb(0), 0x55);
    EXPECT_EQ(rom.rb(1), 0xAA);
    EXPECT_EQ(rom.rb(2), 0x80);
    EXPECT_EQ(rom.rb(0x10000), 0xFF);  // a 64 KB ROM in a 128 KB window
    EXPECT_TRUE(refusals.empty()) << refusals[0];
}

// The program's ROM window is 128 KB; a card's ROM BAR is often 64 KB.
// Only the BAR is mapped, the rest reads all ones: whatever lies past it
// (the card's own registers, or the I/O APIC above the top of the PCI
// window, which the kernel refuses to map and which is no ROM to read) is
// never reached. For a display card the firmware ran, the kernel's ROM
// resource is its 128 KB shadow copy, so the BAR is sized, with its
// decoder off, and left as it was.
TEST_F(Memory, ARomWindowReachesOnlyTheRomBarsOwnSize)
{
    struct Case {
        const char* name;
        uint32_t rom;
        bool shadowed;  // the kernel's ROM resource is the shadow copy
        uint32_t past;  // what lies at rom + 64 KB
    } cases[] = {
        {"below the card's registers", 0xFEBC0000, false, 0xFEBD0000},
        {"shadowed, below the card's registers", 0xFEBC0000, true, 0xFEBD0000},
        {"shadowed, below the I/O APIC", 0xFEBF0000, true, 0xFEC00000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto devs = fakepc::default_devices();
        devs[2].driver = "";  // (booted once per case: its link would be there already)
        if (c.shadowed)
            devs[1].shadowed_rom(c.rom, 0x10000);
        else
            devs[1].bar(6, c.rom, 0x10000);
        boot(devs);
        poke_mem(c.rom, std::string("\x55\xAA\x80", 3));
        poke_mem(c.rom + 0xFFFF, std::string("\x77", 1));
        poke_mem(c.past, std::string("\x5A\x5A\x5A\x5A", 4));
        const auto before = config("0000:00:02.0");
        EXPECT_EQ(pc->rom_window_size(0, 0x10), 0x10000u);
        EXPECT_EQ(config("0000:00:02.0"), before);
        pc->pcibios_write(0, 0x10, 0x30, 1, 0x01);
        volatile uint8_t* host = nullptr;
        uint32_t handle = 0;
        ASSERT_TRUE(pc->map_physical(c.rom, 0x20000, &host, &handle));
        hw::Window rom{c.rom, 0x20000, host, handle};
        EXPECT_EQ(rom.rb(0), 0x55);
        EXPECT_EQ(rom.rb(0xFFFF), 0x77);
        EXPECT_EQ(rom.rd(0x10000), 0xFFFFFFFFu);  // past the BAR: nothing reached
        rom.wb(0x10000, 0x00);
        EXPECT_EQ(peek_mem(c.past, 1), "\x5A");
        EXPECT_EQ(config_dword("0000:00:02.0", 0x30), c.rom | 1);  // sized and put back
        EXPECT_TRUE(pc->unmap_physical(handle));
        pc->restore();
        EXPECT_EQ(config("0000:00:02.0"), before);
        EXPECT_TRUE(refusals.empty()) << refusals[0];
        pc.reset();
    }
}

TEST_F(Memory, MapsThatMustNotHappenAreRefusedWithTheirReason)
{
    auto devs = fakepc::default_devices();
    devs[2].driver = "e1000";
    boot(devs);
    struct Case {
        uint32_t addr, len;
        const char* message;
    } cases[] = {
        {0x00100000, 0x20000, "quorvel: mapping 0x00100000-0x0011FFFF refused: no PCI device decodes it"},
        {0xFEB80000, 0x1000, "quorvel: 0000:00:03.0 is in use by the kernel driver e1000 (refused before a memory "
                             "map); unbind it first: echo 0000:00:03.0 > /sys/bus/pci/drivers/e1000/unbind, or run "
                             "quorvel --allow-bound-driver"},
    };
    for (const Case& c : cases) {
        refusals.clear();
        volatile uint8_t* host = reinterpret_cast<volatile uint8_t*>(1);
        uint32_t handle = 7;
        EXPECT_FALSE(pc->map_physical(c.addr, c.len, &host, &handle));
        EXPECT_EQ(handle, 0u);
        EXPECT_EQ(host, nullptr);
        ASSERT_EQ(refusals.size(), 1u);
        EXPECT_EQ(refusals[0], c.message);
    }
    // A map the kernel refuses names the address, the device and the
    // reason (a device that cannot be mapped stands in for the kernel).
    refusals.clear();
    linuxp::Paths p = paths;
    p.devmem = "/dev/null";
    linuxp::Hooks h = other_hooks(&ports);
    linuxp::LinuxPlatform other(p, h);
    ASSERT_EQ(other.open(), "");
    EXPECT_FALSE(other.map_physical(0xFD000000, 0x1000, nullptr, nullptr));
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_EQ(refusals[0], "quorvel: mapping 0xFD000000-0xFD000FFF of 0000:00:02.0 (BAR 0) refused by the kernel: "
                           "No such device");
}

TEST_F(Memory, ABoundDriverCanBeOverridden)
{
    auto devs = fakepc::default_devices();
    devs[1].driver = "radeonfb";
    boot(devs);
    EXPECT_FALSE(pc->pcibios_write(0, 0x10, 0x04, 2, 0x0007));
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_NE(refusals[0].find("0000:00:02.0 is in use by the kernel driver radeonfb (refused before a "
                               "configuration write); unbind it first: echo 0000:00:02.0 > "
                               "/sys/bus/pci/drivers/radeonfb/unbind"),
              std::string::npos)
        << refusals[0];
    EXPECT_EQ(config_dword("0000:00:02.0", 0x04) & 0xFFFF, 0x0003u);
    // Reading the card's configuration is not touching it.
    uint32_t id = 0;
    EXPECT_TRUE(pc->pcibios_read(0, 0x10, 0, 4, &id));
    EXPECT_EQ(refusals.size(), 1u);

    refusals.clear();
    pc->set_allow_bound_driver(true);
    EXPECT_TRUE(pc->pcibios_write(0, 0x10, 0x04, 2, 0x0007));
    EXPECT_TRUE(pc->map_physical(0xFEBD0000, 0x4000, nullptr, nullptr));
    EXPECT_TRUE(refusals.empty());
}

} // namespace
