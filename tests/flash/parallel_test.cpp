// Parallel parts: byte program, erase, status while busy, page-write
// EEPROMs with software data protection.
#include "flash_helpers.h"

#include "platform/sim/flash/parallel.h"

using namespace flashtest;
using sim::Clock;
using sim::MS;
using sim::US;

namespace {

// Reads twice while busy: DQ7 shows the complement of `data`'s bit 7 and
// DQ6 toggles from one read to the next.
void expect_polling(sim::ParallelFlash& p, uint32_t addr, uint8_t data)
{
    const uint8_t s1 = p.read(addr), s2 = p.read(addr);
    EXPECT_EQ(s1 & 0x80, ~data & 0x80);
    EXPECT_EQ(s2 & 0x80, ~data & 0x80);
    EXPECT_NE(s1 & 0x40, s2 & 0x40);
    EXPECT_NE(s1, data);
}

} // namespace

TEST(ParallelProgram, ByteProgramOnlyClearsBitsAndPollsUntilDone)
{
    struct Case {
        const char* part;
        sim::ns_t program;  // datasheet typical
    };
    for (const Case& c : {Case{"SST39VF512", 14 * US}, Case{"AT49F010", 30 * US},
                          Case{"AM29LV010", 14 * US}, Case{"A290011", 35 * US}}) {
        SCOPED_TRACE(c.part);
        Clock clock;
        auto p = make<sim::ParallelFlash>(c.part, clock);
        Bytes img(p->size(), 0xFF);
        img[0x100] = 0x3C;
        p->load(img);

        unlock(*p, 0xA0);
        p->write(0x100, 0xF0);
        EXPECT_TRUE(p->busy());
        expect_polling(*p, 0x100, 0xF0);
        expect_polling(*p, 0x4000, 0xF0);  // any address shows the status
        clock.advance(c.program - 1);
        EXPECT_TRUE(p->busy());
        clock.advance(1);
        EXPECT_FALSE(p->busy());
        EXPECT_EQ(p->read(0x100), 0x30);  // 0x3C AND 0xF0

        // A second program of the same byte cannot set bits again.
        unlock(*p, 0xA0);
        p->write(0x100, 0xCF);
        clock.advance(c.program);
        EXPECT_EQ(p->read(0x100), 0x00);
        EXPECT_EQ(p->guest_errors(), 0u);
    }
}

TEST(ParallelProgram, WritesWhileBusyAreIgnored)
{
    Clock clock;
    auto p = make<sim::ParallelFlash>("SST39VF010", clock);
    unlock(*p, 0xA0);
    p->write(0x10, 0x12);
    unlock(*p, 0xA0);  // too early: the part is still programming
    p->write(0x11, 0x34);
    clock.advance(1 * MS);
    EXPECT_EQ(p->read(0x10), 0x12);
    EXPECT_EQ(p->read(0x11), 0xFF);
}

TEST(ParallelErase, ChipEraseTakesItsTimeAndIdPollingWaitsForIt)
{
    struct Case {
        const char* part;
        sim::ns_t erase;
    };
    for (const Case& c : {Case{"SST39VF512", 70 * MS}, Case{"AT49F512", 3000 * MS},
                          Case{"W39L010", 100 * MS}, Case{"SST29EE010", 20 * MS},
                          Case{"W29C011A", 50 * MS}}) {
        SCOPED_TRACE(c.part);
        Clock clock;
        auto p = make<sim::ParallelFlash>(c.part, clock);
        const uint8_t mfr = sim::find_part(c.part)->manufacturer;
        p->load(Bytes(p->size(), 0x00));

        unlock(*p, 0x80);
        clock.advance(50 * MS);  // the pause between the two groups
        unlock(*p, 0x10);
        EXPECT_TRUE(p->busy());
        expect_polling(*p, 0x777, 0xFF);

        // Identification attempts during the erase are ignored.
        unlock(*p, 0x90);
        EXPECT_NE(p->read(0), mfr);
        unlock(*p, 0xF0);

        clock.advance(c.erase - 1);
        EXPECT_TRUE(p->busy());
        clock.advance(1);
        EXPECT_FALSE(p->busy());
        EXPECT_EQ(p->content(), Bytes(p->size(), 0xFF));
        unlock(*p, 0x90);
        EXPECT_EQ(p->read(0), mfr);
        unlock(*p, 0xF0);
    }
}

TEST(ParallelErase, SectorEraseClearsOnlyItsSector)
{
    Clock clock;
    auto p = make<sim::ParallelFlash>("SST39VF010", clock);
    p->load(Bytes(p->size(), 0x00));
    unlock(*p, 0x80);
    p->write(0x5555, 0xAA);
    p->write(0x2AAA, 0x55);
    p->write(0x11234, 0x30);  // the 4K sector holding 0x11234
    clock.advance(25 * MS);
    const Bytes& m = p->content();
    EXPECT_EQ(m[0x10FFF], 0x00);
    EXPECT_EQ(m[0x11000], 0xFF);
    EXPECT_EQ(m[0x11FFF], 0xFF);
    EXPECT_EQ(m[0x12000], 0x00);
}

TEST(ParallelCommands, UnexpectedCyclesReturnToReadMode)
{
    Clock clock;
    auto p = make<sim::ParallelFlash>("SST39VF512", clock);
    p->load(Bytes(p->size(), 0x5A));
    auto* model = dynamic_cast<sim::ParallelPart*>(p.get());
    ASSERT_NE(model, nullptr);

    p->write(0x5555, 0xAA);
    p->write(0x1234, 0x12);  // not 55 at 2AAA
    EXPECT_EQ(model->state(), sim::PState::read);
    EXPECT_EQ(p->guest_errors(), 1u);

    p->write(0x0042, 0x00);  // a plain write to a flash part
    EXPECT_EQ(p->guest_errors(), 2u);

    unlock(*p, 0x77);  // unknown command
    EXPECT_EQ(p->guest_errors(), 3u);
    EXPECT_EQ(model->state(), sim::PState::read);
    EXPECT_EQ(p->content(), Bytes(p->size(), 0x5A));

    // The part ignores address bits above its size: a larger window mirrors it.
    EXPECT_EQ(p->read(0x10000 + 7), p->read(7));
    EXPECT_EQ(state_value(*p, "guest_errors"), "3");
}

// ---- page-write EEPROMs -------------------------------------------------

namespace {

void load_page(sim::ParallelFlash& p, uint32_t base, const Bytes& data)
{
    for (size_t i = 0; i < data.size(); ++i)
        p.write(base + uint32_t(i), data[i]);
}

} // namespace

TEST(PageWrite, ProtectedPartIgnoresPlainWritesAndTakesSdpPages)
{
    for (const char* part : {"SST29EE010", "AT29C512", "W29C011A"}) {
        SCOPED_TRACE(part);
        Clock clock;
        auto p = make<sim::ParallelFlash>(part, clock, true);
        auto* model = dynamic_cast<sim::ParallelPart*>(p.get());
        ASSERT_NE(model, nullptr);
        p->load(Bytes(p->size(), 0x00));
        EXPECT_TRUE(model->sdp());

        for (uint32_t a = 0; a < 300; a += 3)
            p->write(a, 0xA5);  // a lock probe: plain writes
        clock.advance(1 * MS);
        EXPECT_FALSE(p->busy());
        EXPECT_EQ(p->content(), Bytes(p->size(), 0x00));

        // The unlock-and-A0 sequence and a whole page: written at its last
        // byte, polled on DQ7 with the complement of that byte.
        const Bytes data = pattern(128, 0x81, 7);
        unlock(*p, 0xA0);
        load_page(*p, 0x200, data);
        EXPECT_TRUE(p->busy());
        expect_polling(*p, 0x27F, data[127]);
        clock.advance(5 * MS);
        EXPECT_FALSE(p->busy());
        EXPECT_EQ(Bytes(p->content().begin() + 0x200, p->content().begin() + 0x280), data);
        EXPECT_TRUE(model->sdp());
        EXPECT_EQ(p->guest_errors(), 0u);
        EXPECT_EQ(state_value(*p, "sdp"), "true");
    }
}

TEST(PageWrite, PartialPageCommitsWhenTheLoadWindowCloses)
{
    Clock clock;
    auto p = make<sim::ParallelFlash>("SST29EE512", clock, true);
    p->load(Bytes(p->size(), 0x11));

    unlock(*p, 0xA0);
    p->write(0x1005, 0x55);
    clock.advance(100 * US);
    p->write(0x1006, 0x66);  // within the window: same load
    clock.advance(149 * US);
    EXPECT_FALSE(p->busy());
    clock.advance(1 * US);  // 150 us after the last byte: the write starts
    EXPECT_TRUE(p->busy());
    clock.advance(5 * MS);
    EXPECT_FALSE(p->busy());

    const Bytes& m = p->content();
    EXPECT_EQ(m[0x0FFF], 0x11);  // page before: untouched
    for (uint32_t a = 0x1000; a < 0x1080; ++a) {
        const uint8_t want = a == 0x1005 ? 0x55 : a == 0x1006 ? 0x66 : 0xFF;
        ASSERT_EQ(m[a], want) << std::hex << a;  // the whole page is rewritten
    }
    EXPECT_EQ(m[0x1080], 0x11);  // page after: untouched
}

TEST(PageWrite, LastByteOfThePageCommitsAtOnce)
{
    Clock clock;
    auto p = make<sim::ParallelFlash>("AT29LV512", clock, true);
    p->load(Bytes(p->size(), 0x00));
    unlock(*p, 0xA0);
    p->write(0x017F, 0x42);  // offset 127 of page 0x100
    EXPECT_TRUE(p->busy());
    clock.advance(5 * MS);
    EXPECT_EQ(p->read(0x17F), 0x42);
    EXPECT_EQ(p->read(0x100), 0xFF);
}

TEST(PageWrite, DisablingSdpLetsPlainWritesLoadPagesUntilA0TurnsItOn)
{
    Clock clock;
    auto p = make<sim::ParallelFlash>("SST29LE010", clock, true);
    auto* model = dynamic_cast<sim::ParallelPart*>(p.get());
    p->load(Bytes(p->size(), 0x00));

    unlock(*p, 0x80);
    unlock(*p, 0x20);
    EXPECT_FALSE(model->sdp());
    EXPECT_EQ(p->content(), Bytes(p->size(), 0x00));  // the sequence wrote nothing

    const Bytes data = pattern(128, 0x03, 7);
    load_page(*p, 0x1FF80, data);  // plain writes, last page
    clock.advance(5 * MS);
    EXPECT_EQ(Bytes(p->content().end() - 128, p->content().end()), data);

    // A plain AA at 5555 that does not start a command is data too.
    p->write(0x5555, 0xAA);
    p->write(0x5556, 0xBB);
    clock.advance(200 * US + 5 * MS);
    EXPECT_EQ(p->read(0x5555), 0xAA);
    EXPECT_EQ(p->read(0x5556), 0xBB);
    EXPECT_EQ(p->read(0x5557), 0xFF);

    unlock(*p, 0xA0);
    load_page(*p, 0x0000, data);
    clock.advance(5 * MS);
    EXPECT_TRUE(model->sdp());
    p->write(0x0000, 0x00);
    clock.advance(1 * MS);
    EXPECT_EQ(p->read(0), data[0]);  // protected again
}

TEST(PageWrite, ByteOfAnotherPageEndsTheLoad)
{
    Clock clock;
    auto p = make<sim::ParallelFlash>("SST29EE010", clock, true);
    p->load(Bytes(p->size(), 0x00));
    unlock(*p, 0xA0);
    p->write(0x0010, 0x10);
    p->write(0x0090, 0x90);  // next page: the first page is written now
    EXPECT_TRUE(p->busy());
    clock.advance(5 * MS);
    EXPECT_EQ(p->read(0x10), 0x10);
    EXPECT_EQ(p->read(0x90), 0x00);
    EXPECT_EQ(p->guest_errors(), 1u);
}
