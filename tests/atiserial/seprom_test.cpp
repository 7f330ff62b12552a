// The ATI serial-EEPROM interface against the SPI part models, in process:
// command words and instruction bytes in, part operations and answers out.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/sim/ati/seprom.h"
#include "platform/sim/flash/part.h"

namespace {

using namespace sim;

// Drives the serial-EEPROM interface the way a driver would, by writing control words and an
// instruction byte and then reading or writing ROM offsets, with a simulated clock supplying the
// passage of time. The bench holds clock, faults, part and interface together, and its helpers
// wrap the register sequences that the tests combine. A test checks the part pointer first, issues
// operations, lets the part finish, then compares what reads return or what the part holds. Member
// order matters: destruction runs in reverse, so the interface goes before the part and clock it
// was built on.
struct SepromBench {
    Clock clock;
    CardFaults card;
    std::unique_ptr<FlashPart> owner;
    SpiFlash* part = nullptr;
    std::unique_ptr<SepromInterface> sep;

    explicit SepromBench(const char* name, bool is_protected = false, PartFaults pf = {},
                   CardFaults cf = {})
        : card(cf)
    {
        std::string err;
        owner = make_part(name, pf, is_protected, clock, &err);
        // The cast gives null for an empty owner or a part that is not SPI, and the interface is
        // then not built. Tests therefore assert on `part` before using any helper, since the
        // helpers dereference `sep` unchecked.
        part = dynamic_cast<SpiFlash*>(owner.get());
        if (part)
            sep = std::make_unique<SepromInterface>(*part, clock, card);
    }

    void instr(uint8_t b) { sep->write_cntl2(static_cast<uint32_t>(b) << 16); }
    void word(uint32_t w) { sep->write_cntl1(w); }
    // A one-byte instruction: armed, then started by the write to offset 0.
    void one_byte(uint32_t w, uint8_t b)
    {
        instr(b);
        word(w);
        sep->rom_write(0, 0);
        // The instruction byte stays in its register until replaced, so it is cleared here to keep
        // it out of the next operation.
        instr(0);
    }
    uint8_t own_status()
    {
        // With the instruction byte zero, the read answers in the interface's own layout, where
        // 0x80 means busy. The call overwrites both control registers, so a caller has to set its
        // mode again afterwards.
        instr(0);
        word(0x09000010);
        return sep->rom_read(0);
    }
    uint8_t raw_status()
    {
        instr(0x05);
        word(0x09000010);
        uint8_t s = sep->rom_read(0);
        instr(0);
        return s;
    }
    // Lets the part finish (bounded: a stuck part stays busy).
    void settle()
    {
        // Gives up silently after 100000 steps of 100 US; a test that needs completion must check
        // the result itself.
        for (int i = 0; i < 100000 && (own_status() & 0x80); ++i)
            clock.advance(100 * US);
    }
    void page_write(uint32_t off, const std::vector<uint8_t>& bytes)
    {
        // The length field holds the count less one: 128 bytes give 0x7F, so the word is
        // 0x097F0200. The vector must hold 1 to 256 bytes; an empty one wraps to 0xFFFF0000 and a
        // longer one spills into the top byte.
        word(0x09000000u | ((static_cast<uint32_t>(bytes.size()) - 1) << 16) | 0x0200);
        for (size_t i = 0; i < bytes.size(); ++i)
            sep->rom_write(off + static_cast<uint32_t>(i), bytes[i]);
    }
};

std::vector<uint8_t> pattern(size_t n, uint8_t seed)
{
    // The step of 7 is odd, so 256 consecutive bytes all differ and a shifted or repeated byte
    // shows up; seed 3 starts 3, 10, 17.
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(seed + i * 7);
    return v;
}

TEST(SepromInterface, AnswersOfIdentificationInstructions)
{
    struct Case {
        const char* part;
        uint8_t instr;
        int expect[5];  // -1: not checked
    };
    const Case cases[] = {
        {"AT25F512", 0x15, {0x1F, 0x40, -1, -1, -1}},
        {"AT25F1024", 0x15, {0x1F, 0x60, -1, -1, -1}},
        {"PM25LV512", 0xAB, {0xFF, 0xFF, 0xFF, 0x9D, 0x7B}},
        {"PM25LV010", 0xAB, {0xFF, 0xFF, 0xFF, 0x9D, 0x7C}},
        {"PM25LV020", 0xAB, {0xFF, 0xFF, 0xFF, 0x9D, 0x7D}},
        {"SST25VF512", 0xAB, {0xFF, 0xFF, 0xFF, 0xBF, 0x48}},
        {"M25P05", 0xAB, {0xFF, 0xFF, 0xFF, 0x05, -1}},
        {"M25P05", 0x15, {0xFF, -1, -1, -1, -1}},  // not its instruction: no answer
    };
    for (const Case& c : cases) {
        // The instruction prints in decimal: 0xAB appears as 171.
        SCOPED_TRACE(std::string(c.part) + " instruction " + std::to_string(c.instr));
        SepromBench b(c.part);
        ASSERT_NE(b.part, nullptr);
        b.instr(c.instr);
        b.word(0x09000010);
        for (int k = 0; k < 5; ++k) {
            if (c.expect[k] >= 0) {
                EXPECT_EQ(b.sep->rom_read(k), c.expect[k]) << "offset " << k;
            }
        }
    }
}

TEST(SepromInterface, OwnStatusLayoutAndRawStatus)
{
    SepromBench b("PM25LV512");
    ASSERT_NE(b.part, nullptr);
    EXPECT_EQ(b.own_status(), 0x00);
    b.one_byte(0x09000001, 0);  // own instruction: write enable
    EXPECT_EQ(b.own_status(), 0x10);
    // The same latch shows as 0x10 in the own layout and 0x02 in the part's. The mask also takes
    // in bit 0, so a busy part would fail here.
    EXPECT_EQ(b.raw_status() & 0x03, 0x02);
    b.one_byte(0x09000002, 0);  // own instruction: write disable
    EXPECT_EQ(b.own_status(), 0x00);
    EXPECT_EQ(b.raw_status() & 0x02, 0x00);
}

TEST(SepromInterface, PageWriteSendsItsOwnWriteEnableAndCostsTimeByLength)
{
    SepromBench b("PM25LV512");
    ASSERT_NE(b.part, nullptr);
    std::vector<uint8_t> data = pattern(128, 3);
    ns_t t0 = b.clock.now();
    b.page_write(0x180, data);
    EXPECT_EQ(b.sep->read_cntl1() & 0x1100u, 0x1100u);  // still shifting
    // WREN, then instruction, three address bytes and the page.
    b.clock.advance_to(t0 + (1 + 4 + 128) * SepromInterface::BYTE_TIME);
    EXPECT_EQ(b.sep->read_cntl1() & 0x1100u, 0u);
    // Shifting has ended, but the part may still be programming, which only its status tells.
    b.settle();

    // Polling left the status word in the register, so read mode is selected again.
    b.word(0x09000000);
    for (uint32_t i = 0; i < 128; ++i)
        ASSERT_EQ(b.sep->rom_read(0x180 + i), data[i]) << i;
    // The page covers 0x180 to 0x1FF; the bytes on either side must stay erased.
    EXPECT_EQ(b.sep->rom_read(0x17F), 0xFF);
    EXPECT_EQ(b.sep->rom_read(0x200), 0xFF);
    EXPECT_EQ(b.part->content()[0x180], data[0]);
}

TEST(SepromInterface, PageWriteWithInstructionByteSendsNoWriteEnable)
{
    SepromBench b("PM25LV512");
    ASSERT_NE(b.part, nullptr);
    // The byte stays set through the page write, until the first status poll in `settle` clears
    // it.
    b.instr(0x02);  // the driver names page program itself
    b.page_write(0, pattern(128, 1));
    b.settle();
    EXPECT_EQ(b.part->content()[0], 0xFF);  // no write enable: refused
}

TEST(SepromInterface, BlockProtectedPartRefusesPageWrite)
{
    SepromBench b("M25P05", true);
    ASSERT_NE(b.part, nullptr);
    std::vector<uint8_t> old = pattern(b.part->size(), 9);
    b.part->load(old);
    // Programming can only clear bits, so zeros would alter nearly any old byte if the write were
    // accepted.
    b.page_write(0, std::vector<uint8_t>(128, 0x00));
    b.settle();
    // The last 128 bytes below 0x10000, so both ends of the array are tried.
    b.page_write(0xFF80, std::vector<uint8_t>(128, 0x00));
    b.settle();
    EXPECT_EQ(b.part->content(), old);
}

TEST(SepromInterface, ReadModeByteWriteNeedsAWriteEnableFirst)
{
    SepromBench b("SST25VF512");
    ASSERT_NE(b.part, nullptr);
    b.word(0x09000000);
    b.sep->rom_write(5, 0x12);  // no write enable of its own
    b.settle();
    b.word(0x09000000);
    EXPECT_EQ(b.sep->rom_read(5), 0xFF);

    b.one_byte(0x09000001, 0x06);
    b.instr(0x05);  // a stale instruction byte does not change read mode
    b.word(0x09000000);
    b.sep->rom_write(5, 0x12);
    b.instr(0);
    b.settle();
    b.word(0x09000000);
    EXPECT_EQ(b.sep->rom_read(5), 0x12);
}

TEST(SepromInterface, StatusWriteClearsBlockProtection)
{
    SepromBench b("SST25VF512", true);
    ASSERT_NE(b.part, nullptr);
    EXPECT_NE(b.raw_status() & 0x0C, 0);
    // This has to come before the status write, which sends no enable of its own here.
    b.one_byte(0x09000001, 0x50);  // enable status write
    b.instr(0x01);
    b.word(0x09000008);
    b.sep->rom_write(0, 0x00);  // the new status
    b.instr(0);
    b.settle();
    EXPECT_EQ(b.raw_status() & 0x0C, 0);
}

TEST(SepromInterface, StuckInterfaceStaysBusyAndSendsNothing)
{
    CardFaults cf;
    cf.interface_stuck = true;
    SepromBench b("PM25LV512", false, {}, cf);
    ASSERT_NE(b.part, nullptr);
    std::vector<uint8_t> old = pattern(b.part->size(), 5);
    b.part->load(old);
    // Enables writing first, so that the erase below would take effect on a working interface.
    b.one_byte(0x09000001, 0);
    b.one_byte(0x09000001, 0xC7);  // chip erase
    b.page_write(0, std::vector<uint8_t>(128, 0));
    b.clock.advance(10 * SEC);
    EXPECT_EQ(b.sep->read_cntl1() & 0x1100u, 0x1100u);
    // All bits set includes busy, so `settle` would run to its limit here; the test advances the
    // clock directly instead.
    EXPECT_EQ(b.own_status(), 0xFF);
    EXPECT_EQ(b.part->content(), old);
    b.word(0x09000000);
    EXPECT_EQ(b.sep->rom_read(3), old[3]);  // the ROM read path still works
}

TEST(SepromInterface, StateDumpShowsRegistersAndFault)
{
    CardFaults cf;
    cf.interface_stuck = true;
    SepromBench b("M25P05", false, {}, cf);
    ASSERT_NE(b.part, nullptr);
    b.sep->write_cntl2(0x00050000);
    b.word(0x09000001);
    StateLines lines;
    b.sep->dump_state(lines);
    auto value = [&](const std::string& key) {
        for (auto& [k, v] : lines)
            if (k == key)
                return v;
        // An absent key yields a readable mismatch in the comparisons below.
        return std::string("missing");
    };
    EXPECT_EQ(value("seprom_cntl1"), "0x09000001");
    EXPECT_EQ(value("seprom_cntl2"), "0x00050000");
    EXPECT_EQ(value("seprom_stuck"), "true");
}

} // namespace
