// Device tests of mapNV against a simulated machine: which chip it takes,
// memory decoding, and the one read-modify-write of register 0x200.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "nv/nv_pci.h"
#include "platform/sim/machine.h"
#include "platform/sim/sim_platform.h"

namespace {

// Counts the writes that reach register 0x200 of the card at `base`.
class CountingPlatform : public sim::SimPlatform {
public:
    explicit CountingPlatform(sim::Machine& m) : SimPlatform(m, -1, stdout) {}
    uint32_t base = 0;
    int writes_200 = 0;

    void window_write(uint32_t window, uint32_t addr, uint32_t value, int width) override
    {
        if (base != 0 && addr == base + NV_REG_200)
            ++writes_200;
        SimPlatform::window_write(window, addr, value, width);
    }
};

sim::CardSpec nv_card(uint8_t bus, uint16_t device_id, uint32_t reg_200 = 0, uint16_t command = 0x0007)
{
    sim::CardSpec cs;
    cs.bus = bus;
    cs.vendor = 0x10DE;
    cs.device_id = device_id;
    cs.command = command;
    cs.nvidia = sim::NvidiaSpec{0, 0, reg_200};
    return cs;
}

class MapNV : public testing::Test {
protected:
    void boot(std::vector<sim::CardSpec> cards)
    {
        sim::MachineSpec sheet;
        sheet.source = "map";
        sheet.cards = std::move(cards);
        std::string err;
        hw::set_platform(nullptr);
        machine = std::make_unique<sim::Machine>();
        ASSERT_TRUE(machine->boot(sheet, &err)) << err;
        platform = std::make_unique<CountingPlatform>(*machine);
        hw::set_platform(platform.get());
        platform->base = machine->card(0).config().bar_base(0);
    }
    void TearDown() override { hw::set_platform(nullptr); }

    std::unique_ptr<NvRun> run = new_nv_run(CardScan{});
    std::unique_ptr<sim::Machine> machine;
    std::unique_ptr<CountingPlatform> platform;
};

TEST_F(MapNV, SetsBit20OfRegister200OnlyWhenClear)
{
    struct {
        uint32_t at_boot;
        int writes;
    } cases[] = {{0x00000000, 1}, {0x00100000, 0}, {0xA5EFFFFF, 1}, {0xFFFFFFFF, 0}};
    for (auto& c : cases) {
        boot({nv_card(1, 0x0322, c.at_boot)});
        WORD chip = 0;
        short row = -1;
        testing::internal::CaptureStdout();
        ASSERT_EQ(mapNV(*run, &chip, &row), NVBOOL_True);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(platform->writes_200, c.writes) << std::hex << c.at_boot;
        EXPECT_EQ(run->nv_base.rd(NV_REG_200), c.at_boot | 0x100000u);  // other bits kept
    }
}

TEST_F(MapNV, EnablesMemoryDecodingAndNamesTheRow)
{
    boot({nv_card(1, 0x00C1, 0, 0x0004)});  // memory space off at boot
    WORD chip = 0;
    short row = -1;
    testing::internal::CaptureStdout();
    ASSERT_EQ(mapNV(*run, &chip, &row), NVBOOL_True);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(chip, 0x00C1);
    EXPECT_EQ(row, 34);
    EXPECT_EQ(hw::PCI_rw(1, 0, 0x04) & 0x0006, 0x0006);  // memory enable added, the rest kept
    char line[64];
    std::snprintf(line, sizeof line, "NV PCI base address: 0x%08x.\n", platform->base);
    EXPECT_EQ(out, line);
    // The window decodes now: register 0x200 holds what mapNV wrote.
    EXPECT_EQ(run->nv_base.rd(NV_REG_200), 0x100000u);
}

TEST_F(MapNV, SecondInstanceOfTheDeviceId)
{
    // Two chips of one device ID: nIndex picks the instance, in bus order.
    boot({nv_card(1, 0x0322), nv_card(2, 0x0322)});
    WORD chip = 0;
    short row = -1;
    run->nIndex = 1;
    testing::internal::CaptureStdout();
    ASSERT_EQ(mapNV(*run, &chip, &row), NVBOOL_True);
    std::string out = testing::internal::GetCapturedStdout();
    char line[64];
    std::snprintf(line, sizeof line, "NV PCI base address: 0x%08x.\n", machine->card(1).config().bar_base(0));
    EXPECT_EQ(out, line);

    // With only one chip there is no second instance: the listing.
    boot({nv_card(1, 0x0322)});
    run->nIndex = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(mapNV(*run, &chip, &row), NVBOOL_False);
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("\nSupported device not found. Supported devices are:\n", 0), 0u) << out;
}

} // namespace
