// The bus: configuration mechanism #1 byte lanes, the PCI BIOS services,
// BAR decoding where BARs are programmed, and the ROM BAR's enable rules.
#include <gtest/gtest.h>

#include "platform/sim/machine.h"
#include "platform/sim/pci_card.h"
#include "platform/sim/slot_plan.h"

namespace {

using namespace sim;

// A card whose every access answers with where it landed.
class ProbeCard : public PciCard {
public:
    ProbeCard(const CardSpec& s, Machine& m) : PciCard(s, m, layout()) {}
    static BarLayout layout()
    {
        BarLayout l;
        l.size[0] = 32u << 20;
        l.size[1] = 0x100;
        l.io[1] = true;
        l.size[2] = 0x10000;
        l.size[ROM_BAR] = 0x20000;
        return l;
    }
    uint32_t mem_read(int bar, uint32_t off, int) override { return (uint32_t(bar) << 24) | off; }
    void mem_write(int bar, uint32_t off, uint32_t v, int w) override { last_write = {bar, off, v, w}; }
    uint32_t io_read(int bar, uint32_t off, int) override { return 0xA0000000u | (uint32_t(bar) << 16) | off; }
    bool rom_decodes_at(uint32_t base) const override { return rom_ok && base != 0; }

    struct Access {
        int bar = -1;
        uint32_t off = 0, value = 0;
        int width = 0;
    } last_write;
    bool rom_ok = true;
};

CardSpec card_spec(uint8_t bus, uint8_t dev, uint16_t device_id, std::map<uint32_t, uint32_t> bars = {})
{
    CardSpec s;
    s.bus = bus;
    s.device = dev;
    s.vendor = 0x1002;
    s.device_id = device_id;
    s.bars = std::move(bars);
    return s;
}

ProbeCard& add_probe(Machine& m, const CardSpec& s)
{
    return static_cast<ProbeCard&>(m.add_card(std::make_unique<ProbeCard>(s, m)));
}

uint32_t cf8(uint8_t bus, uint8_t dev, uint8_t fn, uint8_t reg)
{
    return 0x80000000u | (bus << 16) | (dev << 11) | (fn << 8) | reg;
}

TEST(Mechanism1, ByteLanesOfTheDataPort)
{
    Machine m;
    add_probe(m, card_spec(1, 0, 0x4E44));
    const struct {
        uint32_t addr;
        uint16_t port;
        int width;
        uint32_t expect;
    } reads[] = {
        {cf8(1, 0, 0, 0x00), 0xCFC, 4, 0x4E441002},
        {cf8(1, 0, 0, 0x00), 0xCFC, 2, 0x1002},
        {cf8(1, 0, 0, 0x00), 0xCFE, 2, 0x4E44},
        {cf8(1, 0, 0, 0x00), 0xCFD, 1, 0x10},
        {cf8(1, 0, 0, 0x08), 0xCFF, 1, 0x03},   // base class: the scan's first read
        {cf8(1, 0, 0, 0x0B), 0xCFF, 1, 0x03},   // low address bits are dropped
        {cf8(1, 0, 0, 0x34), 0xCFC, 1, 0x58},
        {cf8(1, 0, 0, 0x58), 0xCFC, 1, 0x02},   // AGP capability
        {cf8(1, 0, 0, 0x58), 0xCFD, 1, 0x00},   // end of list
        {cf8(1, 0, 0, 0x00), 0xCFE, 4, 0xFFFF4E44},  // lanes past 0xCFF are not config
        {cf8(1, 1, 0, 0x00), 0xCFC, 4, 0xFFFFFFFF},  // absent device
        {cf8(1, 0, 1, 0x00), 0xCFC, 4, 0xFFFFFFFF},  // absent function
        {cf8(2, 0, 0, 0x00), 0xCFC, 2, 0xFFFF},      // absent bus
        {cf8(1, 0, 0, 0x00) & 0x7FFFFFFF, 0xCFC, 4, 0xFFFFFFFF},  // enable bit clear
    };
    for (const auto& r : reads) {
        m.port_out(0xCF8, r.addr, 4);
        EXPECT_EQ(m.port_in(r.port, r.width), r.expect) << std::hex << r.addr << " port " << r.port;
    }
    m.port_out(0xCF8, cf8(1, 0, 0, 0x0B), 4);
    EXPECT_EQ(m.port_in(0xCF8, 4), cf8(1, 0, 0, 0x08));
}

TEST(Mechanism1, WritesThroughLanesReachTheRightBytes)
{
    Machine m;
    ProbeCard& c = add_probe(m, card_spec(1, 0, 0x4E44, {{0x10, 0xD0000000}}));
    m.port_out(0xCF8, cf8(1, 0, 0, 0x10), 4);
    m.port_out(0xCFF, 0xC2, 1);  // top byte of BAR0 only
    EXPECT_EQ(c.config().bar(0), 0xC2000000u);
    m.port_out(0xCF8, cf8(1, 0, 0, 0x3C), 4);
    m.port_out(0xCFC, 0x0B, 1);
    m.port_out(0xCFE, 0x7777, 2);  // interrupt pin and grant: read-only
    EXPECT_EQ(c.config().read(0x3C, 4), 0x0000010Bu);
    // Absent functions swallow writes; the card is untouched.
    m.port_out(0xCF8, cf8(1, 0, 1, 0x10), 4);
    m.port_out(0xCFC, 0, 4);
    EXPECT_EQ(c.config().bar(0), 0xC2000000u);
}

TEST(PciBios, FindDeviceNumbersInstancesInBusThenDeviceOrder)
{
    Machine m;
    add_probe(m, card_spec(2, 0, 0x5159));
    add_probe(m, card_spec(1, 5, 0x5159));
    add_probe(m, card_spec(1, 3, 0x4E44));
    add_probe(m, card_spec(0, 9, 0x5159));
    const struct {
        uint16_t device;
        uint16_t index;
        bool found;
        uint8_t bus, devfn;
    } cases[] = {
        {0x5159, 0, true, 0, 9 << 3}, {0x5159, 1, true, 1, 5 << 3}, {0x5159, 2, true, 2, 0},
        {0x5159, 3, false, 0, 0},     {0x4E44, 0, true, 1, 3 << 3}, {0x1234, 0, false, 0, 0},
    };
    for (const auto& c : cases) {
        uint8_t bus = 0xEE, devfn = 0xEE;
        EXPECT_EQ(m.pcibios_find_device(c.device, 0x1002, c.index, &bus, &devfn), c.found);
        if (c.found) {
            EXPECT_EQ(bus, c.bus);
            EXPECT_EQ(devfn, c.devfn);
        }
    }
    uint8_t bus, devfn;
    EXPECT_FALSE(m.pcibios_find_device(0x5159, 0x10DE, 0, &bus, &devfn));  // vendor matters
}

TEST(PciBios, ReadsAndWritesShareTheConfigSpaces)
{
    Machine m;
    ProbeCard& c = add_probe(m, card_spec(1, 0, 0x4E44));
    uint32_t v = 0;
    ASSERT_TRUE(m.pcibios_read(1, 0, 0x02, 2, &v));
    EXPECT_EQ(v, 0x4E44u);
    ASSERT_TRUE(m.pcibios_write(1, 0, 0x04, 2, 0x0000));
    EXPECT_EQ(c.config().command(), 0);
    ASSERT_TRUE(m.pcibios_read(1, 8, 0x00, 4, &v));  // device 1: absent
    EXPECT_EQ(v, 0xFFFFFFFFu);
    EXPECT_FALSE(m.pcibios_read(1, 0, 0x03, 4, &v));  // misaligned: the service refuses
}

TEST(MemoryMap, BarsDecodeWhereProgrammedAndFollowRewrites)
{
    Machine m;
    ProbeCard& c = add_probe(m, card_spec(1, 0, 0x4E44,
                                          {{0x10, 0xD0000000}, {0x14, 0xC000}, {0x18, 0xE0000000}, {0x30, 0}}));
    EXPECT_EQ(m.mem_read(0xD0000010, 4), 0x00000010u);
    EXPECT_EQ(m.mem_read(0xD1FFFFFE, 1), 0xFEu);  // near the end of BAR0
    EXPECT_EQ(m.mem_read(0xE000FFFC, 4), 0x0200FFFCu);
    EXPECT_EQ(m.mem_read(0xE0010000, 4), 0xFFFFFFFFu);  // past BAR2
    EXPECT_EQ(m.port_in(0xC0E0, 4), 0xA00100E0u);

    // Moving BAR2 moves its decode at once.
    m.pcibios_write(1, 0, 0x18, 4, 0xE8000000);
    EXPECT_EQ(m.mem_read(0xE0000000, 4), 0xFFFFFFFFu);
    EXPECT_EQ(m.mem_read(0xE8000004, 4), 0x02000004u);

    m.mem_write(0xE8000040, 0x1234, 2);
    EXPECT_EQ(c.last_write.bar, 2);
    EXPECT_EQ(c.last_write.off, 0x40u);
    EXPECT_EQ(c.last_write.value, 0x1234u);
    EXPECT_EQ(c.last_write.width, 2);

    // Memory space off: no memory BAR decodes; I/O still does.
    m.pcibios_write(1, 0, 0x04, 2, CMD_IO);
    EXPECT_EQ(m.mem_read(0xD0000010, 4), 0xFFFFFFFFu);
    EXPECT_EQ(m.port_in(0xC0E0, 4), 0xA00100E0u);
    // I/O space off too.
    m.pcibios_write(1, 0, 0x04, 2, 0);
    EXPECT_EQ(m.port_in(0xC0E0, 4), 0xFFFFFFFFu);
}

TEST(MemoryMap, RomBarNeedsEnableMemorySpaceAndTheCardsConsent)
{
    struct Case {
        const char* what;
        uint16_t command;
        uint32_t rom_bar;
        bool card_ok;
        uint32_t expect;  // read at 0xD0040000 (inside BAR0 as well)
    };
    const Case cases[] = {
        {"enabled ROM wins over BAR0", CMD_MEMORY, 0xD0040001, true, 0x06000000},
        {"enable bit clear: BAR0 shows", CMD_MEMORY, 0xD0040000, true, 0x00040000},
        {"card refuses the base: BAR0 shows", CMD_MEMORY, 0xD0040001, false, 0x00040000},
        {"memory space off: nothing", CMD_IO, 0xD0040001, true, 0xFFFFFFFF},
    };
    for (const auto& c : cases) {
        Machine m;
        CardSpec s = card_spec(1, 0, 0x4E44, {{0x10, 0xD0000000}, {0x30, c.rom_bar}});
        s.command = c.command;
        ProbeCard& card = add_probe(m, s);
        card.rom_ok = c.card_ok;
        EXPECT_EQ(m.mem_read(0xD0040000, 4), c.expect) << c.what;
    }

    // A ROM inside BAR0 answers even right after BAR0 answered elsewhere,
    // and BAR0 again once the card refuses the ROM.
    {
        Machine m;
        ProbeCard& card = add_probe(m, card_spec(1, 0, 0x4E44, {{0x10, 0xD0000000}, {0x30, 0xD0040001}}));
        EXPECT_EQ(m.mem_read(0xD0000100, 4), 0x00000100u);
        EXPECT_EQ(m.mem_read(0xD0040100, 4), 0x06000100u);
        EXPECT_EQ(m.mem_read(0xD0000104, 4), 0x00000104u);
        card.rom_ok = false;
        EXPECT_EQ(m.mem_read(0xD0040100, 4), 0x00040100u);
        card.rom_ok = true;
        EXPECT_EQ(m.mem_read(0xD0040100, 4), 0x06000100u);
    }

    // Outside BAR0: the ROM decodes alone, and stops when disabled.
    Machine m;
    add_probe(m, card_spec(1, 0, 0x4E44, {{0x10, 0xD0000000}, {0x30, 0xE0020001}}));
    EXPECT_EQ(m.mem_read(0xE003FFFF, 1), 0xFFu);
    EXPECT_EQ(m.mem_read(0xE0020004, 4), 0x06000004u);
    m.pcibios_write(1, 0, 0x30, 4, 0xE0020000);
    EXPECT_EQ(m.mem_read(0xE0020004, 4), 0xFFFFFFFFu);
}

TEST(MemoryMap, MappingRefusedOnlyOverACardWithMapFails)
{
    Machine m;
    CardSpec bad = card_spec(1, 0, 0x4E44, {{0x10, 0xD0000000}, {0x30, 0xE0020000}});
    bad.faults.map_fails = true;
    add_probe(m, bad);
    add_probe(m, card_spec(2, 0, 0x4E44, {{0x10, 0xC0000000}}));
    EXPECT_TRUE(m.mapping_refused(0xD0000000, 0x20000));
    EXPECT_TRUE(m.mapping_refused(0xCFFFF000, 0x2000));   // overlaps the start
    EXPECT_TRUE(m.mapping_refused(0xE0020000, 0x20000));  // ROM BAR, even disabled
    EXPECT_FALSE(m.mapping_refused(0xC0000000, 0x20000));
    EXPECT_FALSE(m.mapping_refused(0xD2000000, 0x1000));  // just past BAR0
    EXPECT_TRUE(m.mapping_refused(0xFFFFF000, 0x2000));   // wraps the address space
    EXPECT_TRUE(m.mapping_refused(0x1000, 0));
}

TEST(SlotPlan, FixedBySlotAlignedAndDistinctForNeighbours)
{
    BarLayout l = ProbeCard::layout();
    auto a = PciCard::planned_bars(1, 0, l);
    EXPECT_EQ(a, PciCard::planned_bars(1, 0, l));
    for (int i : {0, 2, ROM_BAR})
        EXPECT_EQ(a[i] % l.size[i], 0u) << i;
    EXPECT_EQ(a[1] & 1u, 1u);
    auto b = PciCard::planned_bars(2, 0, l);
    for (int i : {0, 1, 2, ROM_BAR})
        EXPECT_NE(a[i], b[i]) << i;
    // A generic card without bars gets the plan.
    Machine m;
    Card& c = m.add_card(std::make_unique<PciCard>(card_spec(1, 0, 0x4E44), m));
    EXPECT_EQ(c.config().bar(0), PciCard::planned_bars(1, 0, PciCard::generic_layout())[0]);
    EXPECT_EQ(m.mem_read(c.config().bar(0) + 0x100, 4), 0u);  // nothing behind it reads 0
}

} // namespace

namespace {

TEST(SlotPlan, GivenBarsWinTheRestComeFromThePlan)
{
    Machine m;
    ProbeCard& c = add_probe(m, card_spec(1, 0, 0x4E44, {{0x18, 0xE0000000}}));
    auto plan = PciCard::planned_bars(1, 0, ProbeCard::layout());
    EXPECT_EQ(c.config().bar(2), 0xE0000000u);
    EXPECT_EQ(c.config().bar(0), plan[0]);
    EXPECT_EQ(c.config().bar(1), plan[1]);
    EXPECT_EQ(c.config().bar(ROM_BAR), plan[ROM_BAR]);
}

} // namespace

namespace {

// Windows move only where two cards in bus order would share one, and only
// for the kinds of BAR the later card places by the plan.
TEST(SlotPlan, MachinePlanMovesOnlyTheLaterOfTwoCardsSharingAWindow)
{
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> slots;          // bus, device in file order
        std::vector<std::array<int, 3>> windows;       // plan_window after plan_machine
    } cases[] = {
        {"Apart", {{1, 0}, {2, 0}, {0, 5}}, {{-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1}}},
        // 01:00 and 08:00 share the large window 32 % 7 == 256 % 7 == 4.
        {"LargeShared", {{8, 0}, {1, 0}}, {{5, -1, -1}, {-1, -1, -1}}},
        // 00:05 and 1f:00 (slots 5 and 992) share the large window 5 only.
        {"LargeSharedOnly", {{0, 5}, {0x1f, 0}}, {{-1, -1, -1}, {6, -1, -1}}},
        // 00:00, 00:07 and 00:0e share the large window 0: the second and
        // third in bus order move on.
        {"ThreeInOne", {{0, 0x0e}, {0, 7}, {0, 0}}, {{2, -1, -1}, {1, -1, -1}, {-1, -1, -1}}},
        // 00:00 and 04:00 (slots 0 and 128) share the I/O window 0 only.
        {"IoShared", {{0, 0}, {4, 0}}, {{-1, -1, -1}, {-1, -1, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<CardSpec> cards;
        for (auto [bus, dev] : c.slots) {
            CardSpec s = card_spec(static_cast<uint8_t>(bus), static_cast<uint8_t>(dev), 0x4E44);
            s.ati = AtiSpec{};  // the ATI layout: large, small and I/O BARs
            cards.push_back(s);
        }
        plan_machine(cards);
        for (size_t i = 0; i < cards.size(); ++i)
            EXPECT_EQ(cards[i].plan_window, c.windows[i]) << "card " << i;
    }
}

// A BAR the file gives claims no window: the card keeps to its slot's.
TEST(SlotPlan, GivenBarsTakeNoWindowOfThePlan)
{
    std::vector<CardSpec> cards = {card_spec(0, 0, 1), card_spec(0, 7, 1, {{0x10, 0xC0000000}})};
    plan_machine(cards);
    EXPECT_EQ(cards[1].plan_window, (std::array<int, 3>{-1, -1, -1}));
    cards = {card_spec(0, 0, 1), card_spec(0, 7, 1)};
    plan_machine(cards);
    EXPECT_EQ(cards[1].plan_window, (std::array<int, 3>{1, -1, -1}));
    EXPECT_EQ(PciCard::planned_bars(0, 7, PciCard::generic_layout(), cards[1].plan_window)[0], 0x90000000u);
}

} // namespace
