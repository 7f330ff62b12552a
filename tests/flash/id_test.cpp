// Catalogue lookups and every part's identification answers.
#include "flash_helpers.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>

#include "tests/support/tree.h"

using namespace flashtest;
using sim::Clock;

TEST(Catalogue, RowsAreConsistentAndFindable)
{
    std::set<std::string> names;
    for (const sim::PartInfo& p : sim::all_parts()) {
        SCOPED_TRACE(p.name);
        EXPECT_TRUE(names.insert(p.name).second) << "duplicate name";
        // Comparing addresses shows that the lookup returns the catalogue row itself and not a
        // copy or another row of the same name.
        EXPECT_EQ(sim::find_part(p.name), &p);
        // A power of two has a single bit set, so clearing the lowest set bit leaves 0: 0x10000 &
        // 0xFFFF is 0.
        EXPECT_EQ(p.size & (p.size - 1), 0u) << "size not a power of two";
        // This has to stop the test, because the next check divides by the page size.
        ASSERT_GT(p.page_size, 0u);
        EXPECT_EQ(p.size % p.page_size, 0u);
        EXPECT_NE(p.ids[0].op, 0) << "no ID command";
        EXPECT_NE(p.erases[0].op, 0) << "no erase command";
        // Both busy-time sets, each with its source; a maximum below the
        // typical figure would make "worst" the faster choice.
        EXPECT_NE(std::string(p.typical_source), "");
        EXPECT_NE(std::string(p.worst_source), "");
        EXPECT_GT(p.program.typical_us, 0u);
        EXPECT_GE(p.program.worst_us, p.program.typical_us);
        for (const sim::EraseCommand& e : p.erases) {
            // An op of 0 marks an unused erase slot, which has no times to check. The first slot
            // was required to be in use above.
            if (e.op == 0)
                continue;
            EXPECT_GT(e.time.typical_us, 0u) << "erase " << int(e.op);
            EXPECT_GE(e.time.worst_us, e.time.typical_us) << "erase " << int(e.op);
        }
    }
    // The lookup needs the full name in its exact case: neither a name one character short nor a
    // lower-case one may match.
    EXPECT_EQ(sim::find_part("SST39VF51"), nullptr);
    EXPECT_EQ(sim::find_part("sst39vf512"), nullptr);
}

namespace {

// "20 us", "1.4 ms", "15 s": a busy time as the manual writes it.
std::string manual_time(uint32_t us)
{
    char b[32];
    // Takes the largest unit that does not exceed the value: 999 stays in us, 1000 becomes 1 ms.
    const uint32_t unit = us >= 1'000'000 ? 1'000'000 : us >= 1000 ? 1000 : 1;
    const char* name = unit == 1'000'000 ? "s" : unit == 1000 ? "ms" : "us";
    // A remainder gives one decimal, cut and not rounded: 1400 gives 400 * 10 / 1000 = 4, so "1.4
    // ms", and 1450 gives the same text. The product stays below 10,000,000 and fits 32 bits.
    if (us % unit)
        std::snprintf(b, sizeof b, "%u.%u %s", unsigned(us / unit), unsigned(us % unit * 10 / unit), name);
    else
        std::snprintf(b, sizeof b, "%u %s", unsigned(us / unit), name);
    return b;
}

} // namespace

// quorvel-sim(1)'s parts table gives every row's typical and maximum
// program and chip-erase times with both sources, as the catalogue holds them.
TEST(Catalogue, TheManualsPartsTableIsTheCatalogue)
{
    std::ifstream in(source_dir() + "/doc/quorvel-sim.1");
    const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A manual that cannot be opened leaves the page empty and stops the test here, instead of
    // reporting every part as lacking.
    ASSERT_NE(page.find(".SH PARTS\n"), std::string::npos);
    for (const sim::PartInfo& p : sim::all_parts()) {
        SCOPED_TRACE(p.name);
        // Points into the row's own erase table, so it stays valid after the loop. If several
        // commands erased the whole chip, the last would be used.
        const sim::EraseCommand* chip = nullptr;
        for (const sim::EraseCommand& e : p.erases)
            if (e.op && sim::is_chip_erase(e))
                chip = &e;
        ASSERT_NE(chip, nullptr) << "no chip erase";
        // The row is searched for as one piece of manual source, so a changed tab, line break or
        // source text fails just like a wrong time. The leading newline ties the name to the start
        // of a line.
        const std::string row = std::string("\n") + p.name + "\t" + manual_time(p.program.typical_us) + "\t" +
                                manual_time(p.program.worst_us) + "\t" + manual_time(chip->time.typical_us) +
                                "\t" + manual_time(chip->time.worst_us) + "\nT{\n\\0\\0typ.: " +
                                p.typical_source + "\n.br\n\\0\\0max.: " + p.worst_source + "\nT}\n";
        EXPECT_NE(page.find(row), std::string::npos) << "the manual lacks:" << row;
    }
}

// Every erase command of every row cuts the part into sectors that follow
// each other from address 0 to the top, each aligned to its own size, and
// every address inside a sector looks up that sector.
TEST(Catalogue, EveryEraseCommandTilesThePart)
{
    for (const sim::PartInfo& p : sim::all_parts()) {
        for (const sim::EraseCommand& e : p.erases) {
            if (e.op == 0)
                continue;
            SCOPED_TRACE(std::string(p.name) + " erase " + std::to_string(e.op));
            const std::vector<sim::Sector> secs = sim::sectors_of(p, e);
            // The address where the next sector must begin. Starting at 0 and moving to each
            // sector's end, it exposes gaps and overlaps, and must finish at the part's size.
            uint32_t next = 0;
            for (const sim::Sector& s : secs) {
                EXPECT_EQ(s.base, next) << "gap or overlap";
                // An empty sector must stop the test, since the alignment check below takes a
                // remainder by the length.
                ASSERT_GT(s.len, 0u);
                EXPECT_EQ(s.len & (s.len - 1), 0u) << "sector size not a power of two";
                EXPECT_EQ(s.base % s.len, 0u) << "sector not aligned to its size";
                // First, middle and last byte: a 4 KB sector at 0x1000 is probed at 0x1000, 0x1800
                // and 0x1FFF, which catches a lookup that is off by one at either edge.
                for (uint32_t a : {s.base, s.base + s.len / 2, s.base + s.len - 1}) {
                    const sim::Sector at = sim::sector_at(p, e, a);
                    EXPECT_EQ(at.base, s.base) << "address " << a;
                    EXPECT_EQ(at.len, s.len) << "address " << a;
                }
                next = s.base + s.len;
            }
            EXPECT_EQ(next, p.size) << "sectors do not reach the top of the part";
            if (sim::is_chip_erase(e)) {
                EXPECT_EQ(secs.size(), 1u);
            }
        }
    }
}

TEST(Catalogue, MakePartRefusesUnknownNamesAndImpossibleFaults)
{
    Clock clock;
    struct Case {
        const char* part;
        sim::PartFaults faults;
        const char* says;
    };
    sim::PartFaults outside;
    // The part holds 64 KB, with addresses 0 to 0xFFFF, so this is the first address outside it.
    outside.weak_bits = {0x10000};
    sim::PartFaults leaves_outside;
    // Likewise the first address past the end of a 128 KB part.
    leaves_outside.erase_leaves = {0x20000};
    sim::PartFaults late;
    late.id90_late_bit = true;
    sim::PartFaults wren;
    wren.ignore_write_enable = true;
    sim::PartFaults plain;
    plain.accepts_plain_writes = true;
    // One unknown name, two addresses beyond the part, and three faults that do not apply to the
    // kind of part named. Each message must name what was refused.
    const Case cases[] = {
        {"NOPART", {}, "unknown part \"NOPART\""},
        {"SST39VF512", outside, "weak_bits address 0x10000"},
        {"SST39VF010", leaves_outside, "erase_leaves address 0x20000"},
        {"SST39VF512", late, "id90_late_bit"},
        {"AT29C512", wren, "ignore_write_enable"},
        {"AT49F010", plain, "accepts_plain_writes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.part);
        std::string err;
        EXPECT_EQ(sim::make_part(c.part, c.faults, false, clock, &err), nullptr);
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
    }
    std::string err;
    // The same part without faults is accepted, so the refusals above came from the faults and not
    // from the name.
    EXPECT_NE(sim::make_part("SST39VF512", {}, false, clock, &err), nullptr) << err;
}

// Parallel: software ID (AA/55/90), codes at 0 and 1, exit by AA/55/F0 or F0.
TEST(ParallelId, EveryPartAnswersItsCodes)
{
    struct Case {
        const char* part;
        uint8_t mfr, dev;
    };
    const Case cases[] = {
        {"SST29EE512", 0xBF, 0x5D}, {"SST29LE512", 0xBF, 0x3D}, {"SST29EE010", 0xBF, 0x07},
        {"SST29LE010", 0xBF, 0x08}, {"AT29C512", 0x1F, 0x5D},   {"AT29LV512", 0x1F, 0x3D},
        {"W29C011A", 0xDA, 0xC1},   {"SST39VF512", 0xBF, 0xD4}, {"SST39VF010", 0xBF, 0xD5},
        {"SST39SF010", 0xBF, 0xB5}, {"AT49F512", 0x1F, 0x03},   {"AT49F001", 0x1F, 0x05},
        {"AT49F001T", 0x1F, 0x04},  {"AT49F010", 0x1F, 0x17},   {"AM29LV010", 0x01, 0x6E},
        {"AM29LV001BT", 0x01, 0xED}, {"AM29LV001BB", 0x01, 0x6D}, {"W39L010", 0xDA, 0x31},
        {"PM39LV010", 0x9D, 0x1C},  {"PM39LV512", 0x9D, 0x1B},  {"A290011", 0x37, 0xA1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.part);
        // Write protection must not affect identification, so each part answers the same codes
        // with it on and off.
        for (bool is_protected : {false, true}) {
            Clock clock;
            auto p = make<sim::ParallelFlash>(c.part, clock, is_protected);
            ASSERT_TRUE(p);
            // 0x55 and 0xAA match none of the codes in the table at their address, so a read at 0
            // or 1 tells ID mode from array mode.
            Bytes img(p->size(), 0x00);
            img[0] = 0x55;
            img[1] = 0xAA;
            p->load(img);

            unlock(*p, 0x90);
            EXPECT_EQ(p->read(0), c.mfr);
            EXPECT_EQ(p->read(1), c.dev);
            unlock(*p, 0xF0);
            EXPECT_EQ(p->read(0), 0x55);
            EXPECT_EQ(p->read(1), 0xAA);

            unlock(*p, 0x90);
            EXPECT_EQ(p->read(1), c.dev);
            // A single 0xF0 at an arbitrary address leaves ID mode without the unlock writes, and
            // must not be stored there.
            p->write(0x1234, 0xF0);  // plain reset
            EXPECT_EQ(p->read(1), 0xAA);
            EXPECT_EQ(p->guest_errors(), 0u);
            // The unlock writes hit 0x5555 and 0x2AAA, which must still hold 0x00 even on an
            // unprotected part.
            EXPECT_EQ(p->content(), img);  // the command cycles wrote nothing
        }
    }
}

// SPI: the answer as the interface sees it, byte by byte after the
// instruction; address and dummy bytes are not driven (0xFF).
TEST(SpiId, EveryPartAnswersItsIdCommands)
{
    struct Case {
        const char* part;
        Bytes cmd;
        Bytes answer;  // what follows the command bytes
    };
    // Answers longer than the code show how it goes on: M25P05 repeats its single byte, while
    // SST25VF512 alternates 0xBF and 0x48. With 0x90, address 1 starts at the second code.
    const Case cases[] = {
        {"M25P05", {0xAB, 0, 0, 0}, {0x05, 0x05, 0x05}},
        {"M25P10", {0xAB, 0, 0, 0}, {0x10, 0x10}},
        {"AT25F512", {0x15}, {0x1F, 0x40, 0x1F}},
        {"AT25F1024", {0x15}, {0x1F, 0x60}},
        {"PM25LV512", {0xAB, 0, 0, 0}, {0x9D, 0x7B, 0x9D}},
        {"PM25LV010", {0xAB, 0, 0, 0}, {0x9D, 0x7C}},
        {"PM25LV020", {0xAB, 0, 0, 0}, {0x9D, 0x7D}},
        {"SST25VF512", {0xAB, 0, 0, 0}, {0xBF, 0x48, 0xBF}},
        {"SST25VF512", {0x90, 0, 0, 0}, {0xBF, 0x48}},
        {"SST25VF512", {0x90, 0, 0, 1}, {0x48, 0xBF}},
        {"SST45LF010", {0xAB, 0, 0, 0}, {0xBF, 0x42}},
        {"ICE25P05", {0xAB, 0, 0, 0}, {0x5E, 0x01}},
        // Instructions a part does not know are not answered.
        {"M25P05", {0x15}, {0xFF, 0xFF}},
        {"AT25F512", {0xAB, 0, 0, 0}, {0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.part) + " op " + std::to_string(c.cmd[0]));
        Clock clock;
        auto p = make<sim::SpiFlash>(c.part, clock);
        ASSERT_TRUE(p);
        Bytes got;
        // The part stays selected from the first command byte to the last answer byte, as
        // deselecting ends the instruction. The helper spi_xfer takes an initializer list, which
        // the table's Bytes cannot supply, so the transfer is written out.
        p->select(true);
        for (uint8_t b : c.cmd)
            got.push_back(p->transfer(b));
        for (size_t i = 0; i < c.answer.size(); ++i)
            got.push_back(p->transfer(0));
        p->select(false);
        // One 0xFF for each command byte, then the answer: M25P10 must give four 0xFF bytes
        // followed by 0x10, 0x10.
        Bytes expect(c.cmd.size(), 0xFF);
        expect.insert(expect.end(), c.answer.begin(), c.answer.end());
        EXPECT_EQ(got, expect);
    }
}
