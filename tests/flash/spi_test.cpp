// SPI parts: write-enable latch, page program with wrap, block protection,
// erase instructions, AAI, the SST45 status stream, bit level = byte level.
#include "flash_helpers.h"

#include "platform/sim/flash/spi.h"

using namespace flashtest;
using sim::Clock;
using sim::MS;
using sim::US;

TEST(SpiWrite, ProgramNeedsTheLatchWhichEachOperationClears)
{
    for (const char* part : {"M25P05", "AT25F512", "PM25LV010", "ICE25P05"}) {
        SCOPED_TRACE(part);
        Clock clock;
        auto p = make<sim::SpiFlash>(part, clock);
        const sim::PartInfo& info = p->info();
        const Bytes data = pattern(16, 0x10, 5);

        page_program(*p, 0x100, data);  // no WREN: refused
        EXPECT_FALSE(p->busy());
        EXPECT_EQ(spi_read(*p, 0x100, 16), Bytes(16, 0xFF));
        EXPECT_EQ(state_value(*p, "refused_writes"), "1");

        wren(*p);
        EXPECT_EQ(rdsr(*p), spi::SR_WEL);
        spi_xfer(*p, {0x04});  // WRDI
        EXPECT_EQ(rdsr(*p), 0x00);

        wren(*p);
        page_program(*p, 0x100, data);
        EXPECT_EQ(rdsr(*p), spi::SR_WIP | spi::SR_WEL);
        EXPECT_EQ(spi_read(*p, 0x100, 2), Bytes(2, 0xFF));  // READ refused while busy
        clock.advance(sim::ns_t(info.program.typical_us) * US);
        EXPECT_EQ(rdsr(*p), 0x00);  // ready, latch cleared
        EXPECT_EQ(spi_read(*p, 0x100, 16), data);

        // Without a new WREN the next page is refused; programming ANDs.
        page_program(*p, 0x200, data);
        wren(*p);
        page_program(*p, 0x100, Bytes(16, 0x0F));
        clock.advance(10 * MS);
        EXPECT_EQ(spi_read(*p, 0x200, 1)[0], 0xFF);
        EXPECT_EQ(spi_read(*p, 0x100, 1)[0], data[0] & 0x0F);
        EXPECT_EQ(p->guest_errors(), 1u);  // the READ while busy
    }
}

TEST(SpiWrite, PageProgramWrapsInsideThePage)
{
    struct Case {
        const char* part;
        uint32_t page;
    };
    for (const Case& c : {Case{"M25P10", 128}, Case{"PM25LV512", 256}}) {
        SCOPED_TRACE(c.part);
        Clock clock;
        auto p = make<sim::SpiFlash>(c.part, clock);
        const uint32_t base = 3 * c.page;
        const Bytes data = pattern(48, 0x40, 5);
        wren(*p);
        page_program(*p, base + c.page - 16, data);  // 16 bytes to the end, 32 wrap
        clock.advance(10 * MS);
        EXPECT_EQ(spi_read(*p, base + c.page - 16, 16), Bytes(data.begin(), data.begin() + 16));
        EXPECT_EQ(spi_read(*p, base, 32), Bytes(data.begin() + 16, data.end()));
        EXPECT_EQ(spi_read(*p, base + c.page, 1)[0], 0xFF);  // next page untouched
    }
}

// A part timed a byte at a time takes its share of the page figure for a
// shorter program; the others take the whole figure for any length.
TEST(SpiWrite, ProgramTimeOfAShortPage)
{
    struct Case {
        const char* part;
        uint32_t bytes;
        sim::ns_t busy;
    };
    for (const Case& c : {Case{"AT25F1024", 128, 128 * 75 * US}, Case{"AT25F1024", 256, 256 * 75 * US},
                          Case{"AT25F512", 64, 64 * 75 * US}, Case{"PM25LV512", 128, 1500 * US}}) {
        SCOPED_TRACE(std::string(c.part) + " " + std::to_string(c.bytes));
        Clock clock;
        auto p = make<sim::SpiFlash>(c.part, clock);
        wren(*p);
        page_program(*p, 0, pattern(c.bytes, 0x21, 3));
        const sim::ns_t start = clock.now();
        while (rdsr(*p) & spi::SR_WIP)
            clock.advance(1 * US);
        EXPECT_GE(clock.now() - start, c.busy);
        EXPECT_LE(clock.now() - start, c.busy + 1 * US);
    }
}

TEST(SpiWrite, ChipEraseInstructionsPerPart)
{
    struct Case {
        const char* part;
        uint8_t op;
        uint8_t wrong;  // another part's chip erase: unknown here
    };
    const Case cases[] = {
        {"M25P05", 0xC7, 0x62}, {"M25P10", 0xC7, 0x62}, {"AT25F512", 0x62, 0xC7},
        {"AT25F1024", 0x62, 0xC7}, {"PM25LV020", 0xC7, 0x62}, {"SST25VF512", 0x60, 0xC7},
        {"ICE25P05", 0xC7, 0x60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.part);
        Clock clock;
        auto p = make<sim::SpiFlash>(c.part, clock);
        p->load(Bytes(p->size(), 0x00));
        const sim::ns_t erase = sim::ns_t(p->info().erases[0].time.typical_us) * US;

        wren(*p);
        spi_xfer(*p, {c.wrong});
        EXPECT_FALSE(p->busy());
        EXPECT_EQ(p->guest_errors(), 1u);

        spi_xfer(*p, {c.op});  // the latch is still set: an unknown op does not clear it
        EXPECT_TRUE(p->busy());
        clock.advance(erase - 1);
        EXPECT_EQ(rdsr(*p) & spi::SR_WIP, spi::SR_WIP);
        clock.advance(1);
        EXPECT_EQ(rdsr(*p), 0x00);
        EXPECT_EQ(p->content(), Bytes(p->size(), 0xFF));
    }
}

TEST(SpiWrite, SectorEraseClearsOneSector)
{
    Clock clock;
    auto p = make<sim::SpiFlash>("M25P10", clock);
    p->load(Bytes(p->size(), 0x00));
    wren(*p);
    spi_xfer(*p, {0xD8, 0x01, 0x23, 0x45});  // the 32K sector at 0x10000
    clock.advance(2000 * MS);
    EXPECT_EQ(p->content()[0x0FFFF], 0x00);
    EXPECT_EQ(p->content()[0x10000], 0xFF);
    EXPECT_EQ(p->content()[0x17FFF], 0xFF);
    EXPECT_EQ(p->content()[0x18000], 0x00);
}

TEST(SpiWrite, InstructionCutShortOrOverlongDoesNothing)
{
    Clock clock;
    auto p = make<sim::SpiFlash>("M25P05", clock);
    spi_xfer(*p, {0x06, 0x00});  // WREN with an extra byte
    EXPECT_EQ(rdsr(*p), 0x00);

    p->select(true);  // WREN, CS rising after four bits
    for (int k = 0; k < 4; ++k) {
        p->clock_rising(false);
        p->clock_falling();
    }
    p->select(false);
    EXPECT_EQ(rdsr(*p), 0x00);

    wren(*p);
    spi_xfer(*p, {0x02, 0x00, 0x01});  // address incomplete
    EXPECT_EQ(p->content(), Bytes(p->size(), 0xFF));
    EXPECT_EQ(p->guest_errors(), 3u);
    EXPECT_EQ(rdsr(*p), spi::SR_WEL);  // nothing ran, the latch stays
}

TEST(SpiProtect, BlockProtectionRefusesProgramAndErase)
{
    Clock clock;
    auto p = make<sim::SpiFlash>("M25P10", clock, true);
    EXPECT_EQ(rdsr(*p), spi::SR_BP);  // protected at boot: all blocks

    wren(*p);
    page_program(*p, 0x0000, Bytes(4, 0x00));
    wren(*p);
    spi_xfer(*p, {0xC7});
    EXPECT_FALSE(p->busy());
    EXPECT_EQ(p->content(), Bytes(p->size(), 0xFF));
    EXPECT_EQ(state_value(*p, "refused_writes"), "2");

    spi_xfer(*p, {0x01, 0x00});  // WRSR without WEL: refused
    EXPECT_EQ(rdsr(*p), spi::SR_BP);

    wren(*p);
    spi_xfer(*p, {0x01, 0x04});  // BP = 01: the top quarter only
    EXPECT_EQ(rdsr(*p), 0x04);
    wren(*p);
    page_program(*p, 0x18000, Bytes(4, 0x00));
    wren(*p);
    page_program(*p, 0x17F00, Bytes(4, 0x00));
    clock.advance(10 * MS);
    EXPECT_EQ(spi_read(*p, 0x18000, 1)[0], 0xFF);
    EXPECT_EQ(spi_read(*p, 0x17F00, 1)[0], 0x00);
    wren(*p);
    spi_xfer(*p, {0xC7});  // any protected block refuses the chip erase
    EXPECT_FALSE(p->busy());
}

TEST(SpiProtect, SstStatusWriteNeedsEwsrOrWel)
{
    Clock clock;
    auto p = make<sim::SpiFlash>("SST25VF512", clock, true);
    EXPECT_EQ(rdsr(*p), spi::SR_BP);
    spi_xfer(*p, {0x01, 0x00});
    EXPECT_EQ(rdsr(*p), spi::SR_BP);
    spi_xfer(*p, {0x50});
    spi_xfer(*p, {0x05}, 1);  // a status read between EWSR and WRSR keeps it armed
    spi_xfer(*p, {0x01, 0x00});
    EXPECT_EQ(rdsr(*p), 0x00);
    spi_xfer(*p, {0x50});
    spi_xfer(*p, {0x06});  // any other instruction disarms it
    spi_xfer(*p, {0x04});
    spi_xfer(*p, {0x01, 0x0C});
    EXPECT_EQ(rdsr(*p), 0x00);
}

TEST(SpiAai, AutoAddressIncrementProgramsConsecutiveBytes)
{
    Clock clock;
    auto p = make<sim::SpiFlash>("SST25VF512", clock);
    const Bytes data = {0x11, 0x22, 0x33, 0x44};

    spi_xfer(*p, {0xAF, 0x00, 0x10, 0x00, data[0]});  // no WREN: refused
    EXPECT_FALSE(p->busy());

    wren(*p);
    spi_xfer(*p, {0xAF, 0x00, 0x10, 0x00, data[0]});
    EXPECT_EQ(rdsr(*p), spi::SR_AAI | spi::SR_WEL | spi::SR_WIP);
    clock.advance(20 * US);
    for (size_t i = 1; i < data.size(); ++i) {
        EXPECT_EQ(rdsr(*p), spi::SR_AAI | spi::SR_WEL);
        spi_xfer(*p, {0xAF, data[i]});
        clock.advance(20 * US);
    }
    spi_xfer(*p, {0x03, 0, 0, 0}, 1);  // only AAI, RDSR and WRDI while in AAI
    EXPECT_EQ(p->guest_errors(), 1u);
    spi_xfer(*p, {0x04});
    EXPECT_EQ(rdsr(*p), 0x00);
    EXPECT_EQ(spi_read(*p, 0x1000, 5), (Bytes{0x11, 0x22, 0x33, 0x44, 0xFF}));

    // Byte program 0x02 takes one byte.
    wren(*p);
    spi_xfer(*p, {0x02, 0x00, 0x20, 0x00, 0x5A, 0x6B});
    clock.advance(20 * US);
    EXPECT_EQ(spi_read(*p, 0x2000, 2), (Bytes{0x5A, 0xFF}));
}

TEST(SpiSst45, ByteProgramEraseAndStatusStream)
{
    Clock clock;
    auto p = make<sim::SpiFlash>("SST45LF010", clock);
    p->load(Bytes(p->size(), 0x00));

    // Erase: 60, three bytes, D0 confirm, one more byte; no WREN needed.
    spi_xfer(*p, {0x60, 0x00, 0x00, 0x00, 0xC0, 0x00});  // wrong confirm
    EXPECT_FALSE(p->busy());
    EXPECT_EQ(p->guest_errors(), 1u);
    spi_xfer(*p, {0x60, 0x00, 0x00, 0x00, 0xD0, 0x00});
    EXPECT_TRUE(p->busy());

    // The stream answers one status per byte while selected; bit 0 = ready.
    p->select(true);
    EXPECT_EQ(p->transfer(0x9F), 0xFF);
    EXPECT_EQ(p->transfer(0) & 1, 0);
    clock.advance(70 * MS);
    EXPECT_EQ(p->transfer(0) & 1, 0);  // latched at the end of the byte before
    EXPECT_EQ(p->transfer(0) & 1, 1);
    p->select(false);
    EXPECT_EQ(p->content(), Bytes(p->size(), 0xFF));

    // Program: 10, address (the top byte is ignored), data, one more byte.
    spi_xfer(*p, {0x10, 0x31, 0x23, 0x45, 0xA5, 0x00});
    EXPECT_TRUE(p->busy());
    clock.advance(20 * US);
    EXPECT_FALSE(p->busy());
    EXPECT_EQ(p->content()[0x12345], 0xA5);
    EXPECT_EQ(p->content()[0x12346], 0xFF);
}

// The same instructions bit by bit and byte by byte give the same answers
// and leave the same content.
TEST(SpiBits, BitLevelMatchesByteLevel)
{
    for (const char* part : {"M25P05", "AT25F1024", "SST25VF512"}) {
        SCOPED_TRACE(part);
        Clock clock_a, clock_b;
        auto a = make<sim::SpiFlash>(part, clock_a);
        auto b = make<sim::SpiFlash>(part, clock_b);
        Bytes img = pattern(a->size(), 0x21, 5);
        a->load(img);
        b->load(img);

        struct Step {
            std::initializer_list<uint8_t> out;
            size_t nread;
        };
        const Step steps[] = {
            {{0x06}, 0}, {{0x05}, 2}, {{0x02, 0x00, 0x01, 0x80, 0x00}, 3}, {{0x05}, 2},
            {{0x03, 0x00, 0x01, 0x7E}, 4}, {{0xAB, 0, 0, 0}, 3}, {{0x15}, 2},
            {{0x90, 0, 0, 1}, 3}, {{0x0B, 0x00, 0x00, 0x10, 0x00}, 3},
        };
        for (const Step& s : steps) {
            EXPECT_EQ(spi_xfer(*a, s.out, s.nread), spi_bits(*b, s.out, s.nread))
                << "op " << int(*s.out.begin());
            clock_a.advance(5 * MS);
            clock_b.advance(5 * MS);
        }
        EXPECT_EQ(a->content(), b->content());
        EXPECT_EQ(a->guest_errors(), b->guest_errors());
        EXPECT_NE(a->content(), img);  // the program took place
    }
}

TEST(SpiBits, FirstAnswerBitIsOutBeforeTheNextRisingEdge)
{
    Clock clock;
    auto p = make<sim::SpiFlash>("SST25VF512", clock, true);  // status 0x0C
    p->select(true);
    EXPECT_TRUE(p->miso());  // not driving
    for (int k = 7; k >= 0; --k) {
        p->clock_rising(((0x05 >> k) & 1) != 0);
        p->clock_falling();
    }
    uint8_t got = 0;
    for (int k = 0; k < 8; ++k) {
        got = uint8_t((got << 1) | (p->miso() ? 1 : 0));
        p->clock_rising(false);
        p->clock_falling();
    }
    p->select(false);
    EXPECT_EQ(got, 0x0C);
    EXPECT_TRUE(p->miso());
}
