// The program's own command sequences, with its waits in virtual time,
// against the parts they are meant for: each must finish inside the
// program's time limits and leave the image in the part.
#include "flash_helpers.h"

using namespace flashtest;
using sim::Clock;
using sim::MS;
using sim::US;

namespace {

constexpr sim::ns_t TICK15 = 15 * US;  // one wait15microsec unit

Bytes sample_image(size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t((i * 13) ^ (i >> 8));
    return b;
}

// Software ID as the ATI road reads it (plain wiring).
uint16_t rom_id(sim::ParallelFlash& p, Clock& clock)
{
    unlock(p, 0x90);
    clock.advance(TICK15);
    const uint16_t id = uint16_t(p.read(0) | (p.read(1) << 8));
    unlock(p, 0xF0);
    clock.advance(TICK15);
    return id;
}

// Bit-level master of the NVIDIA road: one rising and one falling edge per
// bit, the input sampled before the rising edge.
struct Pins {
    sim::SpiFlash& p;
    Clock& clock;
    uint8_t byte(uint8_t out)
    {
        uint8_t in = 0;
        for (int k = 7; k >= 0; --k) {
            in = uint8_t((in << 1) | (p.miso() ? 1 : 0));
            p.clock_rising(((out >> k) & 1) != 0);
            clock.advance(1 * US);
            p.clock_falling();
            clock.advance(1 * US);
        }
        return in;
    }
    void cmd(std::initializer_list<uint8_t> bytes)
    {
        p.select(true);
        for (uint8_t b : bytes)
            byte(b);
        p.select(false);
    }
    // Polls RDSR: initial delay, then up to 1000 polls; true when ready.
    bool wait_for_ready(sim::ns_t initial, sim::ns_t between)
    {
        clock.advance(initial);
        for (int i = 0; i < 1000; ++i) {
            if (i)
                clock.advance(between);
            p.select(true);
            byte(0x05);
            const uint8_t s = byte(0x00);
            p.select(false);
            if (!(s & 1))
                return true;
        }
        return false;
    }
    // The 0x9F status stream under one chip select; true when ready.
    bool wait_for_ready1()
    {
        clock.advance(TICK15);
        p.select(true);
        byte(0x9F);
        bool ready = false;
        for (int i = 0; i < 1000 && !ready; ++i) {
            clock.advance(TICK15);
            ready = (byte(0x00) & 1) != 0;
        }
        p.select(false);
        return ready;
    }
};

} // namespace

// ATI byte-wise programming: chip erase in two groups 50 ms apart, ID
// polling every 50 ms for at most 10 s, then each byte with a read-back
// of at most 1001 polls.
TEST(ProgramSequences, AtiByteWise)
{
    for (const char* part : {"SST39VF512", "AT49F010", "AM29LV001BT", "W39L010", "PM39LV010"}) {
        SCOPED_TRACE(part);
        Clock clock;
        auto p = make<sim::ParallelFlash>(part, clock);
        p->load(Bytes(p->size(), 0x00));
        const uint16_t id = rom_id(*p, clock);
        const Bytes img = sample_image(2048);

        unlock(*p, 0x80);
        clock.advance(50 * MS);
        unlock(*p, 0x10);
        clock.advance(500 * MS);
        const sim::ns_t start = clock.now();
        while (rom_id(*p, clock) != id) {
            ASSERT_LE(clock.now() - start, 10 * sim::SEC) << "erase did not finish";
            clock.advance(50 * MS);
        }
        for (uint32_t i = 0; i < img.size(); ++i) {
            if (p->read(i) == img[i])
                continue;
            unlock(*p, 0xA0);
            p->write(i, img[i]);
            clock.advance(3 * TICK15);
            int reads = 1;
            while (p->read(i) != img[i] && reads++ < 1001)
                clock.advance(TICK15);
            ASSERT_EQ(p->read(i), img[i]) << "offset " << i;
        }
        EXPECT_EQ(Bytes(p->content().begin(), p->content().begin() + 2048), img);
        EXPECT_EQ(p->guest_errors(), 0u);
    }
}

// ATI sector-wise programming of a page-write EEPROM: unlock and A0, a
// pause of `delay` clock calls (2 us each) before and after every byte,
// then the sector compared every millisecond for up to a second.
TEST(ProgramSequences, AtiSectorWise)
{
    for (const char* part : {"SST29EE512", "AT29C512", "W29C011A"}) {
        SCOPED_TRACE(part);
        Clock clock;
        auto p = make<sim::ParallelFlash>(part, clock, true);
        p->load(Bytes(p->size(), 0x00));
        const Bytes img = sample_image(1024);
        const int delay = 5;
        for (uint32_t s = 0; s < img.size(); s += 128) {
            unlock(*p, 0xA0);
            clock.advance(delay * 2 * US);
            for (uint32_t i = s; i < s + 128; ++i) {
                p->write(i, img[i]);
                clock.advance(delay * 2 * US);
            }
            const sim::ns_t start = clock.now();
            while (!std::equal(img.begin() + s, img.begin() + s + 128, p->content().begin() + s) ||
                   p->busy()) {
                ASSERT_LE(clock.now() - start, 1 * sim::SEC) << "sector " << s;
                clock.advance(1 * MS);
            }
        }
        EXPECT_EQ(Bytes(p->content().begin(), p->content().begin() + 1024), img);
        EXPECT_EQ(p->guest_errors(), 0u);
    }
}

// NVIDIA page parts: unlock and A0, 128 bytes, then the page's last byte
// polled at most 1000 times 13 x 15 us.
TEST(ProgramSequences, NvParallelPages)
{
    for (const char* part : {"SST29LE010", "AT29LV512"}) {
        SCOPED_TRACE(part);
        Clock clock;
        auto p = make<sim::ParallelFlash>(part, clock, true);
        const Bytes img = sample_image(1024);
        for (uint32_t adr = 0; adr < img.size(); adr += 128) {
            unlock(*p, 0xA0);
            for (uint32_t k = 0; k < 128; ++k)
                p->write(adr + k, img[adr + k]);
            int waits = 0;
            while (p->read(adr + 127) != img[adr + 127] && waits++ < 1000)
                clock.advance(13 * TICK15);
            ASSERT_EQ(p->read(adr + 127), img[adr + 127]) << "page " << adr;
        }
        EXPECT_EQ(Bytes(p->content().begin(), p->content().begin() + 1024), img);
    }
}

// NVIDIA serial page parts: WREN, chip erase, WaitForReady(50000, 30000);
// per page WREN, 0x02 with the address 0x300000 + offset and 128 bytes,
// WaitForReady(5000, 2000).
TEST(ProgramSequences, NvSerialPages)
{
    struct Case {
        const char* part;
        uint8_t erase;
    };
    for (const Case& c : {Case{"M25P05", 0xC7}, Case{"AT25F1024", 0x62}, Case{"PM25LV010", 0xC7},
                          Case{"ICE25P05", 0xC7}}) {
        SCOPED_TRACE(c.part);
        Clock clock;
        auto p = make<sim::SpiFlash>(c.part, clock);
        p->load(Bytes(p->size(), 0x00));
        Pins pins{*p, clock};
        pins.cmd({0x06});
        pins.cmd({c.erase});
        ASSERT_TRUE(pins.wait_for_ready(50 * MS, 30 * MS));
        const Bytes img = sample_image(p->size());
        for (uint32_t adr = 0; adr < img.size(); adr += 128) {
            pins.cmd({0x06});
            p->select(true);
            const uint32_t a = 0x300000 + adr;
            for (uint8_t b : {uint8_t(0x02), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)})
                pins.byte(b);
            for (uint32_t k = 0; k < 128; ++k)
                pins.byte(img[adr + k]);
            p->select(false);
            ASSERT_TRUE(pins.wait_for_ready(5 * MS, 2 * MS)) << "page " << adr;
        }
        EXPECT_EQ(p->content(), img);
        EXPECT_EQ(p->guest_errors(), 0u);
    }
}

// NVIDIA SST25VF512: WREN, EWSR, WRSR 0, chip erase, then AAI with a
// status poll after every byte, WRDI at the end.
TEST(ProgramSequences, NvSerialAai)
{
    Clock clock;
    auto p = make<sim::SpiFlash>("SST25VF512", clock, true);
    p->load(Bytes(p->size(), 0x00));
    Pins pins{*p, clock};
    pins.cmd({0x06});
    pins.cmd({0x50});
    pins.cmd({0x01, 0x00});
    ASSERT_TRUE(pins.wait_for_ready(5 * MS, 2 * MS));
    pins.cmd({0x06});
    pins.cmd({0x60});
    ASSERT_TRUE(pins.wait_for_ready(50 * MS, 30 * MS));
    const Bytes img = sample_image(4096);
    pins.cmd({0x06});
    pins.cmd({0xAF, 0x30, 0x00, 0x00, img[0]});
    ASSERT_TRUE(pins.wait_for_ready(20 * US, 2 * US));
    for (size_t i = 1; i < img.size(); ++i) {
        pins.cmd({0xAF, img[i]});
        ASSERT_TRUE(pins.wait_for_ready(20 * US, 2 * US)) << i;
    }
    pins.cmd({0x04});
    EXPECT_EQ(Bytes(p->content().begin(), p->content().begin() + 4096), img);
    EXPECT_EQ(p->content()[4096], 0xFF);
    EXPECT_EQ(rdsr(*p), 0x00);
    EXPECT_EQ(p->guest_errors(), 0u);
}

// NVIDIA SST45LF010: WREN, the confirmed erase, WaitForReady1, 100 ms;
// then 0x10, address, data, 0x00 and WaitForReady1 per byte. The 70 ms
// erase outlasts WaitForReady1's thousand polls; the 100 ms covers it.
TEST(ProgramSequences, NvSerialSst45)
{
    Clock clock;
    auto p = make<sim::SpiFlash>("SST45LF010", clock);
    p->load(Bytes(p->size(), 0x00));
    Pins pins{*p, clock};
    pins.cmd({0x06});
    pins.cmd({0x60, 0x00, 0x00, 0x00, 0xD0, 0x00});
    EXPECT_FALSE(pins.wait_for_ready1());
    EXPECT_TRUE(p->busy());
    clock.advance(6666 * TICK15);
    EXPECT_FALSE(p->busy());
    const Bytes img = sample_image(512);
    for (uint32_t i = 0; i < img.size(); ++i) {
        const uint32_t a = 0x310000 + i;  // the second 64K
        pins.cmd({0x10, uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a), img[i], 0x00});
        ASSERT_TRUE(pins.wait_for_ready1()) << i;
    }
    EXPECT_EQ(Bytes(p->content().begin() + 0x10000, p->content().begin() + 0x10200), img);
    EXPECT_EQ(p->content()[0], 0xFF);
    EXPECT_EQ(p->guest_errors(), 0u);
}
