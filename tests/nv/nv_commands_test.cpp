// The NVIDIA driver's command line, identity, checksum, save, version and
// CRC lines, discovery and the failures of mapping and PROM access, end to
// end through quorvel-sim.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <vector>

#include "tests/nv/nv_fixture.h"

using namespace nvtest;

namespace {

const std::string USAGE =
    "\nExample of use: QRV13 -p BIOS.ROM\n"
    " -p <filename>  Flash the ROM using <filename>, then do compare and checksum.\n"
    " -s <filename>  Read ROM and save to <filename>.\n"
    " -v            Display VGA card model name and BIOS version.\n"
    " -c            Display ROM check sum.\n";

const std::string TITLE = "\nHalvorn Flash Utility V1.4\n\nThis is NVIDIA VGA card\n";

// What the card holds before a run: the default image extended to the size of the part, so tests
// can also edit bytes behind the image.
std::string old_content() { return content(image::build_nv_image(image_spec())); }
// The file to program, without the extension to the part size. It is built from other arguments
// than the card's content, so a programmed card can be told from an untouched one.
std::string new_file() { return bytes(image::build_nv_image(image_spec(0x4000, 3, 4))); }

// Command-line scan: which file each line programs, if any.
struct ScanCase {
    const char* name;
    std::vector<std::string> args;
    const char* programs;  // the file programmed, or null
    const char* message;   // a line the output must hold, or null
    int status;            // 0 normal end, 1 a failure
};

void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

class CommandLine : public testing::TestWithParam<ScanCase> {};

// The file "s" exists so that "-ps" can succeed as -p with the attached name "s". Where a file is
// programmed, the test asks for the opening line, a clean compare and the new bytes in the card;
// otherwise the flash must be unchanged.
TEST_P(CommandLine, SelectsCommandAndFile)
{
    const ScanCase& c = GetParam();
    std::string file = new_file();
    SimResult r = run({{"SST29EE512"}}, c.args, {{"BIOS.ROM", file}, {"s", file}, {"card.rom", old_content()}});
    EXPECT_EQ(r.status, c.status) << r.out;
    if (c.programs) {
        EXPECT_NE(r.out.find(std::string("Opened ") + c.programs + " successfully.\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("no miscompares.\n"), std::string::npos) << r.out;
        // Only the length of the file is compared, because the part is larger than the file.
        EXPECT_TRUE(r.files_after["card.rom"].substr(0, file.size()) == file);
    } else {
        EXPECT_FALSE(flash_changed(r));
    }
    if (c.message) {
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    }
}

// The name may be attached, follow the option or stand before it, and -u takes names in the same
// ways as -p. A command without a name fails with an empty name in the message, while a line
// without any known command ends normally with status 0. In OnlyTheNextArgument other.rom does not
// exist, so trying to open it would show up.
INSTANTIATE_TEST_SUITE_P(
    Scan, CommandLine,
    testing::Values(ScanCase{"Separate", {"-p", "BIOS.ROM"}, "BIOS.ROM", nullptr, 0},
                    ScanCase{"Attached", {"-pBIOS.ROM"}, "BIOS.ROM", nullptr, 0},
                    ScanCase{"SlashUpper", {"/PBIOS.ROM"}, "BIOS.ROM", nullptr, 0},
                    ScanCase{"NameFirst", {"BIOS.ROM", "-p"}, "BIOS.ROM", nullptr, 0},
                    ScanCase{"AtiOptionFirst", {"-nw", "-p", "BIOS.ROM"}, "BIOS.ROM", nullptr, 0},
                    ScanCase{"PsIsAFileNamedS", {"-ps"}, "s", nullptr, 0},
                    ScanCase{"OnlyTheNextArgument", {"-p", "BIOS.ROM", "other.rom"}, "BIOS.ROM", nullptr, 0},
                    ScanCase{"NoName", {"-p"}, nullptr, "Cannot open file: .\n", 1},
                    ScanCase{"MissingFile", {"-p", "NONE.ROM"}, nullptr, "Cannot open file: NONE.ROM.\n", 1},
                    ScanCase{"UncheckedSeparate", {"-u", "BIOS.ROM"}, "BIOS.ROM", nullptr, 0},
                    ScanCase{"UncheckedAttached", {"-uBIOS.ROM"}, "BIOS.ROM", nullptr, 0},
                    ScanCase{"UncheckedNoName", {"-u"}, nullptr, "Cannot open file: .\n", 1},
                    ScanCase{"OnlyAName", {"BIOS.ROM"}, nullptr, nullptr, 0},
                    ScanCase{"UnknownOption", {"-x"}, nullptr, nullptr, 0}),
    [](const testing::TestParamInfo<ScanCase>& i) { return std::string(i.param.name); });

// Comparing the whole output shows that the run stops after the mapping: no chip line, no
// identification and no error follow.
TEST(CommandLine, NoCommandMapsAndEnds)
{
    for (auto args : {std::vector<std::string>{"BIOS.ROM"}, std::vector<std::string>{"-nl"}}) {
        SimResult r = run({{"SST29EE512"}}, args, {{"card.rom", old_content()}});
        EXPECT_EQ(r.out, mapped_prefix());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(chip_int(r, 0, "prom_brackets"), 0);  // the EEPROM never touched
        EXPECT_TRUE(tones(r).empty());
    }
}

// Both commands fail on the empty name with the same text and status; they differ only in the
// tones, none for -p and three short ones for -s.
TEST(CommandLine, MissingProgramFileHasNoBeepsMissingSaveFileThree)
{
    SimResult p = run({{"SST29EE512"}}, {"-p"}, {{"card.rom", old_content()}});
    EXPECT_EQ(p.out, mapped_prefix() + chip_line() + "Cannot open file: .\n");
    EXPECT_TRUE(tones(p).empty());
    EXPECT_EQ(p.status, 1);

    SimResult s = run({{"SST29EE512"}}, {"-s"}, {{"card.rom", old_content()}});
    EXPECT_EQ(s.out, mapped_prefix() + chip_line() + "Cannot open file: .\n");
    EXPECT_EQ(tone_lengths(s), (std::vector<int>{10, 10, 10}));
    EXPECT_EQ(s.status, 1);
}

// An absolute path in the file's place names that file, behind -p, -u, -s
// and their DOS forms, so the backup path the program prints can be
// programmed back; a "/" letter in the command's place is still a command.
TEST(CommandLine, AnAbsolutePathInTheFilesPlaceNamesTheFile)
{
    // A directory of its own, so that the file can be found only through its absolute path and not
    // by its bare name in the directory of the run.
    ScratchDir elsewhere;
    const std::string file = new_file(), abs = elsewhere.path + "/BIOS.ROM";
    ASSERT_TRUE(write_file_bytes(abs, file));
    // In the last two lines other.rom is a decoy holding the card's old content. The absolute path
    // must win even over a name attached to -p; if the decoy were taken, both the "Opened" line
    // and the comparison of the card would fail.
    const std::vector<std::vector<std::string>> programs = {
        {"-p", abs}, {"/p", abs}, {"-u", abs}, {"/U", abs}, {"other.rom", "-p", abs}, {"-pother.rom", abs}};
    for (const auto& args : programs) {
        SCOPED_TRACE(args[0] + " " + args.back());
        SimResult r = run({{"SST29EE512"}}, args, {{"card.rom", old_content()}, {"other.rom", old_content()}});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("Opened " + abs + " successfully.\n"), std::string::npos) << r.out;
        EXPECT_TRUE(r.files_after["card.rom"].substr(0, file.size()) == file);
    }
    for (const char* save : {"-s", "/s"}) {
        SCOPED_TRACE(save);
        const std::string out = elsewhere.path + "/saved.rom";
        // Removes the result of the previous round; otherwise "/s" could pass on the file that
        // "-s" had left.
        std::remove(out.c_str());
        SimResult r = run({{"SST29EE512"}}, {save, out}, {{"card.rom", old_content()}});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("Successfully created " + out + ".\n"), std::string::npos) << r.out;
        const std::string saved = read_file_bytes(out);
        // An empty file would match any card in the comparison below, since it compares only as
        // many bytes as were saved.
        EXPECT_FALSE(saved.empty());
        EXPECT_TRUE(saved == r.files_after["card.rom"].substr(0, saved.size())) << "the ROM was not saved there";
    }
    // In the file's place a letter is a file name too (an option there was
    // never looked at).
    SimResult r = run({{"SST29EE512"}}, {"-p", "/p"}, {{"card.rom", old_content()}});
    EXPECT_NE(r.out.find("Cannot open file: /p.\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 1);
}

// The output is exactly title and usage, so none of the mapping lines were printed, and a file
// name behind "/?" changes nothing. Asking for help also ends with status 1.
TEST(CommandLine, HelpAndEmptyLineShowUsageBeforeMapping)
{
    for (auto args : {std::vector<std::string>{}, std::vector<std::string>{"-?"}, std::vector<std::string>{"/?", "BIOS.ROM"}}) {
        SimResult r = run({{"SST29EE512"}}, args, {{"card.rom", old_content()}});
        EXPECT_EQ(r.out, TITLE + USAGE);
        EXPECT_EQ(r.status, 1);
    }
}

// The name has 124 characters and must appear uncut in both messages.
TEST(CommandLine, LongFileNameIsPrintedWhole)
{
    std::string name(120, 'n');
    name += ".ROM";
    SimResult r = run({{"SST29EE512"}}, {"-s", name}, {{"card.rom", old_content()}});
    EXPECT_NE(r.out.find("Opened " + name + " successfully.\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Successfully created " + name + ".\n"), std::string::npos);
    EXPECT_EQ(r.status, 0);
}

// Discovery.
TEST(Discovery, UnsupportedChipListsTheSupportedDevices)
{
    Board b{"SST29EE512"};
    b.device = 0x002A;  // TNT2(Unk): OK 0
    SimResult r = run({b}, {"-v"}, {{"card.rom", old_content()}});
    // Names are right-aligned in 15 columns: "TNT" gets 12 blanks and "Ultra TNT2" gets 5. Longer
    // names, such as the Go5200 row checked below, start at the margin and are not cut.
    std::string head = TITLE + "The attached monitor may flicker\nas the PROM pins are enabled and disabled!\n\n"
                               "\nSupported device not found. Supported devices are:\n"
                               "            TNT (PCI ID=0x20)\n           TNT2 (PCI ID=0x28)\n     Ultra TNT2 (PCI ID=0x29)\n"
                               "          Vanta (PCI ID=0x2c)\n";
    ASSERT_EQ(r.out.substr(0, head.size()), head);
    // Counts the rows printed, so adding a supported chip to the table, or changing the mark of
    // one, changes this number.
    EXPECT_EQ(count(r.out, " (PCI ID=0x"), 396);
    EXPECT_EQ(count(r.out, "TNT2(Unk)"), 0);
    EXPECT_EQ(count(r.out, "NV10(ID2)"), 0);
    EXPECT_NE(r.out.find("\n    NV40 (040h) (PCI ID=0x40)\n"), std::string::npos);
    EXPECT_NE(r.out.find("\nNV34 (GeForce FX Go5200 32M/64M) (PCI ID=0x328)\n"), std::string::npos);
    // The list must end the output, with nothing printed after its last row.
    std::string last = "NV36 (NV36GL ,34Fh) (PCI ID=0x34f)\n";
    EXPECT_EQ(r.out.substr(r.out.size() - last.size()), last);
    EXPECT_EQ(tone_lengths(r), (std::vector<int>{10, 10, 10}));
    EXPECT_EQ(r.status, 1);
}

// The card in slot 01:00 comes first on the bus, yet the one in slot 02:00 is chosen, because the
// search goes by the order of the device table and not by slot.
TEST(Discovery, FirstTableRowWinsAndNamesTheChip)
{
    Board fx{"SST29EE512"};
    fx.device = 0x0322;
    fx.slot = "01:00";
    fx.content = "a.rom";
    Board gf = fx;
    gf.device = 0x00C1;
    gf.slot = "02:00";
    gf.content = "b.rom";
    SimResult r = run({fx, gf}, {"-c"}, {{"a.rom", old_content()}, {"b.rom", old_content()}});
    EXPECT_NE(r.out.find("NV PCI base address: 0x90000000.\n"), std::string::npos) << r.out;  // 0x00C1, slot 02:00
    EXPECT_EQ(r.status, 0);
}

// Two messages are expected, one from the mapping itself and one naming the chip that could not be
// mapped, and no command output after them.
TEST(Discovery, MappingRefused)
{
    Board b{"SST29EE512"};
    b.card_faults = "map_fails = true";
    SimResult r = run({b}, {"-v"}, {{"card.rom", old_content()}});
    EXPECT_EQ(r.out, TITLE + "The attached monitor may flicker\nas the PROM pins are enabled and disabled!\n\n"
                             "mapping physical address failed\nCannot map NV34 (GeForce FX 5200) with PCI ID=0x322.\n");
    EXPECT_EQ(tone_lengths(r), (std::vector<int>{10, 10, 10}));
    EXPECT_EQ(r.status, 1);
}

// The pins are checked before any access to the part, so all three commands end with the same two
// error lines. With -p the file has already been opened by then, which is why its line comes
// first.
TEST(PromAccess, StuckPinsFailEveryCommandWithoutTouchingThePart)
{
    Board b{"SST29EE512"};
    b.card_faults = "prom_stuck = true";
    struct {
        std::vector<std::string> args;
        std::string tail;
    } cases[] = {
        {{"-v"}, "Error: Could not enable the PROM pins!\nError: accessing EEPROM\n"},
        {{"-c"}, "Error: Could not enable the PROM pins!\nError: accessing EEPROM\n"},
        {{"-p", "BIOS.ROM"}, chip_line() + "Opened BIOS.ROM successfully.\nChecking for supported EEPROM...\n"
                                           "Error: Could not enable the PROM pins!\nError: accessing EEPROM\n"},
    };
    for (auto& c : cases) {
        SimResult r = run({b}, c.args, {{"BIOS.ROM", new_file()}, {"card.rom", old_content()}});
        EXPECT_EQ(r.out, mapped_prefix() + c.tail);
        EXPECT_EQ(tone_lengths(r), (std::vector<int>{10, 10}));
        EXPECT_FALSE(flash_changed(r));
        EXPECT_EQ(r.status, 1);
    }
}

// Identification through the save command, which also writes the ROM.
struct IdCase {
    const char* name;
    Board board;
    // The card file must fill the whole part: 0x10000 for the 64 KB parts and 0x20000 for the 128
    // KB ones.
    size_t part_size;
    const char* line;  // after "EEPROM man.ID,devcode "
    bool supported;
};

void PrintTo(const IdCase& c, std::ostream* os) { *os << c.name; }

class Identify : public testing::TestWithParam<IdCase> {};

// The save command is a convenient probe, as it identifies the part and then reads it without
// writing. The output file is opened before the identification, so its "Opened" line is there even
// when the part is not supported.
TEST_P(Identify, NamesThePartAndSavesTheRom)
{
    const IdCase& c = GetParam();
    std::string card = content(image::build_nv_image(image_spec()), c.part_size);
    SimResult r = run({c.board}, {"-s", "OUT.ROM"}, {{"card.rom", card}});
    std::string want = mapped_prefix() + chip_line() + "Opened OUT.ROM successfully.\nChecking for supported EEPROM...\n" +
                       "EEPROM man.ID,devcode " + c.line;
    if (c.supported)
        want += "ROM size = 16384 bytes\nSuccessfully created OUT.ROM.\n";
    else
        want += "ERROR: Supported EEPROM not found.\n";
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.status, c.supported ? 0 : 1);
    if (c.supported) {
        // 16384 bytes are saved from a part of either size: the length comes from the image in the
        // ROM, not from the capacity of the part.
        EXPECT_TRUE(r.files_after["OUT.ROM"] == card.substr(0, 0x4000));
        EXPECT_TRUE(tones(r).empty());
    } else {
        EXPECT_EQ(tone_lengths(r), (std::vector<int>{10, 10}));
    }
    EXPECT_FALSE(flash_changed(r));
}

// The second Board value is nonzero in each serial case and zero or left out in the parallel ones.
// A silent parallel part shows 55,AA, the signature a PC option ROM begins with, read in place of
// an ID. A silent serial part shows the idle line, FF, under maker 20. The AM29LV001BB is expected
// under the table's 29LV001BT line.
INSTANTIATE_TEST_SUITE_P(
    Parts, Identify,
    testing::Values(
        IdCase{"ParallelSst", {"SST29EE512"}, 0x10000, "(BF,5D) : SST 5.0V-only 29EE512 Page Mode EEPROM\n", true},
        IdCase{"ParallelAtmel", {"AT49F512"}, 0x10000, "(1F,03) : Atmel 5.0,3.0,2.7V 49F/BV512 Flash ROM\n", true},
        IdCase{"ParallelAmdBottom", {"AM29LV001BB"}, 0x20000, "(01,6D) : AMD 2.7V-only 29LV001BT Page Mode EEPROM\n", true},
        IdCase{"ParallelPmcInThirdGroup", {"PM39LV010"}, 0x20000, "(9D,1C) : PMC 3.3V Pm39LV010R EEPROM\n", true},
        IdCase{"ParallelNotInTable", {"PM39LV512"}, 0x10000, "(9D,1B) : Supported EEPROM not found.\n", false},
        IdCase{"ParallelSilent", Board("SST39VF512", 0, "no_answer = true"), 0x10000,
               "(55,AA) : Supported EEPROM not found.\n", false},
        IdCase{"SerialRdidAtmel", {"AT25F1024", 0x20000000}, 0x20000, "(1F,60) : Atmel S2.7-3.6V AT25F1024 Flash EEPROM\n", true},
        IdCase{"SerialResSt", {"M25P05", 0x20000000}, 0x10000, "(20,05) : ST M25P05 Flash EEPROM\n", true},
        // The table knows 0x7C only in the SST group: this PMC part answers 9D.
        IdCase{"SerialResPmcNotInGroup", {"PM25LV010", 0x40000000}, 0x20000, "(9D,7C) : Supported EEPROM not found.\n", false},
        IdCase{"SerialResOtherMaker", {"ICE25P05", 0x20000000}, 0x10000, "(20,01) : TENX 3.3V ICE25P05 EEPROM\n", true},
        IdCase{"SerialLateBit", Board("SST25VF512", 0x20000000, "id90_late_bit = true"), 0x10000,
               "(BF,48) : SST 2.7-3.6V 25VF512 Flash EEPROM\n", true},
        IdCase{"SerialSilent", Board("M25P05", 0x20000000, "no_answer = true"), 0x10000,
               "(20,FF) : Supported EEPROM not found.\n", false}),
    [](const testing::TestParamInfo<IdCase>& i) { return std::string(i.param.name); });

// The size rule, seen through the saved file.
TEST(Save, SizeFollowsTheDisplayConfigurationBlock)
{
    struct {
        uint8_t blocks512;
        uint16_t cfg_offset;
        uint8_t cfg_blocks;
        size_t size;
    } cases[] = {
        {0x7E, 0, 0, 64512},
        {0x60, 0xC000, 5, 49152},  // starts exactly at the end: not counted
        {0x60, 0xC100, 2, 0xC100 + 256},
    };
    for (auto& c : cases) {
        image::NvImageSpec s = image_spec(0xC000);
        std::vector<uint8_t> img = image::build_nv_image(s);
        std::string card = content(img);
        card[2] = static_cast<char>(c.blocks512);
        // Offset 0 means that the image keeps its own header bytes, so only the length byte
        // decides the size.
        if (c.cfg_offset) {
            card[0x34] = '\x80';
            // The offset is stored low byte first: 0xC100 becomes 00 at 0x36 and C1 at 0x37. The
            // length of the block stands in its second byte.
            card[0x36] = static_cast<char>(c.cfg_offset & 0xFF);
            card[0x37] = static_cast<char>(c.cfg_offset >> 8);
            card[c.cfg_offset + 1] = static_cast<char>(c.cfg_blocks);
        }
        SimResult r = run({{"SST29EE512"}}, {"-s", "OUT.ROM"}, {{"card.rom", card}});
        EXPECT_NE(r.out.find("ROM size = " + std::to_string(c.size) + " bytes\n"), std::string::npos) << r.out;
        EXPECT_TRUE(r.files_after["OUT.ROM"] == card.substr(0, c.size));
        EXPECT_EQ(r.status, 0);
    }
}

// The length byte is read only after the part has been identified and the output file opened, so
// the run fails late and leaves that file empty.
TEST(Save, ZeroLengthByteReadsNothing)
{
    std::string card = old_content();
    card[2] = 0;
    SimResult r = run({{"SST29EE512"}}, {"-s", "OUT.ROM"}, {{"card.rom", card}});
    std::string tail = "(BF,5D) : SST 5.0V-only 29EE512 Page Mode EEPROM\n"
                       "Error: found zero ROM size.\nError: Getting ROM size.\nERROR: Reading EEPROM to file.\n";
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    EXPECT_TRUE(r.files_after["OUT.ROM"] == "");
    EXPECT_EQ(tone_lengths(r), (std::vector<int>{10, 10}));
    // The value 1 means that the PROM pins were handed back, which must happen on the failing path
    // too.
    EXPECT_EQ(chip_int(r, 0, "prom_access"), 1);
    EXPECT_EQ(r.status, 1);
}

// Version and CRC lines, shown after programming.
struct VersionCase {
    const char* name;
    bool bmp;
    uint8_t bmp_version;
    bool bit;
    const char* line;  // null: no control block
};

void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }

class VersionLine : public testing::TestWithParam<VersionCase> {};

// Only the end of the output is compared, since the lines about programming come before it.
TEST_P(VersionLine, ShowsTheControlBlockAndTheCrc)
{
    const VersionCase& c = GetParam();
    image::NvImageSpec s = image_spec(0x4000, 3, 4);
    s.bmp = c.bmp;
    s.bmp_version = c.bmp_version;
    s.bit = c.bit;
    // Printed from the last byte to the first, the leading field padded with a blank instead of a
    // zero: 21 43 65 0A becomes " A.65.43.21".
    s.bios_version = {0x21, 0x43, 0x65, 0x0A};
    // Shown as a fifth field only when the version comes from the BIT block, so its presence in
    // the line tells which block was used.
    s.oem_version = 0x7E;
    std::string file = bytes(image::build_nv_image(s));
    SimResult r = run({{"SST29EE512"}}, {"-p", "BIOS.ROM"}, {{"BIOS.ROM", file}, {"card.rom", old_content()}});
    std::string tail = "Getting ROM version and checksum.\nROM size = 16384 bytes\n";
    if (c.line) {
        char crc[64];
        // The CRC covers the 16384 bytes of the file, not the whole part, and is worked out here
        // independently of the program.
        std::snprintf(crc, sizeof crc, "EEPROM BIOS ~CRC32  is : %08Xh\n", crc32_bitwise(file));
        tail += std::string(c.line) + crc;
        // The two long tones sound in both outcomes. One short tone follows a good end and two
        // follow the missing control block.
        EXPECT_EQ(tone_lengths(r), (std::vector<int>{60, 60, 10}));
    } else {
        tail += "Error: Did not find EEPROM BIOS Control Block start signature.\n";
        EXPECT_EQ(tone_lengths(r), (std::vector<int>{60, 60, 10, 10}));
    }
    // Written and verified, but a missing control block fails the run.
    EXPECT_EQ(r.status, c.line ? 0 : 1);
    ASSERT_GE(r.out.size(), tail.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
}

// In BmpWinsOverBit both blocks are present, and the line without the fifth field shows that BMP
// was taken. BmpVersion0 has no version to show but still counts as a control block, so the CRC
// follows and the run succeeds.
INSTANTIATE_TEST_SUITE_P(
    Blocks, VersionLine,
    testing::Values(VersionCase{"Bmp", true, 1, false, "EEPROM BIOS version is :  A.65.43.21\n"},
                    VersionCase{"BmpVersion0", true, 0, false, "EEPROM BIOS version is unavailable for Control Block version 0\n"},
                    VersionCase{"Bit", false, 0, true, "EEPROM BIOS version is :  A.65.43.21.7E\n"},
                    VersionCase{"BmpWinsOverBit", true, 2, true, "EEPROM BIOS version is :  A.65.43.21\n"},
                    VersionCase{"None", false, 0, false, nullptr}),
    [](const testing::TestParamInfo<VersionCase>& i) { return std::string(i.param.name); });

// The entry behind the 6-byte header ends in a pointer, low byte first, so FE 3F means 0x3FFE.
// Five version bytes from there would reach 0x4002, beyond the last ROM byte at 0x3FFF, and the
// whole block must then be treated as missing.
TEST(VersionLineHostile, BitPointerOutsideTheRomCountsAsAbsent)
{
    image::NvImageSpec s = image_spec();
    s.bmp = false;
    s.bit = true;
    std::vector<uint8_t> img = image::build_nv_image(s);
    img[image::NV_BIT + 6 + 4] = 0xFE;  // version data at 0x3FFE: past the 16 KB ROM
    img[image::NV_BIT + 6 + 5] = 0x3F;
    std::string file = bytes(img);
    SimResult r = run({{"SST29EE512"}}, {"-p", "BIOS.ROM"}, {{"BIOS.ROM", file}, {"card.rom", old_content()}});
    std::string tail = "ROM size = 16384 bytes\nError: Did not find EEPROM BIOS Control Block start signature.\n";
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
    EXPECT_EQ(r.status, 1);
}

// Control blocks the walks must judge by the bytes held: the version line
// shown, or null for "no control block".
struct BlockEdit {
    const char* name;
    // A plain function pointer, so the lambdas in the table must not capture anything.
    void (*edit)(std::vector<uint8_t>&);
    const char* line;
};

void PrintTo(const BlockEdit& c, std::ostream* os) { *os << c.name; }

class VersionLineWalks : public testing::TestWithParam<BlockEdit> {};

// The image starts with a valid BIT block and no BMP block, and each case then edits the finished
// bytes. The expected CRC is taken after the edit, as the edited bytes are what gets programmed.
TEST_P(VersionLineWalks, StayInsideTheRom)
{
    image::NvImageSpec s = image_spec();
    s.bmp = false;
    s.bit = true;
    std::vector<uint8_t> img = image::build_nv_image(s);
    GetParam().edit(img);
    std::string file = bytes(img);
    SimResult r = run({{"SST29EE512"}}, {"-p", "BIOS.ROM"}, {{"BIOS.ROM", file}, {"card.rom", old_content()}});
    std::string tail = "Getting ROM version and checksum.\nROM size = 16384 bytes\n";
    if (GetParam().line) {
        char crc[64];
        std::snprintf(crc, sizeof crc, "EEPROM BIOS ~CRC32  is : %08Xh\n", crc32_bitwise(file));
        tail += std::string(GetParam().line) + crc;
    } else {
        tail += "Error: Did not find EEPROM BIOS Control Block start signature.\n";
    }
    ASSERT_GE(r.out.size(), tail.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
    EXPECT_EQ(r.status, GetParam().line ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Edits, VersionLineWalks,
    testing::Values(
        BlockEdit{"WalkRunsOffTheRom",
                  [](std::vector<uint8_t>& img) {
                      // No entry 0x42 at any 6-byte step up to the end.
                      for (size_t e = image::NV_BIT + 6; e < img.size(); e += 6)
                          img[e] = 0x00;
                  },
                  nullptr},
        BlockEdit{"LaterHeaderWins",
                  [](std::vector<uint8_t>& img) {
                      // A second header with one entry: id 0x42, length 5 and the pointer 40 07,
                      // which is 0x0740, where the version bytes are copied. The first four are
                      // printed backwards and the fifth last, giving 44.33.22.11.55.
                      const uint8_t hdr[] = {0xFF, 0xB8, 'B', 'I', 'T', 0x00, 0x42, 0x01, 0x05, 0x00, 0x40, 0x07};
                      std::copy(std::begin(hdr), std::end(hdr), img.begin() + 0x700);
                      const uint8_t ver[] = {0x11, 0x22, 0x33, 0x44, 0x55};
                      std::copy(std::begin(ver), std::end(ver), img.begin() + 0x740);
                  },
                  "EEPROM BIOS version is : 44.33.22.11.55\n"},
        BlockEdit{"LaterHeaderWithoutEntryKeepsTheFirst",
                  [](std::vector<uint8_t>& img) {
                      const uint8_t hdr[] = {0xFF, 0xB8, 'B', 'I', 'T', 0x00};
                      // In the 0x4000-byte image the header starts at 0x3FF7 and its first entry
                      // at 0x3FFD. Six bytes from there would end at 0x4003, so only three are
                      // held, and the version of the first header must stay in force.
                      size_t at = img.size() - 9;  // its first entry would end past the ROM
                      std::copy(std::begin(hdr), std::end(hdr), img.begin() + static_cast<long>(at));
                  },
                  "EEPROM BIOS version is :  5.17.45.00.01\n"},
        BlockEdit{"BmpCutByTheRomEnd",
                  [](std::vector<uint8_t>& img) {
                      // Version byte held, BIOS version bytes past the end.
                      const uint8_t bmp[] = {0xFF, 0x7F, 'N', 'V', 0x00, 0x01};
                      // The six bytes end exactly at the end of the ROM. BMP normally wins over
                      // BIT, but with its version bytes cut off the walk must fall back to the
                      // intact BIT block.
                      std::copy(std::begin(bmp), std::end(bmp), img.end() - 6);
                  },
                  "EEPROM BIOS version is :  5.17.45.00.01\n"}),
    [](const testing::TestParamInfo<BlockEdit>& i) { return std::string(i.param.name); });

// Board identity.
struct InfoCase {
    const char* name;
    image::NvImageSpec sheet;
    std::string text;  // all after the mapping line
};

// Starts from the default image, so each case states only what differs from it. It takes a
// function pointer, hence lambdas without captures.
image::NvImageSpec info_spec(void (*edit)(image::NvImageSpec&))
{
    image::NvImageSpec s = image_spec();
    edit(s);
    return s;
}

void PrintTo(const InfoCase& c, std::ostream* os) { *os << c.name; }

class Identity : public testing::TestWithParam<InfoCase> {};

// The whole output is compared, so any extra line or changed blank fails, and a successful display
// must sound no tone.
TEST_P(Identity, ShowsBoardAndSignOn)
{
    SimResult r = run({{"SST29EE512"}}, {"-v"}, {{"card.rom", content(image::build_nv_image(GetParam().sheet))}});
    EXPECT_EQ(r.out, mapped_prefix() + GetParam().text);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(tones(r).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Images, Identity,
    testing::Values(
        InfoCase{"OlderSignOn", info_spec([](image::NvImageSpec&) {}),
                 "\nVGA card Model name: FX5200-128MB\n\nBIOS version: N3b\n"
                 "\nSign On Message: GeForce FX 5200 VGA BIOS\n                 Copyright (C) Halvorn\n"},
        InfoCase{"DirectPointerAndRecord17", info_spec([](image::NvImageSpec& s) {
                     s.signon_at = 0x1C0;
                     s.board.version = 17;
                     s.signon2 = nullptr;
                 }),
                 // The first 0 behind the text starts an empty second line.
                 "\nVGA card Model name: FX5200-1\n\nBIOS version: N3\n"
                 "\nSign On Message: GeForce FX 5200 VGA BIOS\n                 \n"},
        InfoCase{"NewerSignOn", info_spec([](image::NvImageSpec& s) {
                     s.nv_version = "Version 5.40.02.15.00";
                     s.board.present = false;
                 }),
                 "\nVGA card Model name: UNKNOWN\n\nBIOS version: UNKNOWN\n"
                 "\nSign On Message: GeForce FX 5200 VGA BIOS\n\nNvidia source BIOS version 5.40.02.15.00\n"},
        InfoCase{"OldVersionTextKeepsOlderRule", info_spec([](image::NvImageSpec& s) { s.nv_version = "Version 3.25.00.18.00"; }),
                 "\nVGA card Model name: FX5200-128MB\n\nBIOS version: N3b\n"
                 "\nSign On Message: GeForce FX 5200 VGA BIOS\n                 Copyright (C) Halvorn\n"}),
    [](const testing::TestParamInfo<InfoCase>& i) { return std::string(i.param.name); });

// Here the pointer is stored high byte first: FF at 0x89 and F8 at 0x8A. Eight Z fill the buffer
// to its last byte, so the text can stop only at the end of the buffer, and both lines of the
// message must show exactly those eight.
TEST(IdentityHostile, SignOnPointerNearTheEndStopsAtTheBuffer)
{
    std::string card = old_content();
    card[0x90] = '\xFF';
    card[0x91] = '\xFF';
    card[0x89] = '\xFF';  // P = 0xFFF8: eight bytes to the end, no NUL
    card[0x8A] = '\xF8';
    for (size_t i = 0xFFF8; i < 0x10000; ++i)
        card[i] = 'Z';
    SimResult r = run({{"SST29EE512"}}, {"-v"}, {{"card.rom", card}});
    EXPECT_NE(r.out.find("\nSign On Message: ZZZZZZZZ\n                 ZZZZZZZZ\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0);
}

// The limit applies to where the text starts: at 0x7EFF it is still found, although most of it
// lies behind that offset, and one byte later it is not. The older sign-on must appear exactly
// when the newer one does not.
TEST(IdentityVersionText, SearchedUpTo0x7EFF)
{
    struct {
        size_t at;
        bool newer;
    } cases[] = {{0x7EFF, true}, {0x7F00, false}};
    for (auto& c : cases) {
        std::string card = old_content();
        const std::string text = "Version 5.40.02.15.00";
        // Overwrites as many bytes as it inserts, the 21 characters and a closing NUL, so the card
        // keeps its size and the other offsets stay valid.
        card.replace(c.at, text.size() + 1, text + '\0');
        SimResult r = run({{"SST29EE512"}}, {"-v"}, {{"card.rom", card}});
        EXPECT_EQ(count(r.out, "\n\nNvidia source BIOS version 5.40.02.15.00\n"), c.newer ? 1 : 0) << std::hex << c.at << r.out;
        EXPECT_EQ(count(r.out, "Copyright (C) Halvorn"), c.newer ? 0 : 1);
        EXPECT_EQ(r.status, 0);
    }
}

TEST(Checksum, SumsTheImageFilledToSixtyFourKilobytes)
{
    std::string card = old_content();
    card[0x3FFF] = '\x42';  // past the checksum fix: the sum is not 0
    card[0x5000] = '\x00';  // outside the image: counts as 0xFF
    uint32_t sum = 0;
    for (size_t i = 0; i < 0x4000; ++i)
        sum += static_cast<unsigned char>(card[i]);
    // The 0xC000 bytes behind the image count as 0xFF each, 0xBF4000 in total, which adds 0x4000
    // to the four digits printed.
    sum += 0xFF * (0x10000 - 0x4000);
    char want[64];
    std::snprintf(want, sizeof want, "\nROM Check Sum (fill unused with ffh) = %04X\n", sum & 0xFFFF);
    SimResult r = run({{"SST29EE512"}}, {"-c"}, {{"card.rom", card}});
    EXPECT_EQ(r.out, mapped_prefix() + want);
    EXPECT_EQ(r.status, 0);

    // With a length byte of 0 no image bytes count, and 64 KB of 0xFF add up to 0xFF0000, whose
    // low 16 bits are 0000. Unlike the save command, which fails on the same byte, this one ends
    // with status 0.
    card[2] = 0;
    SimResult z = run({{"SST29EE512"}}, {"-c"}, {{"card.rom", card}});
    EXPECT_EQ(z.out, mapped_prefix() + "\nROM Check Sum (fill unused with ffh) = 0000\n");
    EXPECT_EQ(z.status, 0);
}

} // namespace
