// Pure logic of the parallel-flash road: the translation tables of the
// board wiring (and that the simulator's wiring decoder is their exact
// inverse), the ROM type code table, the part-table lookups and the image
// check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "ati/ati.h"
#include "platform/sim/ati/ati_card.h"

namespace {

TEST(Translation, PlainTablesAreIdentity)
{
    const std::unique_ptr<AtiRun> run = new_ati_run();
    AtiRun& r = *run;
    RomRemap(r, 0);
    EXPECT_EQ(r.ReMap, 0u);
    for (uint32_t v = 0; v < 256; ++v) {
        EXPECT_EQ(r.WrData[v], v);
        EXPECT_EQ(r.RdData[v], v);
    }
    for (uint32_t a : {0u, 1u, 0x2AAAu, 0x5555u, 0xFFFFu, 0x1ABCDu})
        EXPECT_EQ(rom_offset(r, a), a);
}

TEST(Translation, PermutedReadUndoesWrite)
{
    const std::unique_ptr<AtiRun> run = new_ati_run();
    AtiRun& r = *run;
    RomRemap(r, 1);
    for (uint32_t v = 0; v < 256; ++v)
        EXPECT_EQ(r.RdData[r.WrData[v]], v) << v;
}

TEST(Translation, PermutedCommandCycles)
{
    const std::unique_ptr<AtiRun> run = new_ati_run();
    AtiRun& r = *run;
    RomRemap(r, 1);
    struct Row {
        uint32_t addr;
        uint8_t data;
        uint32_t off;
        uint8_t wire;
    };
    const Row rows[] = {
        {0x5555, 0xAA, 0x2DAA, 0xD2},
        {0x2AAA, 0x55, 0xC255, 0x2D},
        {0x5555, 0x90, 0x2DAA, 0x48},
        {0x0001, 0x00, 0x0400, 0x00},
        {0x10001, 0x00, 0x10400, 0x00},  // bits 16 and above are kept
    };
    for (const Row& row : rows) {
        EXPECT_EQ(rom_offset(r, row.addr), row.off) << std::hex << row.addr;
        EXPECT_EQ(r.WrData[row.data], row.wire) << std::hex << int(row.data);
    }
}

TEST(Translation, AnyNonZeroArgumentBuildsThePermutedTables)
{
    const std::unique_ptr<AtiRun> run = new_ati_run();
    AtiRun& r = *run;
    RomRemap(r, 1);
    std::vector<uint8_t> wr(r.WrData, r.WrData + 256), rd(r.RdData, r.RdData + 256);
    std::vector<uint16_t> lo(r.LoAddr, r.LoAddr + 256), hi(r.HiAddr, r.HiAddr + 256);
    RomRemap(r, 7);
    EXPECT_EQ(r.ReMap, 7u);
    EXPECT_EQ(std::vector<uint8_t>(r.WrData, r.WrData + 256), wr);
    EXPECT_EQ(std::vector<uint8_t>(r.RdData, r.RdData + 256), rd);
    EXPECT_EQ(std::vector<uint16_t>(r.LoAddr, r.LoAddr + 256), lo);
    EXPECT_EQ(std::vector<uint16_t>(r.HiAddr, r.HiAddr + 256), hi);
}

// The board model's permuted wiring must deliver every logical address
// and data byte the program's tables encode to the same pins.
TEST(Translation, SimulatedPermutedWiringMatchesTheTables)
{
    const std::unique_ptr<AtiRun> run = new_ati_run();
    AtiRun& r = *run;
    RomRemap(r, 1);
    for (uint32_t a = 0; a < 0x10000; ++a)
        ASSERT_EQ(sim::wire_address(sim::Wiring::permuted, rom_offset(r, a)), a) << std::hex << a;
    for (uint32_t v = 0; v < 256; ++v) {
        EXPECT_EQ(sim::wire_write_data(sim::Wiring::permuted, r.WrData[v]), v);
        EXPECT_EQ(r.RdData[sim::wire_read_data(sim::Wiring::permuted, static_cast<uint8_t>(v))], v);
    }
}

TEST(Translation, InvertedWiringComplementsBothWays)
{
    EXPECT_EQ(sim::wire_address(sim::Wiring::inverted, 0xAAAA), 0x5555u);
    // Only the low 16 bits are complemented: 0xFFFF becomes 0 while bit 16 stays set.
    EXPECT_EQ(sim::wire_address(sim::Wiring::inverted, 0x1FFFF), 0x10000u);
    EXPECT_EQ(sim::wire_write_data(sim::Wiring::inverted, 0x55), 0xAA);
    EXPECT_EQ(sim::wire_read_data(sim::Wiring::inverted, 0xBF), 0x40);
}

TEST(RomTypeCode, KindNameAndSerialSize)
{
    struct Row {
        uint32_t code;
        const char* name;
        // True for "No ROM" codes as well as "Parallel" ones, whereas named_parallel holds only
        // for 4, 8 and 14. Both kinds have a serial size of 0.
        bool parallel_kind;
        bool named_parallel;
        uint32_t sf_size;
    };
    const Row rows[] = {
        {0, "No ROM", true, false, 0},          {1, "No ROM", true, false, 0},
        {2, "No ROM", true, false, 0},          {3, "No ROM", true, false, 0},
        {4, "Parallel", true, true, 0},         {5, "ATMEL", false, false, 0x20000},
        {6, "ST M25P05", false, false, 0x10000}, {7, "SST 25VF512", false, false, 0x10000},
        {8, "Parallel", true, true, 0},         {9, "AT25F512", false, false, 0x10000},
        {10, "Pm25LV512", false, false, 0x10000}, {11, "ST M25P05", false, false, 0x10000},
        {12, "ST M25P05", false, false, 0x10000}, {13, "No ROM", true, false, 0},
        {14, "Parallel", true, true, 0},        {15, "Pm25LV010", false, false, 0x20000},
    };
    for (const Row& r : rows) {
        EXPECT_STREQ(SRomType[r.code], r.name) << r.code;
        EXPECT_EQ(rom_code_parallel_kind(r.code), r.parallel_kind) << r.code;
        EXPECT_EQ(rom_code_is_parallel(r.code), r.named_parallel) << r.code;
        EXPECT_EQ(Get_RomSFSize(static_cast<uint16_t>(r.code)), r.sf_size) << r.code;
    }
    // 16 is the first code past the table, and it must not count as parallel.
    EXPECT_FALSE(rom_code_parallel_kind(16));
}

TEST(RomTypeCode, InvertedAndHdcpBoards)
{
    EXPECT_TRUE(board_is_inverted(0x514C, 0, 8));
    // Each refused case differs from the accepted call above in just one argument.
    EXPECT_FALSE(board_is_inverted(0x514C, 1, 8));
    EXPECT_FALSE(board_is_inverted(0x514C, 0, 0));  // "No ROM" is not "Parallel"
    EXPECT_FALSE(board_is_inverted(0x514D, 0, 8));
    EXPECT_TRUE(chip_is_hdcp(0x5157));
    EXPECT_TRUE(chip_is_hdcp(0x4C57));
    EXPECT_FALSE(chip_is_hdcp(0x5159));
}

TEST(PartTable, FirstRecordOfAnIdWinsAndZeroIsAnId)
{
    const std::unique_ptr<AtiRun> run = new_ati_run();
    AtiRun& r = *run;
    ROMINFO table[3] = {};
    table[0] = {0xD4BF, "FIRST", 0x10000, 0};
    table[1] = {0xD4BF, "SECOND", 0x20000, 128};
    table[2] = {0x0000, "ZERO", 0x8000, 0};
    std::copy(table, table + 3, r.rominfo);
    r.nrom = 3;
    EXPECT_STREQ(RomType(r, 0xD4BF), "FIRST");
    EXPECT_EQ(RomSize(r, 0xD4BF), 0x10000u);
    EXPECT_STREQ(RomType(r, 0), "ZERO");
    EXPECT_EQ(RomSize(r, 0), 0x8000u);
    EXPECT_EQ(RomType(r, 0xAA55), nullptr);
    EXPECT_EQ(RomSize(r, 0xAA55), 0u);
}

TEST(ImageCheck, FirstFailedTest)
{
    std::vector<uint8_t> ok(512, 0);
    ok[0] = 0x55;
    ok[1] = 0xAA;
    // The length byte counts units of 512 bytes, so 1 matches the vector's size exactly.
    ok[2] = 1;
    ok[10] = 0x80;
    ok[11] = 0x80;  // 0x55 + 0xAA + 1 + 0x80 + 0x80 = 0x200: 0 in 8 bits
    std::vector<uint8_t> bad_sum = ok;
    bad_sum[100] = 1;
    // All non-zero bytes lie below index 12, so these 300 bytes still sum to 0 in 8 bits. The
    // result 4 therefore comes from the missing length, not from the sum.
    std::vector<uint8_t> short_image(ok.begin(), ok.begin() + 300);  // declares 512 bytes
    struct Row {
        std::vector<uint8_t> bytes;
        int result;
    };
    // The results follow the order of the tests: first byte, second byte, length byte, then size
    // and sum. The two-byte row must give 2 without a third byte being there, and the empty row
    // gives 1.
    const Row rows[] = {
        {{}, 1},
        {{0x54, 0xAA, 1}, 1},
        {{0x55, 0x00}, 2},
        {{0x55, 0xAA, 0x00}, 3},
        {ok, 0},
        {bad_sum, 4},
        {short_image, 4},
    };
    for (const Row& r : rows)
        EXPECT_EQ(RomFileCheck(std::span<const uint8_t>(r.bytes)), r.result) << r.bytes.size();
}

} // namespace
