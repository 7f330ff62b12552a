// Parts as the silicon is: datasheet timing, boot-block lockout, sector
// maps and their erase commands, unlock decoding and silicon IDs.
#include "flash_helpers.h"

#include "platform/sim/flash/parallel.h"

using namespace flashtest;
using sim::Clock;
using sim::ns_t;
using sim::Timing;

namespace {

// Builds the named part with the given options and faults and hands it back as its concrete type
// T. An unknown name or a refused fault records a test failure with the message from make_part.
// That case and a part of another type both give a null pointer, so callers assert on the result
// before they use it.
template <class T>
std::unique_ptr<T> make_with(const std::string& name, Clock& clock, sim::PartOptions o,
                             const sim::PartFaults& f = {})
{
    std::string err;
    std::unique_ptr<sim::FlashPart> p = sim::make_part(name, f, o, clock, &err);
    EXPECT_NE(p, nullptr) << name << ": " << err;
    T* t = dynamic_cast<T*>(p.get());
    if (!t)
        return nullptr;
    // The base pointer gives up ownership only once the cast has succeeded. On the early return
    // above it still owns the part and frees it.
    p.release();
    return std::unique_ptr<T>(t);
}

// How long the part stays busy after `start` (in microseconds, bounded).
uint64_t busy_us(sim::FlashPart& p, Clock& clock)
{
    uint64_t us = 0;
    // The limit is 20 s of virtual time, twice the longest figure expected here (10 s for the
    // AT49F010 erase). A part that never finishes therefore yields 20,000,000 and fails a
    // comparison instead of hanging the test.
    while (p.busy() && us < 20'000'000) {
        clock.advance(sim::US);
        ++us;
    }
    return us;
}

// The same six writes as six_cycle with address 0x5555 and last byte 0x10.
void chip_erase(sim::ParallelFlash& p)
{
    unlock(p, 0x80);
    p.write(0x5555, 0xAA);
    p.write(0x2AAA, 0x55);
    p.write(0x5555, 0x10);
}

// Only the last write varies. Sector erases put an address inside the sector there, while
// whole-part commands such as the 0x40 lockout and the 0x60 ID entry use 0x5555.
void six_cycle(sim::ParallelFlash& p, uint32_t addr, uint8_t last)
{
    unlock(p, 0x80);
    p.write(0x5555, 0xAA);
    p.write(0x2AAA, 0x55);
    p.write(addr, last);
}

} // namespace

// A part given no timing takes the typical figures.
TEST(Timing, EachChoiceTakesItsFigureTypicalByDefault)
{
    struct Case {
        const char* part;
        bool erase;  // chip erase, else one program
        uint64_t typical_us, worst_us;
    };
    const Case cases[] = {
        {"SST39VF512", false, 14, 20},
        {"SST39SF010", true, 70'000, 100'000},
        {"AT49F010", false, 30, 50},
        {"AT49F010", true, 3'000'000, 10'000'000},  // no typical erase figure: the catalogue's
        {"SST29EE010", false, 5'000, 10'000},
        {"M25P10", false, 1'400, 5'000},
        // No maximum given: the typical. Its page figure (9.6 ms) is 75 us
        // a byte, and the program below takes two bytes.
        {"AT25F512", false, 150, 150},
        {"SST45LF010", true, 70'000, 70'000},
        {"AM29LV010", false, 14, 14},  // no figures at all
        {"SST25VF512", true, 70'000, 100'000},
    };
    for (const Case& c : cases) {
        struct Choice {
            const char* name;
            sim::PartOptions options;
            uint64_t want;
        };
        // "none" passes default options and must give the same figure as an explicit typical,
        // which pins the default down.
        const Choice choices[] = {{"none", {}, c.typical_us},
                                  {"typical", {.timing = Timing::typical}, c.typical_us},
                                  {"worst", {.timing = Timing::worst}, c.worst_us}};
        for (const Choice& ch : choices) {
            SCOPED_TRACE(std::string(c.part) + (c.erase ? " erase " : " program ") + ch.name);
            // Clock and part are new for each choice, so no busy time carries over from the one
            // before.
            Clock clock;
            const sim::PartInfo* info = sim::find_part(c.part);
            ASSERT_NE(info, nullptr);
            std::unique_ptr<sim::FlashPart> part;
            if (sim::is_spi(info->kind)) {
                auto p = make_with<sim::SpiFlash>(c.part, clock, ch.options);
                ASSERT_NE(p, nullptr);
                spi_xfer(*p, {0x06});
                // A program sends the opcode, three address bytes and two data bytes. For AT25F512
                // that makes 2 x 75 = 150 us, while M25P10 takes its full 1,400 us page figure. An
                // erase with a confirm byte needs the longer form; the others are a bare opcode.
                if (!c.erase)
                    spi_xfer(*p, {info->spi.program_op, 0, 0, 0, 0x00, 0x00});
                else if (info->spi.erase_confirm)
                    spi_xfer(*p, {0x60, 0, 0, 0, info->spi.erase_confirm});
                else
                    spi_xfer(*p, {info->erases[0].op});
                // Moved to the base pointer, so that one busy measurement below serves both kinds
                // of part.
                part = std::move(p);
            } else {
                auto p = make_with<sim::ParallelFlash>(c.part, clock, ch.options);
                ASSERT_NE(p, nullptr);
                if (c.erase) {
                    chip_erase(*p);
                } else if (info->kind == sim::PartKind::parallel_page_write) {
                    // One unlock covers the whole page on these parts; the byte-wise parts below
                    // take one unlock for a single byte.
                    unlock(*p, 0xA0);
                    for (uint32_t i = 0; i < info->page_size; ++i)
                        p->write(i, 0x00);
                } else {
                    unlock(*p, 0xA0);
                    p->write(0, 0x00);
                }
                part = std::move(p);
            }
            // The comparison is exact: a part ready one microsecond early or late fails.
            EXPECT_EQ(busy_us(*part, clock), ch.want);
        }
    }
}

TEST(BootBlock, ALockedBootBlockKeepsItsBytesThroughProgramAndErase)
{
    struct Case {
        const char* part;
        uint32_t inside, outside;  // an address in a boot block, one outside
    };
    // Most pairs sit on either side of the boundary. AT49F001T, for example, has its boot block
    // from 0x1C000 up, so 0x1BFFF is the last byte that may still change.
    const Case cases[] = {
        {"AT49F512", 0x1FFF, 0x2000},
        {"AT49F010", 0x0000, 0x2000},
        {"AT49F001", 0x3FFF, 0x4000},
        {"AT49F001T", 0x1C000, 0x1BFFF},
        {"W39L010", 0x1E000, 0x1DFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.part);
        Clock clock;
        sim::PartFaults f;
        f.boot_block_locked = true;
        auto p = make_with<sim::ParallelFlash>(c.part, clock, {}, f);
        ASSERT_NE(p, nullptr);
        // 0x5A is neither the erased 0xFF nor the programmed 0x00, so a kept byte can be told from
        // both.
        p->load(Bytes(p->size(), 0x5A));
        chip_erase(*p);
        busy_us(*p, clock);
        EXPECT_EQ(p->content()[c.inside], 0x5A) << "the boot block went through the erase";
        EXPECT_EQ(p->content()[c.outside], 0xFF);
        unlock(*p, 0xA0);
        p->write(c.inside, 0x00);
        // A refused program never starts, so the next unlock can follow without a wait.
        EXPECT_FALSE(p->busy());
        unlock(*p, 0xA0);
        p->write(c.outside, 0x00);
        busy_us(*p, clock);
        EXPECT_EQ(p->content()[c.inside], 0x5A) << "a program went into the locked boot block";
        EXPECT_EQ(p->content()[c.outside], 0x00);
        // Only the program into the boot block counts as refused. The chip erase skipped the block
        // but still ran on the rest, and adds nothing to the count.
        EXPECT_EQ(state_value(*p, "refused_writes"), "1");
        EXPECT_EQ(state_value(*p, "boot_block_locked"), "true");
    }
}

TEST(BootBlock, TheLockoutSequenceLocksAndOnlyPartsWithABootBlockTakeTheFault)
{
    Clock clock;
    auto p = make_with<sim::ParallelFlash>("AT49F010", clock, {});
    ASSERT_NE(p, nullptr);
    p->load(Bytes(p->size(), 0x5A));
    // The part starts without the fault, so the lock that the erase below meets comes from this
    // command alone.
    six_cycle(*p, 0x5555, 0x40);
    chip_erase(*p);
    busy_us(*p, clock);
    // The two slices cover the whole part: 0x2000 + 0x1E000 = 0x20000 bytes.
    EXPECT_EQ(slice(*p, 0, 0x2000), Bytes(0x2000, 0x5A));
    EXPECT_EQ(slice(*p, 0x2000, 0x1E000), Bytes(0x1E000, 0xFF));

    // SST39VF512 has no boot block, so make_part returns null and names the fault in its message.
    sim::PartFaults f;
    f.boot_block_locked = true;
    std::string err;
    EXPECT_EQ(sim::make_part("SST39VF512", f, false, clock, &err), nullptr);
    EXPECT_NE(err.find("boot_block_locked"), std::string::npos) << err;
}

// Sector erases as the silicon's maps and commands have them: the command,
// an address, and the range that must come out erased (nothing around it).
TEST(SectorMaps, EachEraseClearsTheSectorTheMapGives)
{
    struct Case {
        const char* part;
        uint8_t op;
        uint32_t addr, base, len;
    };
    // Sector sizes can differ within a part and between commands. On PM39LV010 the address 0x12345
    // selects the 64K block at 0x10000 with 0x50, but the 4K sector at 0x12000 with 0x30.
    const Case cases[] = {
        {"AM29LV001BT", 0x30, 0x1C123, 0x1C000, 0x1000},
        {"AM29LV001BT", 0x30, 0x1E000, 0x1E000, 0x2000},
        {"AM29LV001BT", 0x30, 0x04000, 0x04000, 0x4000},
        {"AM29LV001BB", 0x30, 0x01FFF, 0x00000, 0x2000},
        {"AM29LV001BB", 0x30, 0x03000, 0x03000, 0x1000},
        {"AM29LV001BB", 0x30, 0x1FFFF, 0x1C000, 0x4000},
        {"A290011", 0x30, 0x02800, 0x02000, 0x1000},
        {"A290011", 0x30, 0x05000, 0x04000, 0x4000},
        {"A290011", 0x30, 0x09000, 0x08000, 0x8000},
        {"W39L010", 0x50, 0x05123, 0x05000, 0x1000},
        {"PM39LV010", 0x50, 0x12345, 0x10000, 0x10000},
        {"PM39LV010", 0x30, 0x12345, 0x12000, 0x1000},
        {"PM25LV010", 0xD8, 0x12345, 0x10000, 0x8000},
        {"PM25LV020", 0xD8, 0x12345, 0x10000, 0x10000},
        {"PM25LV512", 0xD7, 0x02345, 0x02000, 0x1000},
        {"SST25VF512", 0x52, 0x09345, 0x08000, 0x8000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.part) + " at " + std::to_string(c.addr));
        Clock clock;
        std::unique_ptr<sim::FlashPart> part;
        if (sim::is_spi(sim::find_part(c.part)->kind)) {
            auto p = make_with<sim::SpiFlash>(c.part, clock, {});
            ASSERT_NE(p, nullptr);
            p->load(Bytes(p->size(), 0x00));
            spi_xfer(*p, {0x06});
            spi_xfer(*p, {c.op, uint8_t(c.addr >> 16), uint8_t(c.addr >> 8), uint8_t(c.addr)});
            part = std::move(p);
        } else {
            auto p = make_with<sim::ParallelFlash>(c.part, clock, {});
            ASSERT_NE(p, nullptr);
            p->load(Bytes(p->size(), 0x00));
            // The sector address goes with the command byte in the sixth write.
            six_cycle(*p, c.addr, c.op);
            part = std::move(p);
        }
        EXPECT_TRUE(part->busy());
        busy_us(*part, clock);
        const Bytes& m = part->content();
        EXPECT_EQ(slice(*part, c.base, c.len), Bytes(c.len, 0xFF));
        // The bytes next to the sector must keep their 0x00. A sector at either end of the part
        // has no neighbour on that side: 0x1C000 + 0x4000 is already the size of AM29LV001BB.
        if (c.base > 0) {
            EXPECT_EQ(m[c.base - 1], 0x00);
        }
        if (c.base + c.len < part->size()) {
            EXPECT_EQ(m[c.base + c.len], 0x00);
        }
    }
}

// AMD, PMC and AMIC parts look at A10-A0 of the unlock addresses only.
TEST(UnlockAddresses, ShortAddressesUnlockOnlyPartsThatDecodeA10ToA0)
{
    struct Case {
        const char* part;
        bool takes_555;
    };
    const Case cases[] = {
        {"AM29LV010", true}, {"AM29LV001BB", true}, {"PM39LV010", true}, {"A290011", true},
        {"SST39VF010", false}, {"AT49F010", false}, {"W39L010", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.part);
        Clock clock;
        auto p = make_with<sim::ParallelFlash>(c.part, clock, {});
        ASSERT_NE(p, nullptr);
        p->load(Bytes(p->size(), 0x33));
        // With only A10-A0 decoded, 0x5555 & 0x7FF = 0x555 and 0x2AAA & 0x7FF = 0x2AA, so short
        // and long addresses look alike. A part that compares more address bits sees no unlock
        // here.
        p->write(0x555, 0xAA);
        p->write(0x2AA, 0x55);
        p->write(0x555, 0x90);
        const sim::PartInfo& info = p->info();
        if (c.takes_555) {
            EXPECT_EQ(p->read(0), info.manufacturer);
            EXPECT_EQ(p->read(1), info.device);
            EXPECT_EQ(p->guest_errors(), 0u);
        } else {
            // The part stays in read mode and returns the loaded byte, and the stray writes count
            // as guest errors.
            EXPECT_EQ(p->read(0), 0x33);
            EXPECT_GT(p->guest_errors(), 0u);
        }
    }
}

TEST(SiliconIds, PartsAnswerAsTheSiliconDoesOnlyWhenAsked)
{
    Clock clock;
    for (bool silicon : {false, true}) {
        SCOPED_TRACE(silicon ? "silicon" : "tables");
        auto at = make_with<sim::SpiFlash>("AT25F512", clock, {.silicon_ids = silicon});
        ASSERT_NE(at, nullptr);
        // The first 0xFF is what came in while the opcode went out; the two ID bytes follow it.
        EXPECT_EQ(spi_xfer(*at, {0x15}, 2), (Bytes{0xFF, 0x1F, uint8_t(silicon ? 0x60 : 0x40)}));

        auto sst = make_with<sim::SpiFlash>("SST45LF010", clock, {.silicon_ids = silicon});
        ASSERT_NE(sst, nullptr);
        const Bytes ab = spi_xfer(*sst, {0xAB, 0, 0, 0}, 2);
        const Bytes n90 = spi_xfer(*sst, {0x90, 0, 0, 0}, 2);
        const Bytes answer = {0xBF, 0x42}, none = {0xFF, 0xFF};
        // The first four bytes came in during the opcode and address, so the answer starts at
        // index 4. Exactly one of 0xAB and 0x90 answers in each mode; the other leaves 0xFF.
        EXPECT_EQ(Bytes(ab.begin() + 4, ab.end()), silicon ? none : answer);
        EXPECT_EQ(Bytes(n90.begin() + 4, n90.end()), silicon ? answer : none);

        // W29C011A: the six-cycle entry always works; 0x90 only on the
        // steppings the tables describe.
        auto w = make_with<sim::ParallelFlash>("W29C011A", clock, {.is_protected = true, .silicon_ids = silicon});
        ASSERT_NE(w, nullptr);
        w->load(Bytes(w->size(), 0x33));
        unlock(*w, 0x90);
        EXPECT_EQ(w->read(0), silicon ? 0x33 : 0xDA);
        // Leaves ID mode if 0x90 entered it, so that the reads below depend on the six-cycle entry
        // alone.
        unlock(*w, 0xF0);
        six_cycle(*w, 0x5555, 0x60);
        EXPECT_EQ(w->read(0), 0xDA);
        EXPECT_EQ(w->read(1), 0xC1);
        unlock(*w, 0xF0);
        // The loaded byte is back, which shows that 0xF0 also ends the mode entered by six cycles.
        EXPECT_EQ(w->read(0), 0x33);
    }
}
