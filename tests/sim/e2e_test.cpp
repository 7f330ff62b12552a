// quorvel-sim as a user runs it: machine-file errors stop it before the
// program starts; --state tells what was left behind; flash content is
// written back only when it changed, and then atomically.
#include <gtest/gtest.h>

#include <algorithm>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <toml++/toml.h>

#include "platform/sim/machine.h"
#include "platform/sim/machine_loader.h"
#include "tests/support/run_sim.h"

namespace {

// The smallest card entry used here: the table header and three keys, ending in a newline. A test
// can therefore append more keys of the same card directly behind it.
const std::string CARD = "[[card]]\nslot = \"01:00\"\nvendor = 0x5333\ndevice = 0x8811\n";
// This opens the subtable card.flash, so whatever follows it in the text belongs to the flash
// part. Keys of the card itself, such as bars or rom, must stand between CARD and FLASH.
const std::string FLASH = "[card.flash]\npart = \"SST39VF512\"\ncontent = \"card.rom\"\n";

TEST(MachineFile, EachProblemIsOneLineNamingFileAndKeyWithStatus125)
{
    // files holds what is placed beside the machine file, by name. key is the text expected
    // between the file name and the next colon: a dotted path when a value is wrong, or "line N"
    // when the text is not valid TOML.
    struct Case {
        std::string toml;
        std::map<std::string, std::string> files;
        std::string key;  // what the line must name
    };
    // Cards count from 1 in the messages, but entries of arrays inside a card count from 0, so the
    // first capability is card[1].caps[0]. When two cards conflict, the later one in the file is
    // named: CARD twice gives card[2].slot.
    const Case cases[] = {
        {"[machine]\nspeed = 3\n", {}, "machine.speed"},
        {"[machine]\ntime_of_day = \"25:00:00\"\n", {}, "machine.time_of_day"},
        {"[[card]\nslot = 1\n", {}, "line 1"},
        {"[[card]]\nvendor = 0x1002\ndevice = 1\n", {}, "card[1].slot"},
        {"[[card]]\nslot = \"1:2:3\"\nvendor = 1\ndevice = 1\n", {}, "card[1].slot"},
        {"[[card]]\nslot = \"01:20\"\nvendor = 1\ndevice = 1\n", {}, "card[1].slot"},
        {"[[card]]\nslot = \"01:00\"\ndevice = 1\n", {}, "card[1].vendor"},
        {"[[card]]\nslot = \"01:00\"\nvendor = 0x10000\ndevice = 1\n", {}, "card[1].vendor"},
        {"[[card]]\nslot = \"01:00\"\nvendor = \"ati\"\ndevice = 1\n", {}, "card[1].vendor"},
        {CARD + "link = \"isa\"\n", {}, "card[1].link"},
        {CARD + "colour = \"red\"\n", {}, "card[1].colour"},
        {CARD + "caps = [[0x20, 0x01]]\n", {}, "card[1].caps[0]"},
        {CARD + "bars = { 0x11 = 0xD0000000 }\n", {}, "card[1].bars.0x11"},
        {CARD + "faults = { melts = true }\n", {}, "card[1].faults.melts"},
        {CARD + "faults = { map_fails = 1 }\n", {}, "card[1].faults.map_fails"},
        {CARD + "[card.ati]\nprivate_id = 1\n", {}, "card[1].ati.rom_type"},
        {CARD + "[card.ati]\nrom_type = 16\n", {}, "card[1].ati.rom_type"},
        {CARD + "[card.ati]\nrom_type = 8\nregisters = { abc = 1 }\n", {}, "card[1].ati.registers.abc"},
        {CARD + "[card.ati]\nrom_type = 8\nwrite_enable = [{ reg = 0x60, mask = 1 }]\n", {},
         "card[1].ati.write_enable[0].value"},
        {CARD + "[card.nvidia]\nstrap = -1\n", {}, "card[1].nvidia.strap"},
        {CARD + "[card.flash]\nwiring = \"plain\"\n", {}, "card[1].flash.part"},
        {CARD + "[card.flash]\npart = \"NOPE512\"\n", {}, "card[1].flash.part"},
        {CARD + FLASH + "wiring = \"crossed\"\n", {}, "card[1].flash.wiring"},
        {CARD + FLASH + "faults = { weak_bits = \"all\" }\n", {}, "card[1].flash.faults.weak_bits"},
        {CARD + FLASH, {{"card.rom", std::string(1000, '\xFF')}}, "card[1].flash.content"},
        {CARD + "[card.flash]\npart = \"SST39VF512\"\ncontent = \"/dev/zero\"\n", {}, "card[1].flash.content"},
        // A fixed ROM: a file of 1 byte to the 128 KB window, on a card
        // without a part.
        {CARD + "rom = \"none.rom\"\n", {}, "card[1].rom"},
        {CARD + "rom = \"\"\n", {}, "card[1].rom"},
        {CARD + "rom = \"big.rom\"\n", {{"big.rom", std::string(0x20001, '\xFF')}}, "card[1].rom"},
        {CARD + "rom = \"empty.rom\"\n", {{"empty.rom", ""}}, "card[1].rom"},
        {CARD + "rom = \"r.rom\"\n" + FLASH, {{"r.rom", "x"}}, "card[1].rom"},
        {CARD + "rom = \"/dev/zero\"\n", {}, "card[1].rom"},
        {CARD + CARD, {}, "card[2].slot"},
        {CARD + "bars = { 0x10 = 0xD0000000 }\n" + "[[card]]\nslot = \"02:00\"\nvendor = 1\ndevice = 2\n" +
             "bars = { 0x10 = 0xD1000000 }\n",
         {}, "card[2].bars"},
        // Hostile files: cut short, wrong types, numbers past 64 bits, nesting,
        // bytes that are not text, and control characters that would split
        // the line if echoed as they are.
        {"[[card]]\nslot = \"01:", {}, "line 2"},
        {"[[card", {}, "line 1"},
        {"[[card]]\nslot = \"01:00\"\nvendor = 99999999999999999999999\ndevice = 1\n", {}, "line 3"},
        {"[[card]]\nslot = \"01:00\"\nvendor = 0xFFFFFFFFFFFFFFFFFF\ndevice = 1\n", {}, "line 3"},
        {"[[card]]\nslot = \"01:00\"\nvendor = 1.5\ndevice = 1\n", {}, "card[1].vendor"},
        {"[[card]]\nslot = \"01:00\"\nslot = \"02:00\"\n", {}, "line 3"},
        {"a = " + std::string(5000, '[') + std::string(5000, ']') + "\n", {}, "line 1"},
        {std::string("\x00\x01\xFF\xFE", 4), {}, "line 1"},
        {"[card]\nslot = \"01:00\"\n", {}, "card"},
        {"[[machine]]\n", {}, "machine"},
        {"[machine]\ntime_of_day = 1979-05-27\n", {}, "machine.time_of_day"},
        {CARD + "bars = { 0x1000000000000 = 1 }\n", {}, "card[1].bars.0x1000000000000"},
        {CARD + "caps = [1, 2]\n", {}, "card[1].caps[0]"},
        {CARD + "[card.ati]\nrom_type = 8\nregisters = { 0x60 = true }\n", {}, "card[1].ati.registers.0x60"},
        {CARD + "[card.flash]\npart = \"SST39VF512\"\nfaults = { busy_ms = 99999999999 }\n", {},
         "card[1].flash.faults.busy_ms"},
        {CARD + "\"a\\nb\" = 1\n", {}, "card[1].a\\nb"},
        {CARD + "link = \"a\\nb\\u0007\"\n", {}, "card[1].link"},
        {"[[card]]\nslot = \"0\\r1:00\"\nvendor = 1\ndevice = 1\n", {}, "card[1].slot"},
    };
    // Each case is a complete run of its own. The trace carries the TOML text, because many cases
    // expect the same key and the key alone would not tell which one failed.
    for (const auto& c : cases) {
        SimRun run;
        run.machine_toml = c.toml;
        run.files = c.files;
        SimResult r = run_sim(run);
        SCOPED_TRACE(c.toml);
        EXPECT_EQ(r.status, 125);
        EXPECT_EQ(r.out, "");  // the program never started
        // This must stop the test before the next check, because size() - 1 would wrap around on
        // an empty string.
        ASSERT_FALSE(r.err.empty());
        // The first newline has to be the last character. That rules out a second line as well as
        // a missing line end, and it catches control characters from the input that were echoed
        // unescaped.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;  // exactly one line
        // rfind with position 0 can match only at the start of the message. The colon after the
        // key makes the match exact: for key "card", a message about "card[1].slot" would not
        // pass.
        EXPECT_EQ(r.err.rfind("machine.toml: " + c.key + ":", 0), 0u) << r.err;
        EXPECT_EQ(r.state_toml, "");
        // Comparing the whole map catches a file that was added or removed as well as one whose
        // bytes changed.
        EXPECT_EQ(r.files_after, c.files);  // nothing written back
    }
}

// Two cards whose slots share a window of the slot plan: the later one in
// bus order takes the next free window, whatever the order in the file.
TEST(MachineFile, SlotPlanGivesSharedWindowsToTheLaterCardAnew)
{
    const std::string a = "[[card]]\nslot = \"00:00\"\nvendor = 1\ndevice = 1\n";
    const std::string b = "[[card]]\nslot = \"07:00\"\nvendor = 1\ndevice = 1\n";
    // The slot number is bus * 32 + device, so 07:00 is slot 224, and 224 % 7 == 0 is the large
    // window of 00:00 too. In both file orders 00:00 must keep window 0 at 0x80000000 and 07:00
    // must move to window 1 at 0x90000000.
    for (const std::string& toml : {a + b, b + a}) {
        SimRun run;
        run.machine_toml = toml;
        SimResult r = run_sim(run);
        EXPECT_EQ(r.status, 0) << r.err;
        const size_t first = r.state_toml.find("slot = \"00:00\""), second = r.state_toml.find("slot = \"07:00\"");
        ASSERT_NE(first, std::string::npos);
        ASSERT_NE(second, std::string::npos);
        // Each search is limited to the text from the card's slot up to its config words, where
        // its bars are listed. Without the cut, a value belonging to the other card further down
        // could satisfy the check.
        const std::string card00 = r.state_toml.substr(first, r.state_toml.find("config", first) - first);
        const std::string card07 = r.state_toml.substr(second, r.state_toml.find("config", second) - second);
        EXPECT_NE(card00.find("0x10 = 0x80000000"), std::string::npos) << card00;
        EXPECT_NE(card07.find("0x10 = 0x90000000"), std::string::npos) << card07;
        EXPECT_NE(card00.find("0x30 = 0xF0000000"), std::string::npos) << card00;  // small windows do not meet
        EXPECT_NE(card07.find("0x30 = 0xFE000000"), std::string::npos) << card07;
    }
}

// Eight cards that all place BAR0 by the plan fill its seven windows: the
// line says that the file did not place them, and how to.
TEST(MachineFile, SlotPlanClashNamesItsCause)
{
    SimRun run;
    // Devices 0 to 6 take windows 0 to 6. Device 7 falls on 7 % 7 == 0 and finds no free window to
    // move to, so it stays at 0x80000000 and meets card 00:00. The message calls it card[8]
    // because cards count from 1.
    for (int dev = 0; dev < 8; ++dev)
        run.machine_toml += "[[card]]\nslot = \"00:0" + std::to_string(dev) + "\"\nvendor = 1\ndevice = 1\n";
    SimResult r = run_sim(run);
    EXPECT_EQ(r.status, 125);
    EXPECT_EQ(r.err, "machine.toml: card[8].bars: BAR 0x10 at 0x80000000 overlaps card 00:00 BAR 0x10 "
                     "(both placed by the slot plan: give one of them bars)\n");
    // The eighth card's table is still the open one at the end of the text, so this line gives
    // bars to that card. With its own address, below the first window of the plan, it no longer
    // needs one of the seven.
    run.machine_toml += "bars = { 0x10 = 0x70000000 }\n";
    r = run_sim(run);
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(MachineFile, MissingFileAndBadOptions)
{
    SimRun run;
    run.sim_args = {"--machine", "absent.toml"};
    SimResult r = run_sim(run);
    EXPECT_EQ(r.status, 125);
    // The file could not be read, so there is no key to name: the line starts with the path as it
    // was given, then a colon.
    EXPECT_EQ(r.err.rfind("absent.toml: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);

    run.sim_args = {"--machine", "no\nsuch.toml"};  // the name quoted stays on one line
    r = run_sim(run);
    EXPECT_EQ(r.status, 125);
    EXPECT_EQ(r.err.rfind("no\\nsuch.toml: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);

    run.sim_args = {"--machine", "/dev/zero"};  // not a file: no endless read
    r = run_sim(run);
    EXPECT_EQ(r.status, 125);
    EXPECT_EQ(r.err.rfind("/dev/zero: ", 0), 0u) << r.err;

    // A trace file that cannot be created counts as a start error too and gives status 125. Here
    // the path may stand anywhere in the message.
    run.sim_args = {"--trace", "no/such/dir/t.txt"};
    r = run_sim(run);
    EXPECT_EQ(r.status, 125);
    EXPECT_NE(r.err.find("no/such/dir/t.txt"), std::string::npos);
}

TEST(StateDump, DescribesCardsFlashScreenAndTones)
{
    std::string content(0x10000, '\0');
    // Since 7 is odd, each block of 256 bytes runs through all byte values, for example 37 * 7 =
    // 259, stored as 3. Bytes that were shifted or lost would show up in the hash, which a uniform
    // image could hide.
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7);
    SimRun run;
    // The order of the pieces matters: command and bars come before FLASH and belong to the card,
    // while faults comes after it and belongs to the flash part.
    run.machine_toml = "[machine]\ntime_of_day = \"08:30:00\"\n" + CARD +
                       "command = 0x0003\nbars = { 0x10 = 0xD0000000, 0x30 = 0xE0020000 }\n" + FLASH +
                       "faults = { weak_bits = [0x10, 0x20], busy_ms = 5 }\n" +
                       "[[card]]\nslot = \"00:0e\"\nvendor = 0x1039\ndevice = 0x6300\nlink = \"pci\"\n";
    run.files["card.rom"] = content;
    run.sim_args = {"--trace", "trace.txt"};
    SimResult r = run_sim(run);
    // The program's own exit status is not checked in this test. Only an empty dump ends it here,
    // because everything below reads the parsed dump.
    ASSERT_NE(r.state_toml, "") << r.err;
    toml::table st;
    ASSERT_NO_THROW(st = toml::parse(r.state_toml)) << r.state_toml;

    auto* cards = st["card"].as_array();
    ASSERT_NE(cards, nullptr);
    ASSERT_EQ(cards->size(), 2u);
    auto& c1 = *(*cards)[0].as_table();
    EXPECT_EQ(c1["slot"].value<std::string>(), "01:00");
    EXPECT_EQ(c1["vendor"].value<int64_t>(), 0x5333);
    EXPECT_EQ(c1["bars"]["0x10"].value<int64_t>(), 0xD0000000);
    EXPECT_EQ(c1["bars"]["0x30"].value<int64_t>(), 0xE0020000);
    auto* conf = c1["config"].as_array();
    ASSERT_NE(conf, nullptr);
    // The 256 bytes of configuration space are dumped as 64 words of 32 bits. Word 0 has the
    // device ID in its upper half and the vendor ID in its lower half: 0x8811 and 0x5333 give
    // 0x88115333.
    ASSERT_EQ(conf->size(), 64u);
    EXPECT_EQ((*conf)[0].value<int64_t>(), 0x88115333);
    EXPECT_EQ(c1["flash"]["part"].value<std::string>(), "SST39VF512");
    EXPECT_EQ(c1["flash"]["status"].value<std::string>(), "ready");
    std::vector<uint8_t> bytes(content.begin(), content.end());
    EXPECT_EQ(c1["flash"]["content_hash"].value<std::string>(), sim::Machine::content_hash(bytes));
    EXPECT_EQ(c1["flash"]["changed"].value<bool>(), false);
    EXPECT_EQ(c1["flash"]["faults"]["busy_ms"].value<int64_t>(), 5);
    EXPECT_EQ(c1["flash"]["faults"]["weak_bits"][1].value<int64_t>(), 0x20);
    auto& c2 = *(*cards)[1].as_table();
    EXPECT_EQ(c2["slot"].value<std::string>(), "00:0e");
    EXPECT_EQ(c2["status"].value<int64_t>(), 0);  // "pci": no capability list
    EXPECT_FALSE(c2["flash"]);

    auto* rows = st["screen"]["rows"].as_array();
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(rows->size(), 25u);
    EXPECT_GT(st["machine"]["time_ns"].value<int64_t>().value_or(0), 0);
    // The BIOS counts about 18.2 ticks per second since midnight, so 08:30 is near 557,000. The
    // bound of 8 hours at 18 ticks, 518,400, leaves room for rounding but fails if time_of_day was
    // ignored.
    EXPECT_GE(st["machine"]["bios_ticks"].value<int64_t>().value_or(0), 8 * 3600 * 18);

    // The trace saw the program's PCI scan.
    EXPECT_NE(r.files_after["trace.txt"].find("port out32 0x0CF8"), std::string::npos);
    EXPECT_EQ(r.files_after["card.rom"], content);
}

TEST(WriteBack, BuiltInMachineLeavesNoFileWhenNothingChanged)
{
    SimRun run;
    SimResult r = run_sim(run);
    EXPECT_NE(r.state_toml, "") << r.err;
    // count() is used because operator[] would itself insert an empty entry under that name.
    EXPECT_EQ(r.files_after.count("quorvel-card.rom"), 0u);
    toml::table st = toml::parse(r.state_toml);
    auto hash = st["card"][0]["flash"]["content_hash"].value<std::string>();
    EXPECT_EQ(hash, sim::Machine::content_hash(sim::default_bios()));
}

// In-process: program one byte of an SST39VF512 through the ROM window of
// a generic card and write the content back.
TEST(WriteBack, OnlyChangedContentIsReplacedAndAtomically)
{
    std::string dir = make_temp_dir();
    ASSERT_NE(dir, "");
    std::string rom(0x10000, '\xFF');
    ASSERT_TRUE(write_file_bytes(dir + "/card.rom", rom));
    // Bit 0 of the ROM BAR value 0xE0020001 is its enable bit. It has to be set for the window at
    // 0xE0020000 to decode, and all flash accesses below go through that window.
    std::string text = CARD + "bars = { 0x10 = 0xD0000000, 0x30 = 0xE0020001 }\n" + FLASH;
    sim::MachineSpec sheet;
    std::string err;
    ASSERT_TRUE(sim::load_machine_text(text, "m.toml", dir, &sheet, &err)) << err;
    sim::Machine m;
    ASSERT_TRUE(m.boot(sheet, &err)) << err;

    // The inode number tells whether the name still refers to the same file: a rename over it
    // brings in a new inode.
    struct stat before, after;
    ASSERT_EQ(::stat((dir + "/card.rom").c_str(), &before), 0);
    ASSERT_TRUE(m.write_back(&err)) << err;
    ASSERT_EQ(::stat((dir + "/card.rom").c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);  // unchanged: not rewritten

    const uint32_t rom_base = 0xE0020000;
    // The JEDEC byte-program sequence: 0xAA to 0x5555, 0x55 to 0x2AAA, 0xA0 to 0x5555, then the
    // data byte at its target. The part accepts it only in this order and as single-byte writes.
    // Programming can only clear bits, so the image starts as all 0xFF.
    for (auto [a, v] : {std::pair<uint32_t, uint8_t>{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0xA0}, {0x1234, 0x5A}})
        m.mem_write(rom_base + a, v, 1);
    // The part is busy for a short while after the last write, and reads give status instead of
    // content meanwhile. Moving the virtual clock on by a millisecond completes the operation
    // without real waiting.
    m.clock().advance(sim::MS);
    ASSERT_EQ(m.mem_read(rom_base + 0x1234, 1), 0x5Au);
    ASSERT_TRUE(m.write_back(&err)) << err;
    ASSERT_EQ(::stat((dir + "/card.rom").c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino);  // replaced by rename, not rewritten in place
    // The expected image differs in one byte. Comparing the whole file also shows that the command
    // writes to 0x5555 and 0x2AAA left no data there.
    rom[0x1234] = 0x5A;
    EXPECT_EQ(read_file_bytes(dir + "/card.rom"), rom);
    // Nothing but the content file is left in the folder.
    std::string listing;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.')
                listing += std::string(e->d_name) + " ";
        ::closedir(d);
    }
    // The loop puts a space behind each name. A temporary file left over from the replacement
    // would appear as a second name.
    EXPECT_EQ(listing, "card.rom ");
    ::unlink((dir + "/card.rom").c_str());
    ::rmdir(dir.c_str());
}

} // namespace

namespace {

TEST(DefaultBios, IsAValidExpansionRomOfTheBuiltInCard)
{
    std::vector<uint8_t> rom = sim::default_bios();
    ASSERT_EQ(rom.size(), 0x10000u);
    EXPECT_EQ(rom[0], 0x55);
    EXPECT_EQ(rom[1], 0xAA);
    // The ROM header gives the image length in units of 512 bytes: 0x80 * 512 = 0x10000, the full
    // size of the image.
    EXPECT_EQ(rom[2], 0x80);
    uint32_t pcir = rom[0x18] | (rom[0x19] << 8);
    // The pointer comes from the image itself, so it is checked before the signature and the two
    // IDs, which reach up to pcir + 7, are read through it.
    ASSERT_LT(pcir + 8, rom.size());
    EXPECT_EQ(std::string(rom.begin() + pcir, rom.begin() + pcir + 4), "PCIR");
    EXPECT_EQ(rom[pcir + 4] | (rom[pcir + 5] << 8), 0x1002);
    EXPECT_EQ(rom[pcir + 6] | (rom[pcir + 7] << 8), 0x4E44);
    // The bytes of an expansion ROM must add up to 0 modulo 256. Any change to the built-in image
    // therefore needs its checksum byte adjusted as well.
    uint8_t sum = 0;
    for (uint8_t b : rom)
        sum = static_cast<uint8_t>(sum + b);
    EXPECT_EQ(sum, 0);
}

} // namespace

namespace {

// The banner of a failed -pm run, as the simulated screen and the trace
// saw it: eleven characters in their two attributes, the cursor behind
// them, and one time-stamped line per video call and key.
TEST(StateDump, ScreenAndTraceOfTheErrorBanner)
{
    SimRun run;
    run.with_kilnmark = true;
    run.args = {"-pm", "0"};
    run.stdin_text = "x1";
    run.sim_args = {"--trace", "t.txt"};
    SimResult r = run_sim(run);
    // Status 1 is the program's own failure, as opposed to 125, with which the simulator refuses
    // to start.
    ASSERT_EQ(r.status, 1) << r.err;
    toml::table st;
    ASSERT_NO_THROW(st = toml::parse(r.state_toml)) << r.state_toml;
    EXPECT_EQ(st["screen"]["rows"][0].value<std::string>(), "ERROR 0FL01");
    // Two hex digits per column: five times 8C for "ERROR", then six times 0C for the space and
    // "0FL01". The two differ in bit 7, the blink bit of a text attribute.
    EXPECT_EQ(st["screen"]["attrs"][0].value<std::string>(), "8C8C8C8C8C0C0C0C0C0C0C");
    EXPECT_EQ(st["screen"]["cursor"][0].value<int64_t>(), 0);
    EXPECT_EQ(st["screen"]["cursor"][1].value<int64_t>(), 11);

    const std::string trace = r.files_after["t.txt"];
    size_t video = 0, keys = 0;
    double last = -1;
    size_t pos = 0;
    // Each pass takes one line, and a last line without a newline fails the test, so a trace that
    // was cut short is noticed.
    while (pos < trace.size()) {
        size_t end = trace.find('\n', pos);
        ASSERT_NE(end, std::string::npos);
        const std::string line = trace.substr(pos, end - pos);
        pos = end + 1;
        double t = -1;
        char rest[8] = {};
        // Both fields are required, so a line with a time but no event fails. %7s stores at most
        // seven characters and the terminator, which just fits rest.
        ASSERT_EQ(std::sscanf(line.c_str(), "%lf us %7s", &t, rest), 2) << line;
        EXPECT_GE(t, last) << line;  // virtual time never goes back
        last = t;
        // The comparison adds 0 or 1. Video function 09h writes a character with its attribute,
        // and the banner makes one such call per character, hence the 11 expected below.
        video += line.find(" video 09h ") != std::string::npos;
        keys += line.find(" getch -> 0x") != std::string::npos;
    }
    EXPECT_EQ(video, 11u);
    EXPECT_EQ(keys, 2u);  // "x" discarded, then "1"
    EXPECT_NE(trace.find("getch -> 0x31"), std::string::npos);
}

} // namespace
