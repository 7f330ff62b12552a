// Every fault a machine file can give a part, and its trace in the dump.
#include "flash_helpers.h"

#include "platform/sim/flash/parallel.h"
#include "platform/sim/flash/spi.h"

using namespace flashtest;
using sim::Clock;
using sim::MS;
using sim::US;

namespace {

// Starts a program but does not move the clock, so a caller must advance it before the array shows
// the new byte.
void byte_program(sim::ParallelFlash& p, uint32_t addr, uint8_t v)
{
    unlock(p, 0xA0);
    p.write(addr, v);
}

// Counts positions with unequal bytes over the shorter of the two lengths. A length mismatch
// itself adds nothing, so callers pass equally long ranges.
size_t differing(const Bytes& a, const Bytes& b)
{
    size_t n = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        n += a[i] != b[i];
    return n;
}

} // namespace

TEST(Faults, StuckBusyNeverBecomesReady)
{
    sim::PartFaults f;
    f.stuck_busy = true;
    {
        Clock clock;
        auto p = make<sim::ParallelFlash>("SST39VF512", clock, false, f);
        // 0x12 is neither the erased 0xFF nor the 0x00 programmed below, so a lost or altered byte
        // would show. Its bit 6 is also 0, so array data could not pass for a toggling status.
        p->load(Bytes(p->size(), 0x12));
        clock.advance(100 * sim::SEC);
        EXPECT_TRUE(p->busy());
        // Bit 6 has to flip between two consecutive reads, so the order in which the two arguments
        // are evaluated does not matter.
        EXPECT_NE(p->read(0) & 0x40, p->read(0) & 0x40);  // toggling status, not data
        byte_program(*p, 0, 0x00);
        EXPECT_EQ(p->content()[0], 0x12);
        EXPECT_NE(state_value(*p, "faults_fired"), "{ stuck_busy = 0 }");
    }
    {
        Clock clock;
        auto p = make<sim::SpiFlash>("M25P05", clock, false, f);
        clock.advance(100 * sim::SEC);
        EXPECT_EQ(rdsr(*p) & spi::SR_WIP, spi::SR_WIP);
        // The four command bytes fill indices 0 to 3, so index 4 is the first byte where an ID
        // answer could appear.
        EXPECT_EQ(spi_xfer(*p, {0xAB, 0, 0, 0}, 1)[4], 0xFF);  // refused while busy
        EXPECT_EQ(state_value(*p, "busy"), "true");
    }
}

TEST(Faults, BusyMsTimesEveryEraseAndProgramButNotStatusOrWren)
{
    sim::PartFaults f;
    f.busy_ms = 40;
    {
        Clock clock;
        auto p = make<sim::SpiFlash>("PM25LV512", clock, false, f);
        wren(*p);
        // The exact match also requires the busy bit to be clear, with the clock not moved since
        // the write enable.
        EXPECT_EQ(rdsr(*p), spi::SR_WEL);  // at once
        page_program(*p, 0, {0x00});
        // Stopping one tick short and then adding that tick pins the busy time at exactly 40 ms,
        // neither shorter nor longer.
        clock.advance(40 * MS - 1);
        EXPECT_TRUE(p->busy());
        clock.advance(1);
        EXPECT_FALSE(p->busy());
        wren(*p);
        spi_xfer(*p, {0xC7});
        clock.advance(40 * MS);
        EXPECT_FALSE(p->busy());  // the chip erase too
        // The two are the page program and the chip erase. Both write enables and the status read
        // leave the count alone.
        EXPECT_EQ(state_value(*p, "faults_fired"), "{ busy_ms = 2 }");
    }
    {
        Clock clock;
        auto p = make<sim::ParallelFlash>("AT29C512", clock, true, f);
        unlock(*p, 0xA0);
        p->write(0x7F, 0x01);  // last byte of page 0: written at once
        // The 40 ms run from the write of 0x7F itself. If a wait for further page bytes came
        // first, the part would still be busy at the final read.
        clock.advance(40 * MS - 1);
        EXPECT_TRUE(p->busy());
        clock.advance(1);
        EXPECT_EQ(p->read(0x7F), 0x01);
    }
}

TEST(Faults, NoAnswerLeavesTheOutputUndriven)
{
    sim::PartFaults f;
    f.no_answer = true;
    {
        Clock clock;
        auto p = make<sim::SpiFlash>("SST25VF512", clock, false, f);
        // An all-zero array makes 0xFF unmistakable: it can only come from an output that is not
        // driven, not from stored data.
        p->load(Bytes(p->size(), 0x00));
        EXPECT_EQ(spi_xfer(*p, {0xAB, 0, 0, 0}, 2), Bytes(6, 0xFF));
        EXPECT_EQ(rdsr(*p), 0xFF);
        EXPECT_EQ(spi_read(*p, 0, 2), Bytes(2, 0xFF));
        // One count per refused instruction, whatever its length: 0xAB, the status read and the
        // array read.
        EXPECT_EQ(state_value(*p, "faults_fired"), "{ no_answer = 3 }");
    }
    {
        // A parallel part without the software ID keeps showing its array.
        Clock clock;
        auto p = make<sim::ParallelFlash>("SST39VF010", clock, false, f);
        Bytes img(p->size(), 0x00);
        // Addresses 0 and 1 are where the ID codes would appear, so they get distinct values that
        // show the array is still being read.
        img[0] = 0x55;
        img[1] = 0xAA;
        p->load(img);
        unlock(*p, 0x90);
        EXPECT_EQ(p->read(0), 0x55);
        EXPECT_EQ(p->read(1), 0xAA);
        unlock(*p, 0xF0);
        EXPECT_EQ(p->guest_errors(), 0u);
    }
}

TEST(Faults, IgnoreWriteEnableAndAcceptsPlainWritesOnSpi)
{
    sim::PartFaults ignore;
    ignore.ignore_write_enable = true;
    sim::PartFaults plain;
    plain.accepts_plain_writes = true;
    struct Case {
        const sim::PartFaults& faults;
        bool send_wren;
        uint8_t expect;
        const char* fired;
    };
    // The two rows mirror each other. With the write enable sent but ignored the byte stays 0xFF;
    // with none sent the plain write still stores 0x3C.
    const Case cases[] = {
        {ignore, true, 0xFF, "{ ignore_write_enable = 1 }"},
        {plain, false, 0x3C, "{ accepts_plain_writes = 1 }"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fired);
        Clock clock;
        auto p = make<sim::SpiFlash>("M25P10", clock, false, c.faults);
        if (c.send_wren) {
            wren(*p);
            // The latch bit never sets, so software that checks the status after a write enable
            // can notice this fault before it programs.
            EXPECT_EQ(rdsr(*p), 0x00);
        }
        page_program(*p, 0x40, {0x3C});
        clock.advance(5 * MS);
        EXPECT_EQ(p->content()[0x40], c.expect);
        EXPECT_EQ(state_value(*p, "faults_fired"), c.fired);
    }
}

TEST(Faults, AcceptsPlainWritesKeepsSdpOffOnAPageWriteEeprom)
{
    sim::PartFaults f;
    f.accepts_plain_writes = true;
    Clock clock;
    auto p = make<sim::ParallelFlash>("SST29EE010", clock, true, f);
    // The cast reaches sdp(), which is called through ParallelPart here. It is a borrowed pointer,
    // and p keeps ownership.
    auto* model = dynamic_cast<sim::ParallelPart*>(p.get());
    p->load(Bytes(p->size(), 0x00));
    // The part was made with protection on, yet the fault has it off from the start.
    EXPECT_FALSE(model->sdp());
    // Addresses 0, 3, up to 123 give 42 writes without an unlock sequence, all inside the first
    // 128-byte page.
    for (uint32_t a = 0; a < 126; a += 3)
        p->write(a, 0xA5);  // the lock probe changes the part
    clock.advance(10 * MS);
    EXPECT_EQ(p->read(0), 0xA5);
    // Address 1 was not loaded. A page write erases the whole page first, so its old 0x00 turns
    // into 0xFF.
    EXPECT_EQ(p->read(1), 0xFF);

    unlock(*p, 0xA0);  // a proper page write still works, SDP stays off
    p->write(0x200, 0x77);
    clock.advance(10 * MS);
    EXPECT_EQ(p->read(0x200), 0x77);
    EXPECT_FALSE(model->sdp());
    EXPECT_NE(state_value(*p, "faults_fired").find("accepts_plain_writes"), std::string::npos);
}

TEST(Faults, WeakBitsKeepTheirValue)
{
    sim::PartFaults f;
    f.weak_bits = {0x10, 0x85};
    {
        Clock clock;
        auto p = make<sim::SpiFlash>("AT25F512", clock, false, f);
        wren(*p);
        // These 128 bytes cover 0x00 to 0x7F, so they meet the weak byte at 0x10 but not the one
        // at 0x85. That is why the count below is 1.
        page_program(*p, 0x00, Bytes(128, 0x00));
        clock.advance(5 * MS);
        EXPECT_EQ(p->content()[0x0F], 0x00);
        EXPECT_EQ(p->content()[0x10], 0xFF);
        EXPECT_EQ(state_value(*p, "faults_fired"), "{ weak_bits = 1 }");
    }
    {
        Clock clock;
        auto p = make<sim::ParallelFlash>("AM29LV010", clock, false, f);
        byte_program(*p, 0x85, 0x00);
        clock.advance(1 * MS);
        EXPECT_EQ(p->read(0x85), 0xFF);  // polling never sees the data
        byte_program(*p, 0x86, 0x00);
        clock.advance(1 * MS);
        EXPECT_EQ(p->read(0x86), 0x00);
    }
    {
        // A page write rewrites the page around the weak byte.
        Clock clock;
        auto p = make<sim::ParallelFlash>("W29C011A", clock, true, f);
        // 0x5A differs from the erased 0xFF and from the 0x00 written below, so finding it
        // afterwards proves the weak byte resisted both the erase and the program.
        p->load(Bytes(p->size(), 0x5A));
        unlock(*p, 0xA0);
        for (uint32_t a = 0x80; a < 0x100; ++a)
            p->write(a, 0x00);
        clock.advance(5 * MS);
        EXPECT_EQ(p->read(0x84), 0x00);
        EXPECT_EQ(p->read(0x85), 0x5A);
    }
}

TEST(Faults, FlakyPagesComeOutWrongOnceAndRightOnRetry)
{
    sim::PartFaults f;
    f.flaky_pages = 2;
    {
        Clock clock;
        auto p = make<sim::SpiFlash>("M25P05", clock, false, f);
        Bytes data(128);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = uint8_t(i);
        // Pages 0 and 1 use up the two flaky programs, and page 2 is right at the first try. No
        // erase comes between, so the second program alone must repair pages 0 and 1.
        for (uint32_t page : {0u, 1u, 2u, 0u, 1u}) {  // first programs, then retries
            wren(*p);
            page_program(*p, page * 128, data);
            clock.advance(5 * MS);
        }
        for (uint32_t page : {0u, 1u, 2u})
            EXPECT_EQ(slice(*p, page * 128, 128), data) << "page " << page;
        EXPECT_EQ(state_value(*p, "faults_fired"), "{ flaky_pages = 2 }");

        // The first part is only compared after its retries, so a fresh part with a single program
        // shows the damage itself.
        Clock clock2;
        auto q = make<sim::SpiFlash>("M25P05", clock2, false, f);
        wren(*q);
        page_program(*q, 0, data);
        clock2.advance(5 * MS);
        EXPECT_EQ(differing(slice(*q, 0, 128), data), 1u);  // exactly one byte wrong
    }
    {
        // Byte-wise parts: the first distinct bytes.
        Clock clock;
        auto p = make<sim::ParallelFlash>("SST39SF010", clock, false, f);
        // Here the setting counts bytes instead of pages: addresses 0 and 1 fail once, the third
        // address does not, and repeating address 0 puts it right.
        for (uint32_t a : {0u, 1u, 2u}) {
            byte_program(*p, a, 0x00);
            clock.advance(1 * MS);
        }
        EXPECT_NE(p->read(0), 0x00);
        EXPECT_NE(p->read(1), 0x00);
        EXPECT_EQ(p->read(2), 0x00);
        byte_program(*p, 0, 0x00);
        clock.advance(1 * MS);
        EXPECT_EQ(p->read(0), 0x00);
    }
    {
        Clock clock;
        auto p = make<sim::ParallelFlash>("SST29EE512", clock, true, f);
        const Bytes data(128, 0x3C);
        // Each attempt sends its own unlock sequence and the full page at 0x400. The first leaves
        // one wrong byte, the second none.
        for (int attempt = 0; attempt < 2; ++attempt) {
            unlock(*p, 0xA0);
            for (uint32_t a = 0; a < 128; ++a)
                p->write(0x400 + a, data[a]);
            clock.advance(5 * MS);
            EXPECT_EQ(differing(slice(*p, 0x400, 128), data), attempt == 0 ? 1u : 0u);
        }
    }
}

TEST(Faults, EraseLeavesBytesBehind)
{
    sim::PartFaults f;
    f.erase_leaves = {0x00, 0x1234};
    {
        Clock clock;
        auto p = make<sim::SpiFlash>("SST25VF512", clock, false, f);
        p->load(Bytes(p->size(), 0x00));
        wren(*p);
        spi_xfer(*p, {0x60});
        clock.advance(1 * sim::SEC);
        EXPECT_EQ(p->content()[0x0000], 0x00);
        EXPECT_EQ(p->content()[0x1234], 0x00);
        EXPECT_EQ(p->content()[0x1235], 0xFF);
        // A single erase counts 2 here, one for each address left behind.
        EXPECT_EQ(state_value(*p, "faults_fired"), "{ erase_leaves = 2 }");
    }
    {
        Clock clock;
        auto p = make<sim::ParallelFlash>("PM39LV512", clock, false, f);  // erased already
        unlock(*p, 0x80);
        unlock(*p, 0x10);
        clock.advance(1 * sim::SEC);
        // The array held 0xFF before the erase, so merely keeping the old value would hide the
        // fault. The listed byte must read as something else.
        EXPECT_NE(p->read(0x1234), 0xFF);
        EXPECT_EQ(p->read(0x1233), 0xFF);
    }
}

// 0xAB answers nothing; 0x90 answers one bit late: a 0 bit, the code,
// then 0 bits. The identification takes the code from two bytes.
TEST(Faults, Id90LateBit)
{
    sim::PartFaults f;
    f.id90_late_bit = true;
    // The late answer straddles byte boundaries, so the byte and bit interfaces are both run and
    // must give the same result.
    for (bool bits : {false, true}) {
        SCOPED_TRACE(bits ? "bit level" : "byte level");
        Clock clock;
        auto p = make<sim::SpiFlash>("SST25VF512", clock, false, f);
        // Drops the bytes received while the command was being shifted out, leaving only the n
        // answer bytes.
        auto run = [&](std::initializer_list<uint8_t> out, size_t n) {
            Bytes r = bits ? spi_bits(*p, out, n) : spi_xfer(*p, out, n);
            return Bytes(r.begin() + long(out.size()), r.end());
        };
        EXPECT_EQ(run({0xAB, 0, 0, 0}, 2), (Bytes{0xFF, 0xFF}));
        // The code 0xBF is 1011 1111. After one leading 0 it arrives as 0101 1111 and 1000 0000,
        // that is 0x5F and 0x80. Shifting the pair left by one bit gives 0xBF back.
        EXPECT_EQ(run({0x90, 0, 0, 0}, 2), (Bytes{0x5F, 0x80}));
        // Address 1 selects the device code 0x48, 0100 1000, which arrives as 0010 0100, or 0x24.
        // Its last bit is 0, so the second byte is 0x00.
        EXPECT_EQ(run({0x90, 0, 0, 1}, 2), (Bytes{0x24, 0x00}));
        // The unanswered 0xAB counts as well as the two 0x90 reads. The part is new in each round,
        // so both rounds end at 3.
        EXPECT_EQ(state_value(*p, "faults_fired"), "{ id90_late_bit = 3 }");
    }
}
