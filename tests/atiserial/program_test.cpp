// The program command on serial-flash boards, end to end through
// quorvel-sim: output, exit status and the flash content left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/atiserial/sim_cases.h"

namespace {

using namespace sfcase;

// A row sets up one board and states the flash type and byte count its run must print. The
// register code and the printed type may disagree: an M25P05 on code 11 and one on code 6 both
// show ST M25P05, while a PM25LV512 on code 6 shows Pm25LV512.
struct DriverCase {
    const char* name;
    const char* part;
    int rom_type;
    // Sizes both the starting and the expected content, so it can exceed len: the AT25F1024 row
    // covers 0x20000 bytes of flash while its run verifies 65536.
    uint32_t part_size;
    bool is_protected;
    bool start_erased;   // the ISSI kind writes without erasing
    const char* shown;   // flash type after identification
    uint32_t len;        // bytes written and verified
};

// Each driver, and the identification that overrides the register's code.
const DriverCase DRIVERS[] = {
    {"st_code6", "M25P05", 6, 0x10000, false, false, "ST M25P05", 65536},
    {"st_code11_as_12", "M25P05", 11, 0x10000, false, false, "ST M25P05", 65536},
    {"atmel_answer_1f_keeps_code5", "AT25F1024", 5, 0x20000, false, false, "ATMEL", 131072},
    {"at25f512_code9", "AT25F512", 9, 0x10000, false, false, "AT25F512", 65536},
    {"at25f512_on_st_code", "AT25F512", 12, 0x10000, false, false, "AT25F512", 65536},
    {"sst_clears_protection", "SST25VF512", 7, 0x10000, true, false, "SST 25VF512", 65536},
    {"sst_answer_bf48_gives_7", "SST25VF512", 6, 0x10000, false, false, "SST 25VF512", 65536},
    {"pmc512_code10", "PM25LV512", 10, 0x10000, false, false, "Pm25LV512", 65536},
    {"pmc512_answer_9d7b_gives_10", "PM25LV512", 6, 0x10000, false, false, "Pm25LV512", 65536},
    {"pmc010_64k_image_fills_128k", "PM25LV010", 15, 0x20000, false, false, "Pm25LV010", 131072},
    {"pmc_other_gives_13_issi", "PM25LV020", 10, 0x40000, false, true, "No ROM", 65536},
};

// Each row gets a fresh board and is checked on exact output, exit status and the whole flash
// content, including the bytes past the verified length.
TEST(SerialProgram, EachDriverWritesAndVerifies)
{
    for (const DriverCase& c : DRIVERS) {
        SCOPED_TRACE(c.name);
        Board b;
        b.part = c.part;
        b.rom_type = c.rom_type;
        b.is_protected = c.is_protected;
        std::string img = bios(b.device);
        // The old content has to differ from the new image, or the run would end with "Rom already
        // programmed." and status 2. The ISSI row starts erased because its driver cannot turn 0
        // bits back into 1.
        std::string old =
            c.start_erased ? erased(c.part_size) : padded(bios(b.device, 0x10000, 1), c.part_size);
        SimResult r = run({b}, {old}, {"-p", "new.rom"}, img);
        char tail[160];
        // Both counts are the same number, since a successful run verifies everything it set out
        // to write. The PM25LV010 row expects 131072 from a 65536-byte image, because the rest of
        // the part is filled too.
        std::snprintf(tail, sizeof tail, "Flash type = %s\n%u of %u bytes verified.\n", c.shown,
                      c.len, c.len);
        EXPECT_EQ(r.out, serial_intro(b.device) + tail);
        EXPECT_EQ(r.status, 0);
        std::string want = padded(img, c.part_size);
        // Comparing inside EXPECT_TRUE keeps a mismatch from dumping two binary strings of up to
        // 256 KB into the test log.
        EXPECT_TRUE(r.files_after["card.rom"] == want) << "flash content differs";
    }
}

// The card starts with exactly the bytes of new.rom, so the command must stop after the comparison
// and report it with its own exit status, 2, which differs from both success (0) and failure (1).
TEST(SerialProgram, FlashHoldingTheImageIsNotWritten)
{
    Board b;
    std::string img = bios(b.device);
    SimResult r = run({b}, {img}, {"-p", "new.rom"}, img);
    EXPECT_EQ(r.out, serial_intro(b.device) + "Flash type = ST M25P05\nRom already programmed.\n");
    EXPECT_EQ(r.status, 2);
    // Comparing flash content could not reveal a rewrite with the same bytes, so the simulator's
    // saved state is asked whether the part was changed.
    EXPECT_NE(r.state_toml.find("changed = false"), std::string::npos);
}

// A row pairs a part and a fault with the one error line it must produce. An empty faults string
// means a healthy part, whose failure then comes from its starting content.
struct FailCase {
    const char* name;
    const char* part;
    int rom_type;
    uint32_t part_size;
    std::string faults;
    bool start_erased;
    std::string error;  // the line after "Flash type = ..."
};

TEST(SerialProgram, DriverFailuresAreReported)
{
    const std::string old_issi = padded(bios(0x4150, 0x10000, 1), 0x40000);
    const std::string img = bios(0x4150);
    const FailCase cases[] = {
        {"st_erase_leaves", "M25P05", 6, 0x10000, "erase_leaves = [0x100]", false,
         "Error: data not erased\n"},
        {"st_eleventh_bad_readback", "M25P05", 6, 0x10000, "weak_bits = [0x1234]", false,
         "Error: write error at 4660\n"},
        {"atmel_write_enable_ignored", "AT25F512", 9, 0x10000, "ignore_write_enable = true", true,
         "Error: cannot set write enable\n"},
        {"atmel_eleventh_bad_readback", "AT25F512", 9, 0x10000, "weak_bits = [0x8001]", false,
         "Error: write error at 32769\n"},
        {"pmc_erase_leaves", "PM25LV512", 10, 0x10000, "erase_leaves = [0xFFFF]", false,
         "Error: data not erased\n"},
        {"pmc_eleventh_bad_readback", "PM25LV010", 15, 0x20000, "weak_bits = [0x300]", false,
         "Error: write error at 768\n"},
        {"sst_erase_too_slow", "SST25VF512", 7, 0x10000, "busy_ms = 11000", false,
         "Error: timeout: poll rom idle after bulk erase\n"},
        {"sst_eleventh_bad_readback", "SST25VF512", 7, 0x10000, "weak_bits = [0x20]", false,
         "Error: write error at 32\n"},
        {"issi_page_too_slow", "PM25LV020", 10, 0x40000, "busy_ms = 3000", true,
         "Error: timeout : rom not idle after rom write\n"},
    };
    const char* names[16] = {};
    names[6] = names[11] = names[12] = "ST M25P05";
    names[9] = "AT25F512";
    names[10] = "Pm25LV512";
    names[15] = "Pm25LV010";
    names[7] = "SST 25VF512";
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.name);
        Board b;
        b.part = c.part;
        b.rom_type = c.rom_type;
        b.part_faults = c.faults;
        std::string old = c.start_erased ? erased(c.part_size)
                          : std::string(c.part) == "PM25LV020"
                              ? old_issi
                              : padded(bios(b.device, 0x10000, 1), c.part_size);
        SimResult r = run({b}, {old}, {"-p", "new.rom"}, img);
        const char* shown = std::string(c.part) == "PM25LV020" ? "No ROM" : names[c.rom_type];
        EXPECT_EQ(r.out, serial_intro(b.device) + "Flash type = " + shown + "\n" + c.error);
        EXPECT_EQ(r.status, 1);
    }
}

// The ISSI kind programs without an erase, and programming only clears
// bits: onto a part that is not blank where the image changes it, the
// write used to stop half-way ("write error") and leave a broken BIOS. It
// is refused before the first write, the part and the backup kept; a part
// blank wherever the image differs from it is written.
TEST(SerialProgram, DriverWithoutEraseWritesOnlyOntoBlank)
{
    const std::string img = bios(0x4150);
    const std::string old_bios = padded(bios(0x4150, 0x10000, 1), 0x40000);
    std::string head_only = erased(0x40000);  // the image's first 4 KB, the rest erased
    head_only.replace(0, 0x1000, img.substr(0, 0x1000));
    std::string above = erased(0x40000);      // a byte past the image, which is not written
    above[0x10000] = 0x00;
    std::string one_byte = erased(0x40000);   // one programmed byte the image changes
    one_byte[0x8123] = img[0x8123] == '\0' ? '\1' : '\0';
    struct BlankCase {
        const char* name;
        std::string before;
        int status;
        std::string tail;  // after "Flash type = No ROM\n"
    };
    auto first_not_blank = [&](const std::string& part) {
        for (size_t i = 0; i < img.size(); ++i)
            if (part[i] != img[i] && part[i] != '\xFF')
                return std::to_string(i);
        return std::string("none");
    };
    const BlankCase cases[] = {
        {"a programmed part", old_bios, 1,
         "Error: flash not blank at " + first_not_blank(old_bios) + ": this part is written without an erase\n"},
        {"one programmed byte in the way", one_byte, 1,
         "Error: flash not blank at 33059: this part is written without an erase\n"},
        {"blank where the image differs", head_only, 0, "65536 of 65536 bytes verified.\n"},
        {"a programmed byte above the image", above, 0, "65536 of 65536 bytes verified.\n"},
    };
    for (const BlankCase& c : cases) {
        SCOPED_TRACE(c.name);
        Board b;
        b.part = "PM25LV020";
        b.rom_type = 10;
        SimRun r;
        r.machine_toml = machine({b});
        r.files[b.content] = c.before;
        r.files["new.rom"] = img;
        r.with_kilnmark = true;
        r.sim_args = {"--backup-dir", "bk"};
        r.args = {"-p", "new.rom"};
        r.timeout_s = 120;
        r.keep_dir = true;
        const SimResult res = run_sim(r);
        EXPECT_EQ(res.out, serial_intro(b.device) + "Flash type = No ROM\n" + c.tail);
        EXPECT_EQ(res.status, c.status);
        std::string want = c.before;
        if (c.status == 0)
            want.replace(0, img.size(), img);
        EXPECT_TRUE(res.files_after.at(b.content) == want) << "flash content differs";
        // The backup made before the run is kept: what -s saves of the part.
        std::vector<std::string> backups;
        for (const auto& e : std::filesystem::directory_iterator(res.dir + "/bk"))
            backups.push_back(read_file_bytes(e.path().string()));
        ASSERT_EQ(backups.size(), 1u);
        EXPECT_TRUE(backups[0] == c.before.substr(0, backups[0].size()) && !backups[0].empty());
        std::filesystem::remove_all(res.dir);
    }
}

// Runs the same board and contents on both sides of the retry limit: ten bad pages are rewritten
// and the run succeeds, one more ends it. The failing offset is not fixed in advance, so it is
// parsed from the output and checked against a range.
TEST(SerialProgram, TenFlakyPagesFinishTheEleventhStops)
{
    Board b;
    std::string img = bios(b.device);
    std::string old = bios(b.device, 0x10000, 1);

    b.part_faults = "flaky_pages = 10";
    SimResult ok = run({b}, {old}, {"-p", "new.rom"}, img);
    EXPECT_EQ(ok.out, serial_intro(b.device) + "Flash type = ST M25P05\n65536 of 65536 bytes verified.\n");
    EXPECT_EQ(ok.status, 0);
    EXPECT_TRUE(ok.files_after["card.rom"] == img);

    b.part_faults = "flaky_pages = 11";
    // The intro is cut off the output below with the position capped at the output's length,
    // because substr throws when it starts past the end. A short output then fails the assertion
    // with its text shown.
    SimResult bad = run({b}, {old}, {"-p", "new.rom"}, img);
    // "Flash type = ST M25P05\nError: write error at <offset>\n", nothing more.
    const std::string body = bad.out.substr(std::min(bad.out.size(), serial_intro(b.device).size()));
    const std::string head = "Flash type = ST M25P05\nError: write error at ";
    ASSERT_EQ(body.compare(0, head.size(), head), 0) << bad.out;
    // Drops the fixed text in front and the final newline: a remainder of "1300" and a newline is
    // 5 characters, of which 4 are kept.
    const std::string digits = body.substr(head.size(), body.size() - head.size() - 1);
    // Must hold before std::stol, which throws on text without digits. Fewer than ten digits also
    // keeps the value within a 32-bit long.
    ASSERT_TRUE(!digits.empty() && digits.size() < 10 && body.back() == '\n' &&
                digits.find_first_not_of("0123456789") == std::string::npos)
        << bad.out;
    long at = std::stol(digits);
    // Pages are 128 bytes and written from offset 0, so the eleventh covers offsets 1280 to 1407.
    EXPECT_GE(at, 10 * 128);  // in the eleventh page written
    EXPECT_LT(at, 11 * 128);
    EXPECT_EQ(bad.status, 1);
}

// These faults strike before the part is identified, so the output must end with the intro,
// without a "Flash type" line, and the old image must still be in the part.
TEST(SerialProgram, PartOrInterfaceThatNeverAnswersStopsWithoutWriting)
{
    struct Case {
        const char* name;
        std::string part_faults, card_faults;
    };
    const Case cases[] = {
        {"stuck_busy", "stuck_busy = true", ""},
        {"no_answer", "no_answer = true", ""},
        {"interface_stuck", "", "interface_stuck = true"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Board b;
        b.part_faults = c.part_faults;
        b.card_faults = c.card_faults;
        std::string old = bios(b.device, 0x10000, 1);
        SimResult r = run({b}, {old}, {"-p", "new.rom"}, bios(b.device));
        EXPECT_EQ(r.out, serial_intro(b.device));
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.files_after["card.rom"] == old);
    }
}

TEST(SerialProgram, ImageLongerThanThePartIsRefusedBeforeErasing)
{
    Board b;  // 64 KB part
    std::string old = bios(b.device, 0x10000, 1);
    // 130560 is 255 blocks of 512 bytes, the largest size that a one-byte length counted in such
    // blocks can express. The refusal comes before the "Flash type" line.
    SimResult r = run({b}, {old}, {"-p", "new.rom"}, bios(b.device, 130560));
    EXPECT_EQ(r.out, serial_intro(b.device) + "File too large.\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.files_after["card.rom"] == old);
}

// On this device a 64 KB part has 0xFC00 usable bytes. The cases are an image that fits exactly,
// one that is 512 bytes too long and one that fills the whole part.
TEST(SerialProgram, HdcpBoardFitsAndRefusals)
{
    Board b;
    b.device = 0x5157;
    // The top 1 KB holds HDCP data that must survive every run.
    std::string hdcp(1024, '\0');
    // The values run from 0xA0 to 0xA6 and repeat every 7 bytes. Erased bytes would stand out, and
    // so would data put back at an offset shifted by a power of two.
    for (size_t i = 0; i < hdcp.size(); ++i)
        hdcp[i] = static_cast<char>(0xA0 + i % 7);
    std::string old = bios(b.device, 0xFC00, 1) + hdcp;

    struct Case {
        uint32_t size;
        const char* tail;
        int status;
        bool written;
    };
    const Case cases[] = {
        {0xFC00, "Flash type = ST M25P05\n64512 of 64512 bytes verified (top 1k HDCP ROM area skipped)\n",
         0, true},
        {0xFE00, "File too large, can't write to HDCP area!\n", 1, false},
        {0x10000, "File too large, can't write to HDCP area!\n", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        std::string img = bios(b.device, c.size);
        SimResult r = run({b}, {old}, {"-p", "new.rom"}, img);
        EXPECT_EQ(r.out, serial_intro(b.device) + c.tail);
        EXPECT_EQ(r.status, c.status);
        // An accepted image of 0xFC00 bytes plus the 1024 preserved ones makes up the full
        // 0x10000. A refused one must leave the old content as it was.
        std::string want = c.written ? img + hdcp : old;
        EXPECT_TRUE(r.files_after["card.rom"] == want) << "flash content differs";
    }

    // The HDCP area takes no part in the comparison.
    std::string img = bios(b.device, 0xFC00);
    // Differs from the first run's pattern throughout. Since the part below it already equals the
    // image, the run must still report the ROM as programmed.
    std::string other_hdcp(1024, '\x5A');
    SimResult same = run({b}, {img + other_hdcp}, {"-p", "new.rom"}, img);
    EXPECT_EQ(same.out, serial_intro(b.device) + "Flash type = ST M25P05\nRom already programmed.\n");
    EXPECT_EQ(same.status, 2);
}

// Takes the program command through a board on the other kind of link, expecting the same output
// and result as elsewhere.
TEST(SerialProgram, PciExpressBoard)
{
    Board b;
    b.device = 0x5B60;
    b.link = "pcie";
    b.part = "PM25LV512";
    b.rom_type = 10;
    std::string img = bios(b.device);
    SimResult r = run({b}, {bios(b.device, 0x10000, 1)}, {"-p", "new.rom"}, img);
    EXPECT_EQ(r.out, serial_intro(b.device) + "Flash type = Pm25LV512\n65536 of 65536 bytes verified.\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.files_after["card.rom"] == img);
}

TEST(SerialProgram, AdapterNumberAndBootCardOfPm)
{
    // -pm on the serial board of a two-board machine: both are boot-capable
    // display devices, so the serial one is refused unless forced.
    Board par;
    par.device = 0x4E44;
    par.rom_type = 8;
    par.part = "SST39VF512";
    par.content = "par.rom";
    Board ser;
    // The second board needs its own slot and its own content file, so that the two cards can be
    // told apart in the machine and in files_after.
    ser.slot = "02:00";
    ser.content = "ser.rom";
    std::string old = bios(ser.device, 0x10000, 1);
    std::string img = bios(ser.device);
    // Contents are listed in the same order as the boards given to run, parallel first.
    std::vector<std::string> contents = {bios(par.device), old};

    // Adapters are numbered from 0, so 1 selects the serial board. The output is searched for the
    // key lines here instead of being compared whole.
    SimResult refused = run({par, ser}, contents, {"-pm", "1", "new.rom"}, img);
    EXPECT_NE(refused.out.find("Serial ROM\nBoot card! Cannot be flashed.\nUse '-f' to force flashing.\n"),
              std::string::npos)
        << refused.out;
    EXPECT_TRUE(refused.files_after["ser.rom"] == old);

    SimResult forced = run({par, ser}, contents, {"-f", "-pm", "1", "new.rom"}, img);
    EXPECT_NE(forced.out.find("Flash type = ST M25P05\n65536 of 65536 bytes verified.\n"),
              std::string::npos)
        << forced.out;
    EXPECT_TRUE(forced.files_after["ser.rom"] == img);
    // The forced write must reach the selected adapter alone, so the parallel board's content is
    // compared as well.
    EXPECT_TRUE(forced.files_after["par.rom"] == contents[0]);
}

// With no board record in the flash, the device IDs are shown, not compared:
// an image made for another chip is written.
TEST(SerialProgram, DeviceIdsAreShownNotCompared)
{
    Board b;  // 0x4150
    const std::string img = bios(0x4E44);
    // The erased part supplies no board record. The intro is written out below because its two
    // device IDs differ, while serial_intro takes a single one.
    SimResult r = run({b}, {erased(0x10000)}, {"-p", "new.rom"}, img);
    EXPECT_EQ(r.out, std::string(HEAD) +
                         "Serial ROM\nBIOS DeviceID = 0x4E44 \nASIC DeviceID = 0x4150\n"
                         "Flash type = ST M25P05\n65536 of 65536 bytes verified.\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.files_after["card.rom"] == img);
}

// A 128 KB part on an HDCP board: 130048 bytes are usable; the top 1 KB at
// 0x1FC00 keeps its data through the chip erase.
TEST(SerialProgram, HdcpBoardWith128KPart)
{
    Board b;
    b.device = 0x5157;
    b.part = "PM25LV010";
    b.rom_type = 15;
    std::string hdcp(1024, '\0');
    for (size_t i = 0; i < hdcp.size(); ++i)
        hdcp[i] = static_cast<char>(0x30 + i % 11);
    // The old image is padded up to 0x1FC00 so that the HDCP bytes land in the last 1 KB of the
    // 0x20000-byte part.
    const std::string old = padded(bios(b.device, 0x10000, 1), 0x1FC00) + hdcp;
    struct Case {
        uint32_t size;
        const char* tail;
        int status;
    };
    // The usable size is 131072 - 1024 = 130048, or 0x1FC00. A 64 KB image is filled up to that
    // size, so it reports the same count as one that fits exactly. 0x1FE00 is 512 bytes too long.
    const Case cases[] = {
        {0x10000, "Flash type = Pm25LV010\n130048 of 130048 bytes verified (top 1k HDCP ROM area skipped)\n", 0},
        {0x1FC00, "Flash type = Pm25LV010\n130048 of 130048 bytes verified (top 1k HDCP ROM area skipped)\n", 0},
        {0x1FE00, "File too large, can't write to HDCP area!\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string img = bios(b.device, c.size);
        SimResult r = run({b}, {old}, {"-p", "new.rom"}, img);
        EXPECT_EQ(r.out, serial_intro(b.device) + c.tail);
        EXPECT_EQ(r.status, c.status);
        // Since the bytes between a short image and 0x1FC00 are compared too, leftovers of the old
        // image there would fail the test.
        const std::string want = c.status == 0 ? padded(img, 0x1FC00) + hdcp : old;
        EXPECT_TRUE(r.files_after["card.rom"] == want) << "flash content differs";
    }
}

// The card number in the flash's board record must match the file's; -u
// (after its question) lets any file through.
TEST(SerialProgram, CardNumberCheckAndForcedProgram)
{
    // Builds an image with a board record holding the two given numbers, so that the flash and the
    // file can be made to disagree.
    auto with_card = [](uint8_t card, uint8_t number) {
        image::ImageSpec s;
        s.device = 0x4150;
        s.board.card_number = card;
        s.board.number = number;
        std::vector<uint8_t> v = image::build_image(s);
        return std::string(v.begin(), v.end());
    };
    Board b;
    const std::string old = with_card(3, 1);
    const std::string img = with_card(5, 2);

    // The refusal comes before the device IDs are shown, so the expected text is spelled out
    // instead of using serial_intro.
    SimResult refused = run({b}, {old}, {"-p", "new.rom"}, img);
    EXPECT_EQ(refused.out, std::string(HEAD) + "Serial ROM\n\nThe VGA BIOS file does not match with VGA card!\n");
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.files_after["card.rom"] == old);

    // Set up by hand because this run also needs text on standard input: the "y" that answers the
    // question of -u.
    SimRun u;
    u.machine_toml = machine({b});
    u.files["card.rom"] = old;
    u.files["new.rom"] = img;
    u.with_kilnmark = true;
    u.args = {"-u", "new.rom"};
    u.stdin_text = "y";
    u.timeout_s = 120;
    SimResult forced = run_sim(u);
    // serial_intro starts with HEAD, but here the question is printed between HEAD and the rest.
    // HEAD is therefore written first and cut from the front of the intro.
    EXPECT_EQ(forced.out, std::string(HEAD) + "WARNING !!! Are you sure to force flashing?(y/n) y\n\n" +
                              serial_intro(b.device).substr(std::string(HEAD).size()) +
                              "Flash type = ST M25P05\n65536 of 65536 bytes verified.\n");
    EXPECT_EQ(forced.status, 0);
    EXPECT_TRUE(forced.files_after["card.rom"] == img);
}

// Files the serial program command cannot use stop it before the part is
// touched.
TEST(SerialProgram, UnusableFilesLeaveThePart)
{
    // Builds an otherwise ordinary image for the board's device after letting the caller alter one
    // field of its description, so each such file has a single defect.
    auto image_with = [](auto change) {
        image::ImageSpec s;
        s.device = 0x4150;
        change(s);
        std::vector<uint8_t> v = image::build_image(s);
        return std::string(v.begin(), v.end());
    };
    struct Case {
        const char* name;
        std::string file;  // "": no file at all
        std::string tail;  // after "Serial ROM\n"
    };
    // The cases fail at different stages: opening the file, recognising it as a BIOS, reading its
    // length and finding its PCI structure. Each stage has its own message.
    const Case cases[] = {
        {"missing", "", "\"new.rom\" File open error.\n"},
        {"not_a_bios", std::string(1024, 'x'), "The file is not for Halvorn VGA BIOS !!!\n"},
        {"length_byte_0", image_with([](image::ImageSpec& s) { s.length_byte = 0; }), "Zero byte read\n"},
        {"no_pci_pointer", image_with([](image::ImageSpec& s) { s.pci_structure = false; }),
         "File read error.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Board b;
        const std::string old = bios(b.device, 0x10000, 1);
        SimRun r;
        r.machine_toml = machine({b});
        r.files["card.rom"] = old;
        // An empty string leaves new.rom out of the run altogether, which tests a missing file and
        // not one of zero length.
        if (!c.file.empty())
            r.files["new.rom"] = c.file;
        r.with_kilnmark = true;
        r.args = {"-p", "new.rom"};
        SimResult res = run_sim(r);
        EXPECT_EQ(res.out, std::string(HEAD) + "Serial ROM\n" + c.tail);
        EXPECT_EQ(res.status, 1);
        // The message and status alone would not show that the part was spared, so its full old
        // content is compared too.
        EXPECT_TRUE(res.files_after["card.rom"] == old);
    }
}

} // namespace
