// The configuration reader: words, comments, scan rules, limits, echo.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "ati/run.h"

namespace {

class Config : public ::testing::Test {
protected:
    // Each test on a fresh run, its tables under the names the reader fills.
    std::unique_ptr<AtiRun> run = new_ati_run();
    ASICINFO (&asicinfo)[MAX_ASIC] = run->asicinfo;
    ROMINFO (&rominfo)[MAX_ROM] = run->rominfo;
    unsigned short& nasic = run->nasic;
    unsigned short& nrom = run->nrom;
    unsigned short& errorcount = run->errorcount;
    unsigned short& delaycount = run->delaycount;

    // The run made anew in its place, as the next run of the program has it.
    void fresh()
    {
        run->~AtiRun();
        new (run.get()) AtiRun;
    }

    // Reads text as the configuration file and returns what was printed
    // (the -d echo).
    std::string read(const std::string& text, bool debug = true)
    {
        FILE* fp = std::tmpfile();
        EXPECT_NE(fp, nullptr);
        if (!fp)
            return "";
        std::fwrite(text.data(), 1, text.size(), fp);
        std::rewind(fp);
        run->options.debugMode = debug ? 1 : 0;
        ::testing::internal::CaptureStdout();
        readconfig(*run, fp);
        std::string out = ::testing::internal::GetCapturedStdout();
        std::fclose(fp);
        return out;
    }
};

TEST_F(Config, StoresEveryFieldOfEachRecord)
{
    // Some values change on the way in: the id is masked, 5B61 & FFF0 = 5B60, and the description
    // is cut to 15 characters. The prefix and leading zero of 0x0e4 are gone in the echo.
    std::string out = read(
        "asic 5B61 fff0 RADEON_X300_LONGNAME 0x0e4 f00000 300000\n"
        "init_reg 30 fffeffff 10000 ffffffff 0\n"
        "end_reg 4c 0 1\n"
        "wr_en 60 fffffffe 1\n"
        "wr_dis 60 fffffffe 0\n"
        "rom d4bf SST39VF512 10000 0\n"
        "rom 5dbf SST29EE512 10000 128\n");
    EXPECT_EQ(out,
              "0: asic 5b60 fff0 RADEON_X300_LON e4 f00000 300000\n"
              "init_reg 30 fffeffff 10000 ffffffff 0\n"
              "end_reg 4c 0 1\n"
              "wr_en 60 fffffffe 1\n"
              "wr_dis 60 fffffffe 0\n"
              "rom d4bf SST39VF512 10000 0\n"
              "rom 5dbf SST29EE512 10000 128\n");
    ASSERT_EQ(nasic, 1);
    ASSERT_EQ(nrom, 2);
    const ASICINFO& a = asicinfo[0];
    EXPECT_STREQ(a.ref, "asic");
    EXPECT_EQ(a.id, 0x5B60);
    EXPECT_EQ(a.idmask, 0xFFF0);
    EXPECT_STREQ(a.desc, "RADEON_X300_LON");
    EXPECT_EQ(a.flreg, 0xE4);
    EXPECT_EQ(a.flmask, 0xF00000u);
    EXPECT_EQ(a.flval, 0x300000u);
    EXPECT_EQ(a.ninit, 1);
    EXPECT_EQ(a.nres, 0);
    EXPECT_EQ(a.nend, 1);
    EXPECT_EQ(a.nenable, 1);
    EXPECT_EQ(a.ndisable, 1);
    // The values of init_reg in file order: register, and, or, second and, second or. The other
    // three lists have a single and/or pair.
    EXPECT_EQ(a.initreg[0], 0x30);
    EXPECT_EQ(a.initand[0], 0xFFFEFFFFu);
    EXPECT_EQ(a.initor[0], 0x10000u);
    EXPECT_EQ(a.initand2[0], 0xFFFFFFFFu);
    EXPECT_EQ(a.initor2[0], 0u);
    EXPECT_EQ(a.endreg[0], 0x4C);
    EXPECT_EQ(a.endor[0], 1u);
    EXPECT_EQ(a.enreg[0], 0x60);
    EXPECT_EQ(a.enand[0], 0xFFFFFFFEu);
    EXPECT_EQ(a.disreg[0], 0x60);
    EXPECT_EQ(a.disor[0], 0u);
    EXPECT_EQ(rominfo[1].id, 0x5DBF);
    EXPECT_STREQ(rominfo[1].desc, "SST29EE512");
    // The size is read as hexadecimal but the sector size as decimal: 10000 is 0x10000 bytes, 128
    // is 128.
    EXPECT_EQ(rominfo[1].size, 0x10000u);
    EXPECT_EQ(rominfo[1].segsize, 128u);
    EXPECT_EQ(errorcount, 1);
    EXPECT_EQ(delaycount, 1);
}

TEST_F(Config, KeywordCaseKeptInRef)
{
    std::string out = read("ASIC 4e44 ffff R300 ffff 0 0\nAsic_SF 5b60 ffff X300 ffff 0 0\nROM d4bf A 1 0\n");
    // Keywords match in any case and are echoed in lower case, so the echo can't show the file's
    // spelling; ref has to be checked for that.
    EXPECT_EQ(out, "0: asic 4e44 ffff R300 ffff 0 0\n1: asic_sf 5b60 ffff X300 ffff 0 0\nrom d4bf A 1 0\n");
    ASSERT_EQ(nasic, 2);
    EXPECT_STREQ(asicinfo[0].ref, "ASIC");
    EXPECT_STREQ(asicinfo[1].ref, "Asic_SF");
}

struct WordCase {
    // Becomes the suffix of the test's name, so it has to be unique in its suite and made of
    // letters and digits.
    const char* name;
    const char* text;
    const char* echo;  // the stored entries, in file order
};

class ConfigWords : public Config, public ::testing::WithParamInterface<WordCase> {};

// The echo is on by default and compared whole, so a record that should have been skipped fails as
// surely as a missing one.
TEST_P(ConfigWords, EchoShowsWhatWasStored) { EXPECT_EQ(read(GetParam().text), GetParam().echo); }

// A keyword's values may run over line ends; after the last one the rest of that line is dropped,
// hence the SKIPPED records. A first word that is no keyword costs its whole line, or the next
// line if it stood alone. A tab doesn't end the keyword, yet it does separate values: in "rom 3
// A\tB 1 0" the description is A, the size is B read as hexadecimal b, the sector size is 1, and
// the 0 is left over.
INSTANTIATE_TEST_SUITE_P(
    Rules, ConfigWords,
    ::testing::Values(
        WordCase{"KeywordAloneTakesNextLine",
                 "rom\nd4bf A 10000 0 rom 1 SKIPPED 1 0\nrom 2 B 1 0\n",
                 "rom d4bf A 10000 0\nrom 2 B 1 0\n"},
        WordCase{"ValuesSpanLines", "rom d4bf\n  A\n\n 10000\n0 rom 1 SKIPPED 1 0\nrom 2 B 1 0\n",
                 "rom d4bf A 10000 0\nrom 2 B 1 0\n"},
        WordCase{"NonKeywordAloneSkipsNextLine", "bogus\nrom 1 SKIPPED 1 0\nrom 2 KEPT 1 0\n",
                 "rom 2 KEPT 1 0\n"},
        WordCase{"NonKeywordWithMoreOnLine", "bogus rom 1 SKIPPED 1 0\nrom 2 KEPT 1 0\n", "rom 2 KEPT 1 0\n"},
        WordCase{"Comments",
                 "; rom 1 COMMENT 1 0\n   ;rom 1 COMMENT 1 0\nrom 2 A 1 0 ; note\nrom;note rom 1 X 1 0\n3 B 1 0\n;last",
                 "rom 2 A 1 0\nrom 3 B 1 0\n"},
        WordCase{"SemicolonInValues",
                 "rom ;d4bf A 1 0\nrom d4bf S;T 10000 0\nasic 4e44 ;ffff R300 ffff 0 0\nrom 1 X 1;0\n",
                 "rom d4bf S;T 10000 0\n"},
        WordCase{"LinesThatDoNotScan",
                 // "rom 2 B" fails on the next line's first word, so that line goes too.
                 "asic 4e44 ffff R300 ffff zz 0\nrom d4bf A 10000 x\nrom 2 B\nrom 3 C 1 0\nrom 5 D 1 0\nrom 4\n",
                 "rom 5 D 1 0\n"},
        WordCase{"PrefixAndSignsAsScanfReadsThem", "rom 0XD4BF A 0x10000 +128\n", "rom d4bf A 10000 128\n"},
        WordCase{"SixteenBitFieldsKeepLowBits",
                 "asic 14e44 1ffff R300 2ffff ffffffff 0\ninit_reg 10030 1 2 3 4\n",
                 "0: asic 4e44 ffff R300 ffff ffffffff 0\ninit_reg 30 1 2 3 4\n"},
        WordCase{"RegistersBeforeFirstAsicIgnored",
                 "init_reg 30 1 2 3 4\nend_reg 1 2 3\nwr_en 1 2 3\nwr_dis 1 2 3\nasic 1 ffff A ffff 0 0\n",
                 "0: asic 1 ffff A ffff 0 0\n"},
        WordCase{"TabIsAWordCharacter", "\trom 1 X 1 0\nrom\t2 X 1 0\nrom 3 A\tB 1 0\n", "rom 3 A b 1\n"},
        WordCase{"CrLfLineEnds", "bogus\r\nrom 1 SKIPPED 1 0\r\nasic\r\n4e44 ffff R300 ffff 0 0\r\nrom 2 A 1 0\r\n",
                 "0: asic 4e44 ffff R300 ffff 0 0\nrom 2 A 1 0\n"},
        WordCase{"LongDescriptionCut",
                 "rom d4bf AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
                 "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA 123 4\n",
                 "rom d4bf AAAAAAAAAAAAAAA 123 4\n"},
        WordCase{"LongWordIsNoKeyword",
                 "romxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
                 "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx 1 X 1 0\nrom 2 Y 1 0\n",
                 "rom 2 Y 1 0\n"},
        WordCase{"EmptyFile", "", ""},
        WordCase{"KeywordAtEndOfFile", "rom 1 A 1 0\nasic", "rom 1 A 1 0\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Config, QuietWithoutDebug)
{
    EXPECT_EQ(read("asic 4e44 ffff R300 ffff 0 0\nrom d4bf A 1 0\n", false), "");
    EXPECT_EQ(nasic, 1);
    EXPECT_EQ(nrom, 1);
}

TEST_F(Config, AsicAndRomLimits)
{
    std::string text;
    // One record more than fits. The decimal ids are read as hexadecimal, so the 64th line stores
    // id 0x64 and is echoed as 64.
    for (int i = 0; i < 65; ++i)
        text += "asic " + std::to_string(i + 1) + " ffff A" + std::to_string(i) + " ffff 0 0\n";
    text += "init_reg 30 1 2 3 4\n";  // goes to the 64th record
    for (int i = 0; i < 257; ++i)
        text += "rom " + std::to_string(i + 1) + " R" + std::to_string(i) + " 1 0\n";
    const std::string out = read(text);
    EXPECT_EQ(nasic, 64);
    EXPECT_EQ(nrom, 256);
    EXPECT_STREQ(asicinfo[63].desc, "A63");
    EXPECT_EQ(asicinfo[63].ninit, 1);
    EXPECT_EQ(asicinfo[63].initreg[0], 0x30);
    EXPECT_STREQ(rominfo[255].desc, "R255");
    EXPECT_NE(out.find("63: asic 64 ffff A63 ffff 0 0\n"), std::string::npos);
    // The names count from 0, so A64 and R256 are the first ones past the limits.
    EXPECT_EQ(out.find("A64"), std::string::npos);
    EXPECT_EQ(out.find("R256"), std::string::npos);
}

TEST_F(Config, RegisterListLimits)
{
    std::string text = "asic 1 ffff A ffff 0 0\n";
    // 17 rounds overrun both limits: 16 entries for init_reg and end_reg, 8 for wr_en and wr_dis.
    for (int i = 0; i < 17; ++i) {
        const std::string r = std::to_string(i + 1);
        text += "init_reg " + r + " 1 2 3 4\nend_reg " + r + " 1 2\nwr_en " + r + " 1 2\nwr_dis " + r + " 1 2\n";
    }
    const std::string out = read(text);
    const ASICINFO& a = asicinfo[0];
    EXPECT_EQ(a.ninit, 16);
    EXPECT_EQ(a.nend, 16);
    EXPECT_EQ(a.nenable, 8);
    EXPECT_EQ(a.ndisable, 8);
    // Slot 15 holds the sixteenth line, whose "16" was read as hexadecimal: 0x16, not 0x10.
    EXPECT_EQ(a.initreg[15], 0x16);
    EXPECT_EQ(a.endreg[15], 0x16);
    EXPECT_EQ(a.enreg[7], 0x8);
    EXPECT_EQ(a.disreg[7], 0x8);
    EXPECT_EQ(out.find("init_reg 17 "), std::string::npos);
    EXPECT_NE(out.find("wr_en 8 1 2\n"), std::string::npos);
    EXPECT_EQ(out.find("wr_en 9 "), std::string::npos);
    EXPECT_EQ(out.find("wr_dis 9 "), std::string::npos);
    EXPECT_NE(out.find("end_reg 16 1 2\n"), std::string::npos);
    EXPECT_EQ(out.find("end_reg 17 "), std::string::npos);
}

// Files made of keyword soup, numbers of every size, comments, tabs, CRs,
// long words and raw bytes: whatever the reader stores stays inside the
// tables and their limits, and every text it stores is terminated.
TEST_F(Config, HostileFilesStayInsideTheTables)
{
    const char* tokens[] = {"asic",   "ASIC_SF", "rom",  "init_reg", "end_reg", "wr_en", "wr_dis", "repeat",
                            "delay",  "0x",      "ffff", "-1",       "0",       "1",     ";",      "\t",
                            "\r",    "\n",     "\n",  " ",        " ",       "99999999999999999999"};
    uint32_t seed = 12345;
    long stored_asic = 0, stored_rom = 0, stored_regs = 0;  // the soup reaches every table
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    for (int file = 0; file < 200; ++file) {
        std::string text;
        const int n = 50 + static_cast<int>(next() % 3000);
        for (int i = 0; i < n; ++i) {
            const uint32_t r = next() % 100;
            if (r < 70)
                text += tokens[next() % (sizeof tokens / sizeof *tokens)];
            else if (r < 85)
                text += std::to_string(next() * next());
            else if (r < 95)
                text += " " + std::string(next() % 300, static_cast<char>('A' + next() % 26)) + " ";
            else
                text += static_cast<char>(next() & 0xFF);
            text += ' ';
        }
        fresh();
        read(text, file % 2 == 0);
        SCOPED_TRACE(file);
        ASSERT_LE(nasic, MAX_ASIC);
        ASSERT_LE(nrom, MAX_ROM);
        EXPECT_GE(errorcount, 1);
        stored_asic += nasic;
        stored_rom += nrom;
        for (int i = 0; i < nasic; ++i) {
            const ASICINFO& a = asicinfo[i];
            stored_regs += a.ninit + a.nend + a.nenable + a.ndisable;
            EXPECT_NE(std::memchr(a.ref, 0, sizeof a.ref), nullptr);
            EXPECT_NE(std::memchr(a.desc, 0, sizeof a.desc), nullptr);
            EXPECT_LE(a.ninit, 16);
            EXPECT_LE(a.nend, 16);
            EXPECT_LE(a.nenable, 8);
            EXPECT_LE(a.ndisable, 8);
            EXPECT_EQ(a.nres, 0);
        }
        for (int i = 0; i < nrom; ++i)
            EXPECT_NE(std::memchr(rominfo[i].desc, 0, sizeof rominfo[i].desc), nullptr);
    }
    EXPECT_GT(stored_asic, 0);
    EXPECT_GT(stored_rom, 0);
    EXPECT_GT(stored_regs, 0);
}

struct CountCase {
    const char* name;
    const char* text;
    unsigned short errors, delays;
};

class ConfigCounts : public Config, public ::testing::WithParamInterface<CountCase> {};

TEST_P(ConfigCounts, RepeatAndDelay)
{
    // No row expects 9, so a value left over from before the call can't pass.
    errorcount = 9, delaycount = 9;  // readconfig starts from the defaults
    EXPECT_EQ(read(GetParam().text), "");
    EXPECT_EQ(errorcount, GetParam().errors);
    EXPECT_EQ(delaycount, GetParam().delays);
}

// Both values go up to 16; a larger one is refused, not clamped or cut: 65538 would be 2 in 16
// bits, but repeat stays 1. Zero is kept for delay and becomes 1 for repeat.
INSTANTIATE_TEST_SUITE_P(Tuning, ConfigCounts,
                         ::testing::Values(CountCase{"Defaults", "", 1, 1}, CountCase{"Set", "repeat 5\ndelay 7\n", 5, 7},
                                           CountCase{"ZeroRepeatCountsAsOne", "REPEAT 0\nDelay 0\n", 1, 0},
                                           CountCase{"AtTheLimits", "repeat 16\ndelay 16\n", 16, 16},
                                           // Out of range: the line is unreadable, the default stays.
                                           CountCase{"PastTheLimits", "repeat 17\ndelay 17\n", 1, 1},
                                           CountCase{"PastSixteenBits", "repeat 65538\ndelay 65537\n", 1, 1},
                                           CountCase{"PastAnyInteger", "repeat 99999999999\ndelay -1\n", 1, 1},
                                           CountCase{"NegativeLeavesTheEarlierValue", "repeat 5\nrepeat -5\n", 5, 1},
                                           CountCase{"UnreadableWordThenNextLine", "repeat x\ndelay\n3\n", 1, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// Part sizes and sector sizes that would make a flash run for hours (or
// wrap the sector loop) make the record unreadable; nothing is stored.
struct RomCase {
    const char* name;
    const char* line;
    bool stored;
};

class ConfigRomNumbers : public Config, public ::testing::WithParamInterface<RomCase> {};

TEST_P(ConfigRomNumbers, SizesBeyondThePartAreRefused)
{
    const std::string out = read(GetParam().line);
    EXPECT_EQ(nrom, GetParam().stored ? 1 : 0) << out;
    EXPECT_EQ(out.empty(), !GetParam().stored) << out;
}

// The size is hexadecimal and at most 0x20000, so 20001 is one byte too many. The sector size is
// decimal and at most the part's size: for 10000, which is 65536 bytes, 65536 is accepted and
// 65537 refused.
INSTANTIATE_TEST_SUITE_P(
    Bounds, ConfigRomNumbers,
    ::testing::Values(RomCase{"ByteWise", "rom d4bf SST39VF512 10000 0\n", true},
                      RomCase{"SectorIsTheWholePart", "rom d4bf SST39VF512 10000 65536\n", true},
                      RomCase{"WindowSizedPart", "rom 07bf SST29EE010 20000 128\n", true},
                      RomCase{"NegativeSector", "rom d4bf SST39VF512 10000 -1\n", false},
                      RomCase{"SectorLargerThanThePart", "rom d4bf SST39VF512 10000 65537\n", false},
                      RomCase{"SectorPastAnyInteger", "rom d4bf SST39VF512 10000 99999999999\n", false},
                      RomCase{"PartLargerThanTheWindow", "rom d4bf SST39VF512 20001 0\n", false},
                      RomCase{"PartOfFourGigabytes", "rom d4bf SST39VF512 ffffffff 128\n", false},
                      RomCase{"NegativePart", "rom d4bf SST39VF512 -1 0\n", false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
