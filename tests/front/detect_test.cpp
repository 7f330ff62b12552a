// Card classification over a fake configuration space.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <tuple>

#include "hw/card_scan.h"
#include "tests/front/fake_pc.h"

namespace {

// Builds small PCI configuration spaces in memory, runs CheckVGABIOS() over them and checks its
// return value together with DualVGA, ID and host_clk_override_flag. Tests share one order:
// front_reset(), install a FakePc as the platform, add devices, scan, read the results, and take
// the platform out again. The reset matters because the results live outside the tests, so an
// earlier scan could otherwise show through. One test compares the complete port log with a
// computed one, which pins the order of the accesses as well as the answer.
const std::vector<std::pair<uint8_t, uint8_t>> AGP = {{0x58, CAP_AGP}};
// FakePc::add links the entries, so 0x51 holds 0x58 and 0x59 holds 0. The scan has to follow one
// next pointer before it meets the PCI Express entry.
const std::vector<std::pair<uint8_t, uint8_t>> PCIE = {{0x50, CAP_PM}, {0x58, CAP_PCIE}};

struct ScanCase {
    const char* name;
    std::vector<FakeDevice> devices;
    // Expected return value: 0 for vendor 0x1002, 1 for 0x10DE, 2 for 0x104A, 3 for 0x1039, and 9
    // for another vendor or when no device qualifies.
    int klass;
    // 1 in the two cases where two devices qualify, whether they share a bus or not; the later one
    // in scan order is then the one classified.
    int dual;
};

class Detect : public ::testing::TestWithParam<ScanCase> {
protected:
    void SetUp() override { hw::set_platform(&pc); }
    void TearDown() override { hw::set_platform(nullptr); }
    FakePc pc;
};

TEST_P(Detect, ClassAndDualVga)
{
    for (const FakeDevice& d : GetParam().devices)
        pc.add(d);
    CardScan scan;
    EXPECT_EQ(CheckVGABIOS(&scan), GetParam().klass);
    EXPECT_EQ(scan.DualVGA, GetParam().dual);
}

// Each device reads bus, device, vendor, device ID, base class, capabilities. In
// AgpAfterOtherEntries the list runs 0x40, 0x50, 0x60, so AGP is found only at the third entry.
INSTANTIATE_TEST_SUITE_P(
    Scan, Detect,
    ::testing::Values(
        // A capless on-board controller behind the ATI card is neither kept nor counted.
        ScanCase{"AtiAgpPlusCaplessOnboard", {{1, 0, 0x1002, 0x4E44, 3, AGP}, {2, 0, 0x8086, 0x2562, 3, {}}}, 0, 0},
        ScanCase{"NvidiaBus1AtiBus2", {{1, 0, 0x10DE, 0x0045, 3, AGP}, {2, 0, 0x1002, 0x5B60, 3, PCIE}}, 0, 1},
        ScanCase{"LaterDeviceOnSameBusWins", {{1, 0, 0x1002, 0x4E44, 3, AGP}, {1, 5, 0x10DE, 0x0045, 3, AGP}}, 1, 1},
        // Power management only: the NVIDIA card stays the one classified.
        ScanCase{"PmOnlyNotCounted", {{1, 0, 0x10DE, 0x0045, 3, AGP}, {2, 0, 0x1002, 0x4E44, 3, {{0x50, CAP_PM}}}}, 1, 0},
        ScanCase{"NotDisplayClass", {{1, 0, 0x10DE, 0x0045, 3, AGP}, {2, 0, 0x1002, 0x4E44, 4, AGP}}, 1, 0},
        ScanCase{"AgpAfterOtherEntries", {{1, 0, 0x104A, 0x0010, 3, {{0x40, 0x09}, {0x50, CAP_PM}, {0x60, CAP_AGP}}}}, 2, 0},
        ScanCase{"Sis", {{1, 0, 0x1039, 0x6325, 3, AGP}}, 3, 0},
        ScanCase{"OtherVendor", {{1, 0, 0x5333, 0x8A22, 3, AGP}}, 9, 0},
        ScanCase{"Bus30Device31Found", {{30, 31, 0x1002, 0x4E44, 3, AGP}}, 0, 0},
        ScanCase{"Bus31NotScanned", {{1, 0, 0x10DE, 0x0045, 3, AGP}, {31, 0, 0x1002, 0x4E44, 3, AGP}}, 1, 0},
        ScanCase{"NoneQualifying", {{0, 2, 0x1002, 0x4E44, 3, {}}}, 9, 0},
        ScanCase{"EmptyBus", {}, 9, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A capability list that points back at itself must not hang the scan.
TEST(DetectHostile, LoopingCapabilityListEnds)
{
    FakePc pc;
    hw::set_platform(&pc);
    pc.add({1, 0, 0x1002, 0x4E44, 3, {{0x50, CAP_PM}}});
    pc.space(1, 0)[0x51] = 0x50;  // next pointer: itself
    pc.add({2, 0, 0x1002, 0x4E44, 3, {{0x60, 0x09}, {0x64, CAP_PM}}});
    pc.space(2, 0)[0x65] = 0x60;  // two entries pointing at each other
    CardScan scan;
    EXPECT_EQ(CheckVGABIOS(&scan), 9);
    EXPECT_EQ(scan.DualVGA, 0);
    EXPECT_LT(pc.port_accesses, 10000);
    hw::set_platform(nullptr);
}

// The scan's port traffic, access by access: the base class of every
// function 0 of buses 0 to 30 through lane 3, the capability walk through
// lanes 0 and 1, then the kept device's vendor and first dword.
TEST(DetectTraffic, EveryPortAccessOfAScan)
{
    FakePc pc;
    hw::set_platform(&pc);
    pc.add({1, 0, 0x10DE, 0x0141, 3, {{0x50, CAP_PM}, {0x60, CAP_AGP}}});
    pc.add({2, 3, 0x1002, 0x4E44, 4, {{0x58, CAP_AGP}}});  // not a display controller
    CardScan scan;
    EXPECT_EQ(CheckVGABIOS(&scan), 1);

    using Op = FakePc::PortOp;
    std::vector<Op> want;
    const uint32_t card = 0x80010000;
    for (uint32_t a = 0x80000000; a < 0x801F0000; a += 0x800) {
        want.push_back({'o', 0xCF8, 4, a + 0x0B});
        const bool present = a == card || a == 0x80021800;
        want.push_back({'i', 0xCFF, 1, present ? (a == card ? 3u : 4u) : 0xFFu});
        if (a != card)
            continue;
        for (auto [reg, port, value] : {std::tuple<uint32_t, uint16_t, uint32_t>{0x34, 0xCFC, 0x50},
                                        {0x50, 0xCFC, CAP_PM}, {0x51, 0xCFD, 0x60}, {0x60, 0xCFC, CAP_AGP}}) {
            want.push_back({'o', 0xCF8, 4, a + reg});
            want.push_back({'i', port, 1, value});
        }
    }
    want.push_back({'o', 0xCF8, 4, card});
    want.push_back({'i', 0xCFC, 2, 0x10DE});
    want.push_back({'i', 0xCFC, 4, 0x014110DE});
    EXPECT_EQ(pc.port_log.size(), want.size());
    EXPECT_TRUE(pc.port_log == want);
    hw::set_platform(nullptr);
}

struct NvCase {
    uint16_t device;
    unsigned char flag;
};

// "Device0141Override", "Device0045Plain".
std::string nv_case_name(const ::testing::TestParamInfo<NvCase>& i)
{
    // The longest name, such as Device0141Override, takes 18 characters and the terminator.
    char name[32];
    std::snprintf(name, sizeof name, "Device%04X%s", i.param.device, i.param.flag ? "Override" : "Plain");
    return name;
}

class DetectNvidia : public ::testing::TestWithParam<NvCase> {};

TEST_P(DetectNvidia, IdAndHostClockOverride)
{
    FakePc pc;
    hw::set_platform(&pc);
    pc.add({1, 0, 0x10DE, GetParam().device, 3, AGP});
    CardScan scan;
    EXPECT_EQ(CheckVGABIOS(&scan), 1);
    EXPECT_EQ(scan.ID, (long(GetParam().device) << 16) | 0x10DE);
    EXPECT_EQ(scan.host_clk_override_flag, GetParam().flag);
    hw::set_platform(nullptr);
}

// Includes neighbours that differ: 0x009E sets the flag and 0x009F does not, 0x0109 does and
// 0x0108 does not.
INSTANTIATE_TEST_SUITE_P(Override, DetectNvidia,
                         ::testing::Values(NvCase{0x0045, 0}, NvCase{0x0141, 1}, NvCase{0x009F, 0},
                                           NvCase{0x0109, 1}, NvCase{0x00F0, 1}, NvCase{0x019F, 1},
                                           NvCase{0x009E, 1}, NvCase{0x0108, 0}, NvCase{0x02E8, 0},
                                           NvCase{0x0090, 1}, NvCase{0x01CF, 0}),
                         nv_case_name);

// Both ends of every range of the table and the IDs just outside them.
INSTANTIATE_TEST_SUITE_P(
    OverrideEdges, DetectNvidia,
    ::testing::Values(NvCase{0x00EF, 0}, NvCase{0x00F7, 1}, NvCase{0x00F8, 0}, NvCase{0x02DF, 0},
                      NvCase{0x02E0, 1}, NvCase{0x02E7, 1}, NvCase{0x00BF, 0}, NvCase{0x00C0, 1},
                      NvCase{0x00CF, 1}, NvCase{0x00D0, 0}, NvCase{0x011F, 0}, NvCase{0x0120, 1},
                      NvCase{0x012F, 1}, NvCase{0x0130, 1}, NvCase{0x013F, 1}, NvCase{0x0140, 1},
                      NvCase{0x014F, 1}, NvCase{0x0150, 0}, NvCase{0x015F, 0}, NvCase{0x0160, 1},
                      NvCase{0x016F, 1}, NvCase{0x0170, 0}, NvCase{0x01D0, 1}, NvCase{0x01DF, 1},
                      NvCase{0x01E0, 0}, NvCase{0x008F, 0}, NvCase{0x010A, 0}, NvCase{0x023F, 0},
                      NvCase{0x0240, 1}, NvCase{0x024F, 1}, NvCase{0x0250, 0}, NvCase{0x018F, 0},
                      NvCase{0x0190, 1}, NvCase{0x01A0, 0}, NvCase{0xFFFF, 0}, NvCase{0x0000, 0}),
    nv_case_name);

// The ID and the flag are only found for an NVIDIA card; the scan starts
// afresh, so an ATI scan after an NVIDIA one carries neither over.
TEST(DetectNvidiaOnly, AtiLeavesIdAndFlag)
{
    FakePc pc;
    hw::set_platform(&pc);
    pc.add({1, 0, 0x1002, 0x0141, 3, AGP});
    CardScan scan;
    scan.DualVGA = 1;
    scan.ID = 0x014110DE;
    scan.host_clk_override_flag = 1;
    EXPECT_EQ(CheckVGABIOS(&scan), 0);
    EXPECT_EQ(scan.DualVGA, 0);
    EXPECT_EQ(scan.ID, 0);
    EXPECT_EQ(scan.host_clk_override_flag, 0);
    hw::set_platform(nullptr);
}

} // namespace
