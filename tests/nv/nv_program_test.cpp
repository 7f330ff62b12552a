// The program command end to end through quorvel-sim: every programming
// class, the checks before anything is erased, the PCI ID question, two
// cards and the host-clock register.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/nv/nv_fixture.h"

using namespace nvtest;

namespace {

// Programs BIOS images into simulated boards and compares the console text, the flash left behind,
// the tones and the exit status with expected values. A test builds the file and the old flash
// content with image_spec and build_nv_image, hands both to run with one or two Boards, and reads
// the outcome from the SimResult. Where the whole output is compared, it is put together in the
// order it is printed: opened, then the part special to the programming class, then verified.
// Faults are set as text on the Board, so the same command can be driven into its error paths.
std::string dots(int n) { return std::string(static_cast<size_t>(n), '.'); }

// The expected checksum is worked out from the file with the bitwise CRC, so a mistake in the
// program's lookup table cannot hide by appearing on both sides.
std::string crc_line(const std::string& rom)
{
    char b[64];
    std::snprintf(b, sizeof b, "EEPROM BIOS ~CRC32  is : %08Xh\n", crc32_bitwise(rom));
    return b;
}

const char* const BLANK_WRITE = "\nThe screen will go *BLANK* for several seconds during EEPROM write.\n";

// Fits only runs whose file carries the chip's own PCI IDs, since the last line is the one for a
// match. The caller's id_line has to bring its own newline.
std::string opened(const char* id_line)
{
    return mapped_prefix() + chip_line() + "Opened BIOS.ROM successfully.\nChecking for supported EEPROM...\n" +
           id_line + "ROM file and chip PCI Vendor, Device IDs match.\n";
}

// The sizes and the version are fixed text, so this fits only a file of 0x4000 bytes whose
// bios_version is {0x00, 0x45, 0x17, 0x05}. The bytes are printed last to first, which gives
// 5.17.45.00. Only the CRC line follows the argument.
std::string verified(const std::string& file)
{
    return "\nFlash Update Successful.\nComparing entire ROM.\nROM size = 16384 bytes\n"
           "Compared EEPROM with BIOS.ROM successfully, no miscompares.\n"
           "Getting ROM version and checksum.\nROM size = 16384 bytes\n"
           "EEPROM BIOS version is :  5.17.45.00\n" +
           crc_line(file);
}

// One row for each way of programming a part. The middle text and the tones describe the same run
// from two sides, so a change in the warnings normally means changing both.
struct ClassCase {
    const char* name;
    Board board;
    // Has to be the real capacity of the part in the board: it sets how far the old content is
    // filled with 0xFF and how long the flash must be afterwards.
    size_t part_size;
    const char* id_line;
    std::string middle;       // from the erase to the last progress dot
    std::vector<int> tones;   // lengths in ms
};

void PrintTo(const ClassCase& c, std::ostream* os) { *os << c.name; }

class ProgramClass : public testing::TestWithParam<ClassCase> {};

TEST_P(ProgramClass, ProgramsVerifiesAndReports)
{
    const ClassCase& c = GetParam();
    std::string old_image = bytes(image::build_nv_image(image_spec(0x4000, 3, 3)));
    // The new image differs from the old one in its number and version. If the two were equal, the
    // flash would look right even if nothing had been written, which is what the ASSERT_NE rules
    // out.
    image::NvImageSpec s = image_spec(0x4000, 3, 4);
    s.bios_version = {0x00, 0x45, 0x17, 0x05};
    std::string file = bytes(image::build_nv_image(s));
    ASSERT_NE(old_image, file);

    SimResult r = run({c.board}, {"-p", "BIOS.ROM"},
                      {{"BIOS.ROM", file}, {"card.rom", content(std::vector<uint8_t>(old_image.begin(), old_image.end()), c.part_size)}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, opened(c.id_line) + c.middle + verified(file));
    std::string after = r.files_after["card.rom"];
    // Has to stop the test here, because substr throws when its start lies beyond the end of the
    // string, as it would for a missing file.
    ASSERT_EQ(after.size(), c.part_size);
    EXPECT_TRUE(after.substr(0, file.size()) == file);
    // Behind the 16384 bytes of the image the part must read as blank. For the 0x20000 part that
    // is 114688 bytes of 0xFF.
    EXPECT_TRUE(after.substr(file.size()) == std::string(c.part_size - file.size(), '\xFF'));
    // The order counts as well as the lengths: warnings of 60 ms first, erase ticks of 5 ms if the
    // class has them, and the 10 ms success beep last.
    EXPECT_EQ(tone_lengths(r), c.tones);
    for (const ToneRec& t : tones(r))
        EXPECT_EQ(t.hz, 4000u);
    EXPECT_EQ(chip_int(r, 0, "prom_access"), 1);  // pins handed back
    EXPECT_EQ(chip_int(r, 0, "closed_prom_accesses"), 0);
}

const std::string WRITE = "Writing Flash with file BIOS.ROM.\n";
// The ten dots belong to the ten 5 ms ticks in the ParallelByte row, one pair for each second of
// the erase.
const std::string BYTE_ERASE = "\nThe screen will go *BLANK* for about 10 seconds during software EEPROM erase\n" +
                               dots(10) + "\nSoftware EEPROM erase finished.\n";

// Each screen warning goes with one 60 ms tone. ParallelPage prints the write warning twice and so
// expects two, ParallelByte has one for the erase and one for the write, and the serial rows have
// one. The parallel rows leave the strap at 0, while the serial rows set it to a nonzero value.
INSTANTIATE_TEST_SUITE_P(
    Classes, ProgramClass,
    testing::Values(
        ClassCase{"ParallelPage", {"SST29EE512"}, 0x10000, "EEPROM man.ID,devcode (BF,5D) : SST 5.0V-only 29EE512 Page Mode EEPROM\n",
                  "Software EEPROM erase unnecessary.\n" + WRITE + BLANK_WRITE + BLANK_WRITE + dots(8), {60, 60, 10}},
        ClassCase{"ParallelByte", {"SST39VF512"}, 0x10000, "EEPROM man.ID,devcode (BF,D4) : SST 2.7-3.6V 39VF512 Flash EEPROM\n",
                  BYTE_ERASE + WRITE + BLANK_WRITE + dots(8), {60, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 60, 10}},
        ClassCase{"SerialAai", {"SST25VF512", 0x20000000}, 0x10000, "EEPROM man.ID,devcode (BF,48) : SST 2.7-3.6V 25VF512 Flash EEPROM\n",
                  WRITE + BLANK_WRITE + dots(7), {60, 10}},
        // The 70 ms chip erase outlasts the wait for the first byte, which
        // says so; the fixed pause after it covers the rest.
        ClassCase{"SerialByte", {"SST45LF010", 0x40000000}, 0x20000, "EEPROM man.ID,devcode (BF,42) : SST 2.7-3.6V 45LF010 Flash EEPROM\n",
                  WRITE + BLANK_WRITE + "Exceeded maximum wait time to program a single page" + dots(8), {60, 10}},
        ClassCase{"SerialPage", {"PM25LV512", 0x60000000}, 0x10000, "EEPROM man.ID,devcode (9D,7B) : PMC 3.3V Pm25LV512 Flash EEPROM\n",
                  WRITE + BLANK_WRITE + dots(8), {60, 10}},
        ClassCase{"SerialPageAtmel", {"AT25F512", 0x20000000}, 0x10000, "EEPROM man.ID,devcode (1F,40) : Atmel S2.7-3.6V AT25F512 Flash EEPROM\n",
                  WRITE + BLANK_WRITE + dots(8), {60, 10}}),
    [](const testing::TestParamInfo<ClassCase>& i) { return std::string(i.param.name); });

TEST(ProgramErase, EraseTicksOncePerSecond)
{
    std::string file = bytes(image::build_nv_image(image_spec()));
    // Empty content is filled up to a blank 64 KB part, so the ticks are expected even when there
    // is no old image to erase.
    SimResult r = run({{"SST39VF512"}}, {"-p", "BIOS.ROM"}, {{"BIOS.ROM", file}, {"card.rom", content({})}});
    std::vector<ToneRec> t = tones(r);
    // Thirteen tones are the erase warning, ten ticks, the write warning and the success beep. The
    // indexes used below depend on this count, so a different one has to stop the test.
    ASSERT_EQ(t.size(), 13u);
    // The 60 ms warning, a pause of about 3 s, then ten ticks a second apart.
    EXPECT_NEAR(t[1].start_ms - (t[0].start_ms + 60), 3000 + 1000, 50);
    // Ten ticks at t[1] to t[10] leave nine gaps. Start is compared with start, so the 5 ms of the
    // tick itself adds to the 1000 ms pause and gives 1005.
    for (size_t i = 2; i <= 10; ++i)
        EXPECT_NEAR(t[i].start_ms - t[i - 1].start_ms, 1005, 15) << i;
    EXPECT_EQ(r.status, 0);
}

// Card-number checks: a mismatch stops before anything is erased.
TEST(ProgramChecks, CardNumberMismatchLeavesTheBoardUntouched)
{
    std::string board = content(image::build_nv_image(image_spec(0x4000, 3)));
    // The board's image is for card 3 and this one for card 5. Everything else agrees, so the card
    // number alone decides the outcome.
    std::string file = bytes(image::build_nv_image(image_spec(0x4000, 5)));
    SimResult r = run({{"SST39VF512"}}, {"-p", "BIOS.ROM"}, {{"BIOS.ROM", file}, {"card.rom", board}});
    // The whole output is compared, which also shows that no erase or write message comes between
    // the ID check and the refusal.
    EXPECT_EQ(r.out, opened("EEPROM man.ID,devcode (BF,D4) : SST 2.7-3.6V 39VF512 Flash EEPROM\n") +
                         "\nThe VGA BIOS file does not match with VGA card!\n\nFlash Update Failed.\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(flash_changed(r));
    // Two 10 ms beeps mark a failed update, where a successful one ends with a single beep.
    EXPECT_EQ(tone_lengths(r), (std::vector<int>{10, 10}));
    std::vector<ToneRec> t = tones(r);
    // The 310 ms from start to start are the 10 ms beep and a 300 ms pause.
    EXPECT_NEAR(t[1].start_ms - t[0].start_ms, 310, 1);

    // -u programs the same file: the card number counts as a match.
    SimResult u = run({{"SST39VF512"}}, {"-u", "BIOS.ROM"}, {{"BIOS.ROM", file}, {"card.rom", board}});
    // This run gets the same old content again, so its result owes nothing to the refused run
    // above.
    EXPECT_NE(u.out.find("\nFlash Update Successful.\n"), std::string::npos) << u.out;
    EXPECT_TRUE(u.files_after["card.rom"].substr(0, file.size()) == file);
    EXPECT_EQ(u.status, 0);
}

TEST(ProgramChecks, BoardWithoutRecordTakesAnyFile)
{
    image::NvImageSpec legacy = image_spec();
    // With no board record in the flash there is nothing to hold the file's card number 9 against,
    // so the file is accepted without -u.
    legacy.board.present = false;
    std::string file = bytes(image::build_nv_image(image_spec(0x4000, 9)));
    SimResult r = run({{"SST29EE512"}}, {"-p", "BIOS.ROM"},
                      {{"BIOS.ROM", file}, {"card.rom", content(image::build_nv_image(legacy))}});
    EXPECT_TRUE(r.files_after["card.rom"].substr(0, file.size()) == file) << r.out;
    EXPECT_EQ(r.status, 0);
}

TEST(ProgramChecks, ContainerPicksTheImageOfThisBoard)
{
    std::array<std::vector<uint8_t>, 8> slots;
    // Slots 0 and 2 are filled and the others stay empty. The gap at slot 1 makes the search pass
    // over an empty slot before it reaches the image for card 3.
    slots[0] = image::build_nv_image(image_spec(0x4000, 5));
    slots[2] = image::build_nv_image(image_spec(0x4000, 3, 7));
    std::string file = bytes(image::build_container(slots));
    SimResult r = run({{"SST29EE512"}}, {"-p", "BIOS.ROM"},
                      {{"BIOS.ROM", file}, {"card.rom", content(image::build_nv_image(image_spec(0x4000, 3)))}});
    // Slot 0 is for card 5: its check says so; slot 2 is taken.
    std::string head = mapped_prefix() + chip_line() + "\nThe VGA BIOS file does not match with VGA card!\n"
                       "\nThe current BIOS version is the newest.\nOpened BIOS.ROM successfully.\n";
    EXPECT_EQ(r.out.substr(0, head.size()), head);
    // Only the image for card 5 may be reported as a mismatch. The empty slots must not add
    // messages of their own.
    EXPECT_EQ(count(r.out, "does not match"), 1);
    // The flash starts with the image of slot 2 itself, not with the container's header or the
    // slots before it.
    EXPECT_TRUE(r.files_after["card.rom"].substr(0, 0x4000) == bytes(slots[2]));
    EXPECT_NE(r.out.find("Compared EEPROM with BIOS.ROM successfully, no miscompares.\n"), std::string::npos);
    EXPECT_EQ(r.status, 0);
}

TEST(ProgramChecks, ContainerImageFollowedByAnotherComparesItselfOnly)
{
    std::array<std::vector<uint8_t>, 8> slots;
    // Slot 0 already fits the board, and slot 1 puts more file data directly behind it. That is
    // the layout in which a comparison running to the end of the file would go wrong.
    slots[0] = image::build_nv_image(image_spec(0x4000, 3, 4));
    slots[1] = image::build_nv_image(image_spec(0x4000, 5, 4));
    std::string file = bytes(image::build_container(slots));
    SimResult r = run({{"SST29EE512"}}, {"-p", "BIOS.ROM"},
                      {{"BIOS.ROM", file}, {"card.rom", content(image::build_nv_image(image_spec(0x4000, 3)))}});
    // The bytes of slot 1 behind the chosen image are not compared with the ROM.
    EXPECT_NE(r.out.find("Compared EEPROM with BIOS.ROM successfully, no miscompares.\n"), std::string::npos) << r.out;
    // This message is what a plain file with one extra byte gets in the FileLonger case. Here the
    // extra bytes belong to another slot and must not count.
    EXPECT_EQ(count(r.out, "File size >"), 0);
    EXPECT_EQ(tone_lengths(r), (std::vector<int>{60, 60, 10}));
    EXPECT_TRUE(r.files_after["card.rom"].substr(0, 0x4000) == bytes(slots[0]));
    EXPECT_EQ(r.status, 0);

    // A flash that differs inside the chosen image is still found.
    Board weak("SST25VF512", 0x20000000, "weak_bits = [5]");
    SimResult w = run({weak}, {"-p", "BIOS.ROM"},
                      {{"BIOS.ROM", file}, {"card.rom", content(image::build_nv_image(image_spec(0x4000, 3)))}});
    // The offset is counted from the start of the chosen image, not of the container, so the weak
    // byte 5 of the flash is reported as 5.
    EXPECT_NE(w.out.find("Error: EEPROM miscompared with file\nError: Miscompare at offset 5\n"), std::string::npos) << w.out;
    EXPECT_EQ(w.status, 1);
}

TEST(ProgramChecks, ForeignFileIsWarnedAboutAndStillChecked)
{
    std::string file = bytes(image::build_nv_image(image_spec()));
    // Only the first signature byte is damaged. The PCI IDs stay readable and match, so the run
    // gets past the ID check without a key, although no input is supplied.
    file[0] = 'X';  // neither an image nor a container
    SimResult r = run({{"SST29EE512"}}, {"-p", "BIOS.ROM"},
                      {{"BIOS.ROM", file}, {"card.rom", content(image::build_nv_image(image_spec()))}});
    std::string head = mapped_prefix() + chip_line() + "The file is not for Halvorn VGA BIOS !!!\nOpened BIOS.ROM successfully.\n";
    EXPECT_EQ(r.out.substr(0, head.size()), head);
    // Programmed from offset 0 like any image.
    EXPECT_NE(r.out.find("\nFlash Update Successful.\n"), std::string::npos) << r.out;
    EXPECT_TRUE(r.files_after["card.rom"].substr(0, file.size()) == file);
    EXPECT_EQ(r.status, 0) << r.out;
}

// Files with nothing to load at the chosen offset: the loader's message,
// no beeps, the board untouched.
TEST(ProgramChecks, NothingToLoadStopsBeforeAnyWrite)
{
    // Four signature bytes are followed by 32 zero bytes. The offset of slot 0 starts at byte 4
    // with its low byte first, so 0x10 in byte 6 stands for 0x10 << 16, or 0x100000, while the
    // file is only 36 bytes long.
    std::string beyond = "$HX0" + std::string(32, '\0');
    beyond[6] = '\x10';  // slot 0 at 0x100000, far past the file's end
    struct {
        const char* name;
        std::string file;
        std::string head;  // printed before "Opened"
    } cases[] = {
        {"Empty", "", "The file is not for Halvorn VGA BIOS !!!\n"},
        {"SlotPastTheEnd", beyond, "\nThe VGA BIOS file does not match with VGA card!\n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimResult r = run({{"SST39VF512"}}, {"-p", "BIOS.ROM"},
                          {{"BIOS.ROM", c.file}, {"card.rom", content(image::build_nv_image(image_spec()))}});
        // Comparing the full text shows that the loader's error is the last line: no warning about
        // the screen and no line about a failed update follow it.
        EXPECT_EQ(r.out, mapped_prefix() + chip_line() + c.head +
                             "Opened BIOS.ROM successfully.\nChecking for supported EEPROM...\n"
                             "EEPROM man.ID,devcode (BF,D4) : SST 2.7-3.6V 39VF512 Flash EEPROM\n"
                             "ERROR! Error reading file into buffer.\n");
        EXPECT_TRUE(tones(r).empty());
        EXPECT_FALSE(flash_changed(r));
        EXPECT_EQ(r.status, 1);
    }
}

// The PCI ID question: answered by the key, or by the second code of an
// extended key.
struct Answer {
    const char* name;
    // Handed to the program as its standard input. An extended key is two bytes, a zero and then
    // the second code, so the string may contain a zero byte.
    std::string keys;
    bool goes_on;
};

void PrintTo(const Answer& c, std::ostream* os) { *os << c.name; }

class PciIdQuestion : public testing::TestWithParam<Answer> {};

TEST_P(PciIdQuestion, DecidesByTheKey)
{
    image::NvImageSpec other = image_spec();
    // One off from the board's 0x0322, with the card number left matching, so the question is the
    // only thing standing between the file and the flash.
    other.device = 0x0321;
    std::string file = bytes(image::build_nv_image(other));
    SimResult r = run({{"SST29EE512"}}, {"-p", "BIOS.ROM"},
                      {{"BIOS.ROM", file}, {"card.rom", content(image::build_nv_image(image_spec()))}}, GetParam().keys);
    std::string question = mapped_prefix() + chip_line() + "Opened BIOS.ROM successfully.\nChecking for supported EEPROM...\n"
                           "EEPROM man.ID,devcode (BF,5D) : SST 5.0V-only 29EE512 Page Mode EEPROM\n"
                           "WARNING: ROMfile PCI Vendor, Device ID (10DEh,0321h), doesn't match\n"
                           "            chip PCI Vendor, Device ID (10DEh,0322h)\n"
                           "Continue anyway? [y|n]" + GetParam().keys + "\n";
    // The echoed keys are part of the expected text, zero byte included, which works because
    // std::string compares by length. A shorter output fails here without throwing, since substr
    // from 0 just returns what there is.
    ASSERT_EQ(r.out.substr(0, question.size()), question);
    EXPECT_EQ(r.status, GetParam().goes_on ? 0 : 1);
    if (GetParam().goes_on) {
        EXPECT_TRUE(r.files_after["card.rom"].substr(0, file.size()) == file);
        EXPECT_EQ(tone_lengths(r), (std::vector<int>{60, 60, 10}));
    } else {
        // The beginning already matched, so equal length means that nothing at all was printed
        // after the answer.
        EXPECT_EQ(r.out.size(), question.size()) << "no message of its own";
        EXPECT_FALSE(flash_changed(r));
        EXPECT_TRUE(tones(r).empty());
    }
}

// The extended keys are built with an explicit length, because a plain literal would end at its
// leading zero and arrive as an empty string. An extended key agrees only if its second code is
// the letter, so 0x15 declines, and so does the end of the input.
INSTANTIATE_TEST_SUITE_P(Keys, PciIdQuestion,
                         testing::Values(Answer{"LowerY", "y", true}, Answer{"UpperY", "Y", true},
                                         Answer{"No", "n", false}, Answer{"ExtendedY", std::string("\0y", 2), true},
                                         Answer{"ExtendedScanCode", std::string("\0\x15", 2), false},
                                         Answer{"EndOfInput", "", false}),
                         [](const testing::TestParamInfo<Answer>& i) { return std::string(i.param.name); });

TEST(ProgramChecks, PciStructureOutsideTheFileCountsAsNoIds)
{
    std::string file = bytes(image::build_nv_image(image_spec()));
    // The pointer is stored low byte first. At 0x3FFC only four bytes are left in the 0x4000-byte
    // file, too few for the structure, so both IDs are expected as FFFFh instead of being read
    // from beyond the buffer.
    file[0x18] = '\xFC';  // pointer 0x3FFC: the structure would end past the file
    file[0x19] = '\x3F';
    SimResult r = run({{"SST29EE512"}}, {"-p", "BIOS.ROM"},
                      {{"BIOS.ROM", file}, {"card.rom", content(image::build_nv_image(image_spec()))}}, "n");
    EXPECT_NE(r.out.find("WARNING: ROMfile PCI Vendor, Device ID (FFFFh,FFFFh), doesn't match\n"), std::string::npos) << r.out;
    EXPECT_FALSE(flash_changed(r));
    EXPECT_EQ(r.status, 1);
}

// Failures while writing and comparing.
TEST(ProgramFailures, ByteThatNeverTakesItsValue)
{
    std::string file = bytes(image::build_nv_image(image_spec()));
    Board b{"SST39VF512"};
    b.flash_faults = "weak_bits = [0x10]";
    SimResult r = run({b}, {"-p", "BIOS.ROM"}, {{"BIOS.ROM", file}, {"card.rom", content({})}});
    char line[96];
    // The value read back is left out of the expected text and only the part before it is searched
    // for. The cast keeps a byte of 0x80 or more from being printed as a sign-extended number.
    std::snprintf(line, sizeof line, "failure at 0x0010, expected 0x%02x, got 0x",
                  static_cast<unsigned char>(file[0x10]));
    size_t at = r.out.find(line);
    ASSERT_NE(at, std::string::npos) << r.out;
    // Everything after the failure line is compared, so a further byte being tried or a comparison
    // being started would show up here.
    std::string tail = r.out.substr(r.out.find('\n', at) + 1);
    EXPECT_EQ(tail, "ERROR! Byte programming failed ... Aborting.\n"
                    "Error: Programming cycle had an error ... Aborting.\n\nFlash Update Failed.\n");
    // The 16 bytes at 0x00 to 0x0F were programmed before the weak one at 0x10 stopped the run,
    // and nothing undoes them.
    EXPECT_TRUE(r.files_after["card.rom"].substr(0, 0x10) == file.substr(0, 0x10));  // what was written stays
    EXPECT_EQ(r.status, 1);
}

TEST(ProgramFailures, PageThatNeverCompletesStopsTheWrite)
{
    // Each page takes 300 ms, longer than the 195 ms the last byte is polled.
    Board slow{"SST29EE512"};
    slow.flash_faults = "busy_ms = 300";
    std::string old = content(image::build_nv_image(image_spec()));
    image::NvImageSpec s = image_spec(0x4000, 3, 4);
    s.bios_version = {0x00, 0x46, 0x17, 0x05};
    std::string file = bytes(image::build_nv_image(s));
    SimResult r = run({slow}, {"-p", "BIOS.ROM"}, {{"BIOS.ROM", file}, {"card.rom", old}});
    // No progress dot stands between the second warning and the error, because the very first page
    // already times out.
    std::string tail = std::string(BLANK_WRITE) + BLANK_WRITE +
                       "\nError: Exceeded Max wait time to program a single page: 195 msec\n"
                       "ERROR! 128 byte Sector programming failed ... Aborting.\n"
                       "Error: Programming cycle had an error ... Aborting.\n\nFlash Update Failed.\n";
    ASSERT_GE(r.out.size(), tail.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    std::vector<ToneRec> t = tones(r);
    // The first two tones are the warnings before the write, the last two the failure signal.
    ASSERT_EQ(tone_lengths(r), (std::vector<int>{60, 60, 10, 10}));
    EXPECT_NEAR(t[3].start_ms - t[2].start_ms, 310, 1);
    // Only the first page was sent.
    EXPECT_TRUE(r.files_after["card.rom"].substr(128) == old.substr(128));
    EXPECT_EQ(chip_int(r, 0, "prom_access"), 1);
    EXPECT_EQ(r.status, 1);
}

// Describes a file that programs without an error but fails the comparison afterwards, either by
// its length or by one byte of the flash.
struct CompareCase {
    const char* name;
    Board board;
    // Counts 512-byte blocks, so 0x20 stands for 16384 bytes. It also gives the ROM size expected
    // in the output.
    int length_byte;       // image length byte
    long file_delta;       // file length minus the image's size
    const char* message;
    long offset;
};

void PrintTo(const CompareCase& c, std::ostream* os) { *os << c.name; }

class CompareOutcome : public testing::TestWithParam<CompareCase> {};

TEST_P(CompareOutcome, ReportsTheFirstOffset)
{
    const CompareCase& c = GetParam();
    image::NvImageSpec s = image_spec(0x4000);
    std::vector<uint8_t> img = image::build_nv_image(s);
    img[2] = static_cast<uint8_t>(c.length_byte);
    std::string file = bytes(img);
    // The delta changes the file but not its length byte, so the two disagree: one added byte
    // makes 16385 and one removed makes 16383, both against a stated 16384. A delta of 0 takes the
    // else branch and leaves the size as it is.
    if (c.file_delta > 0)
        file += std::string(static_cast<size_t>(c.file_delta), '\x5A');
    else
        file.resize(file.size() - static_cast<size_t>(-c.file_delta));
    SimResult r = run({c.board}, {"-p", "BIOS.ROM"}, {{"BIOS.ROM", file}, {"card.rom", content({})}});
    char tail[160];
    std::snprintf(tail, sizeof tail, "%sError: Miscompare at offset %ld\n", c.message, c.offset);
    std::string want = std::string("ROM size = ") + std::to_string(c.length_byte * 512) + " bytes\n" + tail;
    ASSERT_GE(r.out.size(), want.size()) << r.out;
    // Comparing the end of the output shows that the miscompare is the last thing printed.
    EXPECT_EQ(r.out.substr(r.out.size() - want.size()), want);
    EXPECT_EQ(tone_lengths(r).back(), 10);
    EXPECT_EQ(count(r.out, "Getting ROM version"), 0);
    EXPECT_EQ(r.status, 1);
}

// The reported offset is the first one without a partner. The longer file has its extra byte at
// 16384, just past the ROM, and the shorter one lacks the byte at 16383. With equal sizes it is
// the weak byte itself.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, CompareOutcome,
    testing::Values(CompareCase{"FileLonger", {"SST39VF512"}, 0x20, 1, "Error: File size > EEPROM size 16384\n", 16384},
                    CompareCase{"FileShorter", {"SST39VF512"}, 0x20, -1, "Error: File size < EEPROM size 16384\n", 16383},
                    CompareCase{"ByteDiffers", Board("SST25VF512", 0x20000000, "weak_bits = [5]"), 0x20, 0,
                                "Error: EEPROM miscompared with file\n", 5}),
    [](const testing::TestParamInfo<CompareCase>& i) { return std::string(i.param.name); });

TEST(ProgramFailures, SerialPageRetriesThenGoesOn)
{
    std::string file = bytes(image::build_nv_image(image_spec()));
    // A page that verifies on its second attempt says nothing.
    Board flaky{"PM25LV512", 0x20000000};
    flaky.flash_faults = "flaky_pages = 1";
    SimResult f = run({flaky}, {"-p", "BIOS.ROM"}, {{"BIOS.ROM", file}, {"card.rom", content({})}});
    EXPECT_EQ(count(f.out, "Mismatch in byte page-mode programming"), 0);
    EXPECT_NE(f.out.find("no miscompares"), std::string::npos) << f.out;
    EXPECT_EQ(f.status, 0);

    // One that never verifies: one line per differing byte on the third
    // attempt, the next pages still written, and the comparison finds it.
    Board weak{"PM25LV512", 0x20000000};
    weak.flash_faults = "weak_bits = [0x85]";
    // A zero needs all eight bits of the blank 0xFF byte cleared, so a bit that does not take its
    // value is bound to show.
    file[0x85] = '\x00';
    SimResult w = run({weak}, {"-p", "BIOS.ROM"}, {{"BIOS.ROM", file}, {"card.rom", content({})}});
    EXPECT_EQ(count(w.out, "Mismatch in byte page-mode programming"), 1) << w.out;
    EXPECT_NE(w.out.find("Error: EEPROM miscompared with file\nError: Miscompare at offset 133\n"), std::string::npos);
    // Offset 0x85 is 133 and lies in the second 128-byte page, 0x80 to 0xFF. The pages from 0x100
    // to the end of the image at 0x4000 are 0x3F00 bytes and must be intact.
    EXPECT_TRUE(w.files_after["card.rom"].substr(0x100, 0x3F00) == file.substr(0x100));
    EXPECT_EQ(w.status, 1);
}

TEST(ProgramFailures, ShortImageOnPageParts)
{
    // 1000 bytes are seven pages of 128 and 104 bytes more, so the buffer does not end on a page
    // boundary.
    std::string file = bytes(image::build_nv_image(image_spec())).substr(0, 1000);
    // Parallel page part: nothing is written.
    SimResult p = run({{"SST29EE512"}}, {"-p", "BIOS.ROM"}, {{"BIOS.ROM", file}, {"card.rom", content({})}});
    EXPECT_NE(p.out.find("ERROR! Call to program a buffer NOT on 128 byte boundary ... Aborting.\n"
                         "Error: Programming cycle had an error ... Aborting.\n\nFlash Update Failed.\n"),
              std::string::npos)
        << p.out;
    EXPECT_FALSE(flash_changed(p));
    EXPECT_EQ(p.status, 1);
    // Serial page part: eight whole pages, then the count differs.
    SimResult s = run({{"PM25LV512", 0x20000000}}, {"-p", "BIOS.ROM"}, {{"BIOS.ROM", file}, {"card.rom", content({})}});
    EXPECT_NE(s.out.find("Error: Programming cycle had an error ... Aborting.\n\nFlash Update Failed.\n"), std::string::npos) << s.out;
    std::string after = s.files_after["card.rom"];
    // All 1000 bytes arrive even though the run fails: eight pages make 1024 bytes, which is not
    // the number asked for, and that difference alone is the error.
    EXPECT_EQ(after.substr(0, 1000), file);
    EXPECT_EQ(after.substr(1000, 24), std::string(24, '\xFF'));  // the padded end of the last page
    EXPECT_EQ(s.status, 1);
}

// Two cards: the first is programmed, then the second.
TEST(ProgramTwoCards, ProgramsBothInTurn)
{
    std::string file = bytes(image::build_nv_image(image_spec(0x4000, 3, 4)));
    std::string old = content(image::build_nv_image(image_spec()));
    // Both boards hold the same old image and get the same file, but one is a parallel page part
    // and the other a serial one. The class therefore has to be chosen anew for each card.
    Board a{"SST29EE512"};
    a.content = "a.rom";
    Board b{"PM25LV512", 0x20000000};
    b.slot = "02:00";
    b.content = "b.rom";
    SimResult r = run({a, b}, {"-p", "BIOS.ROM"}, {{"BIOS.ROM", file}, {"a.rom", old}, {"b.rom", old}});
    EXPECT_TRUE(r.files_after["a.rom"].substr(0, file.size()) == file);
    EXPECT_TRUE(r.files_after["b.rom"].substr(0, file.size()) == file);
    EXPECT_EQ(count(r.out, "\nFlash Update Successful.\n"), 2);
    EXPECT_EQ(count(r.out, "no miscompares.\n"), 2);
    size_t second = r.out.find("NV PCI base address: 0x90000000.\n");
    ASSERT_NE(second, std::string::npos) << r.out;
    // The search starts at the second card's base address, so an ID line printed for the first
    // card cannot satisfy it.
    EXPECT_NE(r.out.find("(9D,7B) : PMC 3.3V Pm25LV512 Flash EEPROM\n", second), std::string::npos);
    // The parallel card gives two warnings and the serial card one. The success beep comes once at
    // the end of the run, not after each card.
    EXPECT_EQ(tone_lengths(r), (std::vector<int>{60, 60, 60, 10}));
    EXPECT_EQ(r.status, 0);
}

TEST(ProgramTwoCards, FailureOnTheFirstSparesTheSecond)
{
    // The file is for card 5 and both boards are card 3, so the first card is refused before its
    // erase.
    std::string file = bytes(image::build_nv_image(image_spec(0x4000, 5)));
    std::string old = content(image::build_nv_image(image_spec()));
    Board a{"SST29EE512"};
    a.content = "a.rom";
    Board b = a;
    b.slot = "02:00";
    b.content = "b.rom";
    SimResult r = run({a, b}, {"-p", "BIOS.ROM"}, {{"BIOS.ROM", file}, {"a.rom", old}, {"b.rom", old}});
    EXPECT_NE(r.out.find("\nFlash Update Failed.\n"), std::string::npos);
    // The base address of the second card is never printed, which shows that the run ended before
    // mapping it.
    EXPECT_EQ(r.out.find("0x90000000"), std::string::npos);
    EXPECT_FALSE(flash_changed(r, 0));
    EXPECT_FALSE(flash_changed(r, 1));
    EXPECT_EQ(r.status, 1);
}

// A failure on the second card is the run's result, though the first
// card was programmed and verified.
TEST(ProgramTwoCards, FailureOnTheSecondEndsWithOne)
{
    std::string file = bytes(image::build_nv_image(image_spec(0x4000, 3, 4)));
    std::string old = content(image::build_nv_image(image_spec()));
    Board a{"SST29EE512"};
    a.content = "a.rom";
    Board b{"PM25LV512", 0x20000000, "weak_bits = [0x85]"};
    b.slot = "02:00";
    b.content = "b.rom";
    SimResult r = run({a, b}, {"-p", "BIOS.ROM"}, {{"BIOS.ROM", file}, {"a.rom", old}, {"b.rom", old}});
    EXPECT_TRUE(r.files_after["a.rom"].substr(0, file.size()) == file);
    // The single success line is the first card's. The second card must not add one.
    EXPECT_EQ(count(r.out, "no miscompares.\n"), 1) << r.out;
    // The inner find makes the search begin at the second card. If that address were missing, it
    // would give npos, the outer find would fail too, and so would the test.
    EXPECT_NE(r.out.find("Error: Miscompare at offset 133\n", r.out.find("0x90000000")), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 1);
}

// The host-clock override: cleared while working, restored at a normal end.
TEST(HostClock, RestoredAfterSuccessLeftClearedAfterFailure)
{
    Board b{"SST29EE512"};
    b.device = 0x00C1;  // GeForce 6800, on the override list
    // The upper digit 3 is what the override clears, and ABCD is there to show that the lower bits
    // are kept.
    b.host_clock = 0x3000ABCD;
    image::NvImageSpec s = image_spec();
    s.device = 0x00C1;
    std::string ok = bytes(image::build_nv_image(s));
    // The specification is changed only after the good file has been built from it, so the two
    // files differ in the card number and the order of these lines matters.
    s.board.card_number = 5;
    std::string wrong = bytes(image::build_nv_image(s));
    // The old image still carries device 0x0322. That does no harm, because the ID check compares
    // the file with the chip and not with the flash content.
    std::string old = content(image::build_nv_image(image_spec()));

    SimResult good = run({b}, {"-p", "BIOS.ROM"}, {{"BIOS.ROM", ok}, {"card.rom", old}});
    EXPECT_NE(good.out.find("Chip name=GeForce 6800, VendorID=0x10DE, DeviceID=0xC1\n"), std::string::npos) << good.out;
    EXPECT_NE(good.out.find("no miscompares.\n"), std::string::npos);
    EXPECT_EQ(chip_int(good, 0, "host_clock"), 0x3000ABCD);
    EXPECT_EQ(good.status, 0);

    SimResult bad = run({b}, {"-p", "BIOS.ROM"}, {{"BIOS.ROM", wrong}, {"card.rom", old}});
    EXPECT_NE(bad.out.find("\nFlash Update Failed.\n"), std::string::npos);
    // After a refusal the register keeps its working value: 0x3000ABCD without its two set upper
    // bits is 0x0000ABCD.
    EXPECT_EQ(chip_int(bad, 0, "host_clock"), 0x0000ABCD);
    EXPECT_EQ(bad.status, 1);

    Board plain = b;
    plain.device = 0x0322;  // not on the list: never touched
    // The -v command writes no flash, so a changed value here could only come from the override
    // being applied to a chip that is not listed.
    SimResult v = run({plain}, {"-v"}, {{"card.rom", old}});
    EXPECT_EQ(chip_int(v, 0, "host_clock"), 0x3000ABCD);
    EXPECT_EQ(v.status, 0);
}

} // namespace
