// PCI configuration on Linux: the PCI BIOS calls and mechanism #1 both
// answer from the kernel's config files, find_device counts in bus,
// device, function order, and what the program changed is put back.
#include "fake_pc.h"

#include "hw/hw.h"

namespace {

using fakepc::Dev;

class Config : public fakepc::FakePc {};

TEST_F(Config, Mechanism1LatchAnswersFromTheFunctionsFile)
{
    auto devs = fakepc::default_devices();
    devs[1].set(0x40, 4, 0xA1B2C3D4);
    boot(devs);
    struct Case {
        uint32_t latch;
        uint16_t port;
        int width;
        uint32_t want;
    } cases[] = {
        {0x80001000, 0xCFC, 4, 0x51591002},  // 00:02.0 IDs
        {0x80001000, 0xCFE, 2, 0x5159},
        {0x80001040, 0xCFD, 1, 0xC3},        // byte 1 of register 0x40
        {0x80001040, 0xCFE, 2, 0xA1B2},
        {0x80001008, 0xCFF, 1, 0x03},        // class code: display
        {0x80001843, 0xCFC, 4, 0x00000000},  // 00:03.0 register 0x40 (low bits of the latch ignored)
        {0x80002000, 0xCFC, 4, 0xFFFFFFFF},  // 00:04.0: no such function
        {0x80001100, 0xCFC, 4, 0xFFFFFFFF},  // 00:02.1
        {0x80011000, 0xCFC, 2, 0xFFFF},      // bus 1
        {0x00001000, 0xCFC, 4, 0xFFFFFFFF},  // enable bit clear
    };
    for (const Case& c : cases) {
        pc->port_out(0xCF8, c.latch, 4);
        EXPECT_EQ(pc->port_in(0xCF8, 4), c.latch);
        EXPECT_EQ(pc->port_in(c.port, c.width), c.want) << std::hex << c.latch << " port " << c.port;
    }
    // None of it reached a real port.
    EXPECT_TRUE(ports.log.empty());
    EXPECT_TRUE(refusals.empty());
}

TEST_F(Config, EveryFunctionReadsTheSameByBiosAndByPorts)
{
    boot(fakepc::default_devices());
    for (const auto& f : pc->functions()) {
        const auto file = config(f.name);
        for (int off = 0; off < 256; off += 4) {
            pc->port_out(0xCF8, 0x80000000u | f.bus << 16 | f.devfn << 8 | off, 4);
            const uint32_t by_port = pc->port_in(0xCFC, 4);
            uint32_t by_bios = 0;
            ASSERT_TRUE(pc->pcibios_read(f.bus, f.devfn, static_cast<uint8_t>(off), 4, &by_bios));
            EXPECT_EQ(by_port, by_bios) << f.name << " +" << off;
            EXPECT_EQ(by_bios, config_dword(f.name, off)) << f.name << " +" << off;
        }
        for (int off = 0; off < 256; ++off) {
            uint32_t b = 0;
            ASSERT_TRUE(pc->pcibios_read(f.bus, f.devfn, static_cast<uint8_t>(off), 1, &b));
            EXPECT_EQ(b, file[static_cast<size_t>(off)]);
        }
    }
    uint32_t v = 0;
    EXPECT_FALSE(pc->pcibios_read(0, 0x20, 0, 4, &v));  // 00:04.0 is absent
}

TEST_F(Config, WritesByPortsAndByBiosReachTheFile)
{
    boot(fakepc::default_devices());
    pc->port_out(0xCF8, 0x80001044, 4);
    pc->port_out(0xCFE, 0xBEEF, 2);
    EXPECT_EQ(config_dword("0000:00:02.0", 0x44), 0xBEEF0000u);
    EXPECT_TRUE(pc->pcibios_write(0, 0x10, 0x48, 1, 0x5A));
    EXPECT_EQ(config("0000:00:02.0")[0x48], 0x5A);
    // A byte write to 0xCF9 (reset control on many chipsets) never goes out,
    // and does not change the latch.
    pc->port_out(0xCF9, 0x06, 1);
    EXPECT_TRUE(ports.log.empty());
    EXPECT_EQ(pc->port_in(0xCF8, 4), 0x80001044u);
    // A write to an absent function goes nowhere.
    pc->port_out(0xCF8, 0x80002044, 4);
    pc->port_out(0xCFC, 0x12345678, 4);
    EXPECT_FALSE(pc->pcibios_write(0, 0x20, 0x44, 4, 1));
}

TEST_F(Config, FindDeviceCountsByBusThenDeviceThenFunction)
{
    // The same IDs in five places, created out of order.
    std::vector<Dev> devs;
    for (const char* n : {"0000:02:00.0", "0000:00:1f.0", "0000:01:00.1", "0000:00:03.2", "0000:01:00.0"})
        devs.push_back(Dev(n, 0x10DE, 0x0110));
    devs.push_back(Dev("0000:00:03.0", 0x10DE, 0x0111));
    devs.push_back(Dev("0001:00:00.0", 0x10DE, 0x0110));  // another domain: out of reach
    boot(devs, fakepc::default_iomem());
    struct Case {
        uint16_t device, vendor, index;
        bool found;
        uint8_t bus, devfn;
    } cases[] = {
        {0x0110, 0x10DE, 0, true, 0x00, 0x03 << 3 | 2},
        {0x0110, 0x10DE, 1, true, 0x00, 0x1F << 3},
        {0x0110, 0x10DE, 2, true, 0x01, 0x00},
        {0x0110, 0x10DE, 3, true, 0x01, 0x01},
        {0x0110, 0x10DE, 4, true, 0x02, 0x00},
        {0x0110, 0x10DE, 5, false, 0, 0},
        {0x0111, 0x10DE, 0, true, 0x00, 0x03 << 3},
        {0x0111, 0x10DE, 1, false, 0, 0},
        {0x0110, 0x1002, 0, false, 0, 0},
        {0xFFFF, 0xFFFF, 0, false, 0, 0},
    };
    for (const Case& c : cases) {
        uint8_t bus = 0xEE, devfn = 0xEE;
        EXPECT_EQ(pc->pcibios_find_device(c.device, c.vendor, c.index, &bus, &devfn), c.found)
            << std::hex << c.device << " #" << c.index;
        if (c.found) {
            EXPECT_EQ(bus, c.bus) << "#" << c.index;
            EXPECT_EQ(devfn, c.devfn) << "#" << c.index;
        }
    }
}

TEST_F(Config, RestorePutsBackWhatTheProgramChangedAndNothingElse)
{
    boot(fakepc::default_devices());
    const auto before = config("0000:00:02.0");
    // What the ATI road does on its way in: memory decode on, the aperture
    // moved, the ROM decoded over its old place, a chip register or two.
    pc->pcibios_write(0, 0x10, 0x04, 2, 0x0007);
    pc->pcibios_write(0, 0x10, 0x10, 4, 0x80000000);
    pc->pcibios_write(0, 0x10, 0x30, 4, 0xFD000000);
    pc->pcibios_write(0, 0x10, 0x30, 1, 0x01);
    pc->port_out(0xCF8, 0x80001050, 4);
    pc->port_out(0xCFD, 0x77, 1);
    // The status register took a write-one-to-clear bit meanwhile (the
    // device's doing): putting back must not write it.
    poke_config("0000:00:02.0", 0x07, 0x40);
    ASSERT_TRUE(refusals.empty()) << refusals[0];
    ASSERT_EQ(config_dword("0000:00:02.0", 0x10), 0x80000000u);
    pc->restore();
    auto want = before;
    want[0x07] = 0x40;
    EXPECT_EQ(config("0000:00:02.0"), want);
    // A second restore finds nothing to do; the other functions were never written.
    pc->restore();
    EXPECT_EQ(config("0000:00:02.0"), want);
}

} // namespace
