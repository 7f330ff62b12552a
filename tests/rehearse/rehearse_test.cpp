// quorvel-sim --rehearse: a copy made from a ROM saved with -s answers -v
// and -c exactly as the original card does, and a flash of the copy does
// what the flash of the original does; bad facts or input are refused
// with one line and nothing written.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/sim/machine_loader.h"
#include "support/run_sim.h"

namespace {

// The result is the file's content, not its path: tests pass it on as machine text or as flash
// bytes.
std::string example(const std::string& name) { return example_file("machines/" + name); }

// A scratch folder that commands run in, so relative names in their arguments and redirections
// land there. The out and err fields belong to the latest rehearse() call; sh() leaves them alone.
struct Dir : ScratchDir {
    bool has(const std::string& name) const { return std::filesystem::exists(path + "/" + name); }
    // quorvel-sim --rehearse ARGS; stdout and stderr kept in out and err.
    int rehearse(const std::string& args) {
        // The arguments go into the command line unquoted, so the shell still splits and expands
        // them. A row can therefore use quotes or $(printf ...), but a value with a space must
        // bring its own quotes.
        int st = sh("'" + sim_bin() + "' --rehearse " + args + " >out.txt 2>err.txt");
        out = file("out.txt");
        err = file("err.txt");
        // The captures are removed once read. Left in place, they would show up as new files when
        // a test compares snapshot() before and after a refused run.
        std::filesystem::remove(path + "/out.txt");
        std::filesystem::remove(path + "/err.txt");
        return st;
    }
    std::string out, err;
};

// Every entry of a folder, sorted: its name, kind, and a file's bytes or a
// link's target.
std::string snapshot(const std::string& dir) {
    namespace fs = std::filesystem;
    std::vector<std::string> rows;
    for (const auto& e : fs::directory_iterator(dir)) {
        // symlink_status() does not follow links, so a link to a device is recorded as a link.
        // Bytes are read from regular files alone, because opening a pipe with no writer would
        // block the test.
        const fs::file_type type = e.symlink_status().type();
        std::string row = e.path().filename().string() + " " + std::to_string(static_cast<int>(type));
        if (type == fs::file_type::regular) row += " " + read_file_bytes(e.path().string());
        if (type == fs::file_type::symlink) row += " -> " + fs::read_symlink(e.path()).string();
        rows.push_back(row);
    }
    // A directory iterator gives entries in no fixed order; without the sort two snapshots of an
    // unchanged folder could differ.
    std::sort(rows.begin(), rows.end());
    std::string out;
    for (const std::string& r : rows) out += r + "\n";
    return out;
}

// An image made with mkbios, filled up to `size` bytes with erased bytes.
std::string mkbios(const std::string& args, size_t size) {
    Dir d;
    // EXPECT rather than ASSERT, since ASSERT needs a function returning void. The parameter lists
    // below also call this while GoogleTest registers the tests, before a test body runs.
    EXPECT_EQ(d.sh("'" + bin_dir() + "/mkbios' " + args + " -o x.rom"), 0) << args;
    std::string img = d.file("x.rom");
    // Padding only lengthens: a 48 KB image asked for at 65536 gains 16384 bytes of 0xFF, and size
    // 0 returns the image as mkbios made it.
    if (img.size() < size) img.resize(size, '\xFF');
    return img;
}

struct Card {
    // Becomes the last part of the test's name, so it must be unique in the list and hold letters
    // and digits only.
    const char* name;
    const char* machine;   // example machine file
    const char* content;   // its content file
    std::string original;  // what the original card's flash holds
    const char* facts;     // what its owner tells --rehearse
    std::string update;    // the BIOS file flashed on both
};

// One simulated run from the bytes given. Nothing carries over between calls, so a test can flash
// the same starting content twice and compare the results. content_name has to be the name the
// machine text uses for its content file; update, if not empty, appears as new.rom.
SimResult run_on(const std::string& toml, const std::string& content_name, const std::string& content,
                 std::vector<std::string> args, const std::string& update = "") {
    SimRun r;
    r.machine_toml = toml;
    r.with_kilnmark = true;
    r.files[content_name] = content;
    if (!update.empty()) r.files["new.rom"] = update;
    r.args = std::move(args);
    r.timeout_s = 120;
    return run_sim(r);
}

// Used by the TEST_P below alone. The plain TEST(Rehearsal, ...) cases further down do not use
// this fixture; GoogleTest lists them under Rehearsal and these under Cards/Rehearsal.
class Rehearsal : public testing::TestWithParam<Card> {};

// Works in three stages: the original card's ROM is saved with -s, --rehearse builds a machine
// file and content from that save plus the owner's facts, and then both cards run the same
// commands. Only the facts and the save reach the copy, so a difference in output means one of
// them was lost or misread.
TEST_P(Rehearsal, CopyAnswersAndFlashesLikeTheOriginal) {
    const Card& c = GetParam();
    const std::string toml = example(c.machine);
    SimResult save = run_on(toml, c.content, c.original, {"-s", "saved.rom"});
    // Checked before the lookup because operator[] on the map would create an empty entry for a
    // missing file, and the test would carry on with an empty ROM.
    ASSERT_TRUE(save.files_after.count("saved.rom")) << save.out;
    const std::string saved = save.files_after["saved.rom"];

    Dir d;
    ASSERT_TRUE(write_file_bytes(d.path + "/saved.rom", saved));
    ASSERT_EQ(d.rehearse(std::string(c.facts) + " --rom saved.rom --out mycard.toml"), 0) << d.err;
    EXPECT_EQ(d.err, "");
    const std::string copy_toml = d.file("mycard.toml");
    // No --content was given, so the content file takes its name from --out: mycard.toml gives
    // mycard.rom. The runs of the copy below rely on that name.
    const std::string copy = d.file("mycard.rom");
    // Compared with the original flash and not with the save, because the content file must fill
    // the part even if the save is shorter.
    ASSERT_EQ(copy.size(), c.original.size());
    EXPECT_EQ(d.file("saved.rom"), saved);  // the saved ROM is left as it was

    // Both commands start again from the unflashed contents, so neither run depends on the other
    // or on the flash that follows.
    for (const char* cmd : {"-v", "-c"}) {
        SimResult a = run_on(toml, c.content, c.original, {cmd});
        SimResult b = run_on(copy_toml, "mycard.rom", copy, {cmd});
        EXPECT_EQ(b.out, a.out) << cmd;
        EXPECT_EQ(b.status, a.status) << cmd;
    }

    SimResult a = run_on(toml, c.content, c.original, {"-p", "new.rom"}, c.update);
    SimResult b = run_on(copy_toml, "mycard.rom", copy, {"-p", "new.rom"}, c.update);
    EXPECT_EQ(b.out, a.out);
    EXPECT_EQ(b.status, a.status);
    EXPECT_EQ(b.files_after["mycard.rom"], a.files_after[c.content]);
    // Two cards that both refused the update would also agree in output, status and content. This
    // check makes sure that the flash really altered the copy.
    EXPECT_NE(b.files_after["mycard.rom"], copy) << "the flash changed nothing:\n" << b.out;
}

// Each row's facts must describe the same card as its example machine file, or the outputs of -v
// and -c can differ for a reason that has nothing to do with the copy. Originals built by mkbios
// are padded to the part's size, 65536 or 131072 bytes, while updates keep their own length. The
// --number in an update differs from the original's, so the flash has something to change.
INSTANTIATE_TEST_SUITE_P(
    Cards, Rehearsal,
    testing::Values(
        Card{"AtiParallel", "ati-agp.toml", "ati-agp.rom", mkbios("--device 0x4E44 --number 1", 65536),
             "--vendor 0x1002 --device 0x4E44 --rom-type 8 --part SST39VF512",
             mkbios("--device 0x4E44 --number 2", 0)},
        Card{"AtiSerialShortImage", "ati-sf-st.toml", "ati-sf-st.rom",
             mkbios("--device 0x4150 --size 48k --model RV350-128MB", 65536),
             "--vendor 0x1002 --device 0x4150 --rom-type 6 --part M25P05",
             mkbios("--device 0x4150 --size 48k --model RV350-128MB --number 4", 0)},
        Card{"AtiSerial128k", "ati-sf-atmel.toml", "ati-sf-atmel.rom", mkbios("--device 0x5961", 131072),
             "--vendor 0x1002 --device 0x5961 --rom-type 5 --part AT25F1024", mkbios("--device 0x5961 --number 3", 0)},
        Card{"NvidiaParallel", "nv-byte.toml", "nv-byte-card.rom", example("nv-byte-card.rom"),
             "--vendor 0x10DE --device 0x0322 --part SST39VF512", example("nv-update-bmp.rom")},
        Card{"NvidiaSerial", "nv-25vf512.toml", "nv-25vf512-card.rom", example("nv-25vf512-card.rom"),
             "--vendor 0x10DE --device 0x0322 --strap 0x20000000 --part SST25VF512", example("nv-update-bit.rom")}),
    [](const testing::TestParamInfo<Card>& i) { return std::string(i.param.name); });

// Wrong facts or input: one line on stderr, status 2, no file written.
struct Refusal {
    const char* name;
    const char* args;  // saved.rom (64 KB image) and big.rom (128 KB, halves differ) exist
    const char* line;
};

// An empty fixture that only carries the Refusal parameter.
class RehearsalRefuses : public testing::TestWithParam<Refusal> {};

// The whole of stderr is compared, so a second line or a changed word fails the row. The exit
// status is 125 for each kind of refusal, and stdout stays empty.
TEST_P(RehearsalRefuses, OneLineNothingWritten) {
    const Refusal& c = GetParam();
    Dir d;
    std::string img = mkbios("", 0);
    ASSERT_TRUE(write_file_bytes(d.path + "/saved.rom", img));
    // The upper half is filled with 0x11 so that it differs from the image. Two equal halves would
    // count as a mirrored save of a 64 KB part and be accepted, as MirroredAndShortSaves shows.
    ASSERT_TRUE(write_file_bytes(d.path + "/big.rom", img + std::string(65536, '\x11')));
    ASSERT_TRUE(write_file_bytes(d.path + "/empty.rom", ""));
    EXPECT_EQ(d.rehearse(c.args), 125);
    EXPECT_EQ(d.out, "");
    EXPECT_EQ(d.err, std::string("quorvel-sim --rehearse: ") + c.line + "\n");
    // These are the files a successful ATI run with --out card.toml would leave: the machine file,
    // the content named after it and the sample configuration.
    EXPECT_FALSE(d.has("card.toml"));
    EXPECT_FALSE(d.has("card.rom"));
    EXPECT_FALSE(d.has("kilnmark.cfg"));
    // Matters most for the row that names saved.rom as --content: the refusal has to come before
    // the file is opened for writing.
    EXPECT_EQ(d.file("saved.rom"), img);
}

// A macro and not a constant, because the rows join it to further options by literal
// concatenation. The space at the end keeps the next option apart.
#define ATI_FACTS "--vendor 0x1002 --device 0x4E44 --rom-type 8 --part SST39VF512 "
// A row should hold one mistake, or rely on which is reported first. BadNumber also lacks --part,
// --rom and --out, yet expects the complaint about --device: 0x14E44 is 85572, above 0xFFFF
// (65535). In ContentNameNotUtf8 the shell's printf turns octal 377 into the byte 0xFF, which the
// message repeats unchanged.
INSTANTIATE_TEST_SUITE_P(
    Inputs, RehearsalRefuses,
    testing::Values(
        Refusal{"NoRom", "--vendor 0x1002 --device 0x4E44 --rom-type 8 --part SST39VF512 --out card.toml",
                "give --vendor, --device, --part, --rom and --out (see --rehearse --help)"},
        Refusal{"OtherVendor", "--vendor 0x5333 --device 0x8811 --part SST39VF512 --rom saved.rom --out card.toml",
                "--vendor 0x5333: a rehearsal card is an ATI (0x1002) or NVIDIA (0x10DE) card"},
        Refusal{"AtiWithoutRomType", "--vendor 0x1002 --device 0x4E44 --part SST39VF512 --rom saved.rom --out card.toml",
                "an ATI card needs --rom-type (the ROM type code, bits 20-23 of register 0xE4)"},
        Refusal{"SerialCodeParallelPart", "--vendor 0x1002 --device 0x4E44 --rom-type 6 --part SST39VF512 --rom saved.rom --out card.toml",
                "--rom-type 6 (ST M25P05) is a serial flash code, but SST39VF512 is a parallel part"},
        Refusal{"ParallelCodeSerialPart", "--vendor 0x1002 --device 0x4E44 --rom-type 8 --part M25P05 --rom saved.rom --out card.toml",
                "--rom-type 8 (Parallel) is a parallel flash code, but M25P05 is a serial part"},
        Refusal{"StrapSaysParallel", "--vendor 0x10DE --device 0x0322 --strap 0 --part SST25VF512 --rom saved.rom --out card.toml",
                "--strap 0x00000000 says parallel (bits 29 and 30), but SST25VF512 is a serial part"},
        Refusal{"StrapOnAti", ATI_FACTS "--strap 0x20000000 --rom saved.rom --out card.toml",
                "--strap and --host-clock are for NVIDIA cards; an ATI card has --rom-type"},
        Refusal{"RomTypeOnNvidia", "--vendor 0x10DE --device 0x0322 --rom-type 8 --part SST39VF512 --rom saved.rom --out card.toml",
                "--rom-type, --private-id and --wiring are for ATI cards; an NVIDIA card has --strap"},
        Refusal{"BadNumber", "--vendor 0x1002 --device 0x14E44 --rom-type 8", "--device needs a number from 0 to 0xFFFF"},
        Refusal{"BadLink", ATI_FACTS "--link isa --rom saved.rom --out card.toml", "--link isa: give agp, pcie or pci"},
        Refusal{"UnknownOption", ATI_FACTS "--colour blue", "unknown option '--colour' (see --rehearse --help)"},
        Refusal{"UnknownOptionWithValue", ATI_FACTS "--colour=blue", "unknown option '--colour' (see --rehearse --help)"},
        Refusal{"FlagWithValue", ATI_FACTS "--protected=yes --rom saved.rom --out card.toml", "--protected takes no value"},
        Refusal{"EmptyValue", ATI_FACTS "--rom= --out card.toml", "--rom needs a value"},
        // One value each: a repeat is refused, not the last one taken.
        Refusal{"PartGivenTwice", ATI_FACTS "--part M25P05 --rom saved.rom --out card.toml", "--part given twice"},
        Refusal{"NumberGivenTwice", ATI_FACTS "--device=0x4E45 --rom saved.rom --out card.toml", "--device given twice"},
        Refusal{"FlagGivenTwice", ATI_FACTS "--force --rom saved.rom --force --out card.toml", "--force given twice"},
        Refusal{"BadNumberAfterEquals", "--vendor=0x1002 --device=x --rom-type 8 --part SST39VF512 --rom saved.rom --out card.toml",
                "--device needs a number from 0 to 0xFFFF"},
        Refusal{"RomLargerThanPart", ATI_FACTS "--rom big.rom --out card.toml",
                "big.rom: 131072 bytes, more than SST39VF512 holds (65536)"},
        Refusal{"RomMissing", ATI_FACTS "--rom gone.rom --out card.toml", "gone.rom: No such file or directory"},
        Refusal{"RomEmpty", ATI_FACTS "--rom empty.rom --out card.toml",
                "empty.rom: empty file: save the card's ROM with -s first"},
        Refusal{"RomIsFolder", ATI_FACTS "--rom . --out card.toml", ".: not a saved ROM (a regular file of at most 1 MB)"},
        Refusal{"OutInMissingFolder", ATI_FACTS "--rom saved.rom --out nowhere/card.toml --content card.rom",
                "nowhere/card.toml: cannot write: No such file or directory"},
        // A machine file is UTF-8: a content file name that is not cannot be named in it.
        Refusal{"ContentNameNotUtf8", ATI_FACTS "--rom saved.rom --out card.toml --content \"$(printf 'card\\377.rom')\"",
                "card\xFF.rom: not a UTF-8 name, which a machine file cannot hold; give --content another name"},
        Refusal{"ContentWouldOverwriteSavedRom", ATI_FACTS "--rom saved.rom --out card.toml --content saved.rom",
                "saved.rom: the saved ROM would be overwritten; give --out or --content another name"}),
    [](const testing::TestParamInfo<Refusal>& i) { return std::string(i.param.name); });

TEST(RehearsalRefusesPart, NamesTheCatalogue) {
    Dir d;
    ASSERT_TRUE(write_file_bytes(d.path + "/saved.rom", mkbios("", 0)));
    EXPECT_EQ(d.rehearse("--vendor 0x1002 --device 0x4E44 --rom-type 8 --part XYZ123 --rom saved.rom --out card.toml"), 125);
    // rfind with position 0 can match only at the start, so this tests a prefix. The rest of the
    // catalogue is left open, and a part added later does not break the test.
    EXPECT_EQ(d.err.rfind("quorvel-sim --rehearse: --part XYZ123: not a known part; the parts are SST29EE512, ", 0), 0u)
        << d.err;
    // The first newline must be the last character, which keeps the long list of parts on one
    // line.
    EXPECT_EQ(d.err.find('\n'), d.err.size() - 1);
}

// --opt=VALUE is --opt VALUE, as for quorvel-sim's own options.
TEST(Rehearsal, OptionsTakeTheirValueAfterAnEqualsSign) {
    Dir d;
    ASSERT_TRUE(write_file_bytes(d.path + "/saved.rom", mkbios("", 0)));
    ASSERT_EQ(d.rehearse(ATI_FACTS "--revision 3 --rom saved.rom --out a.toml"), 0) << d.err;
    // The second run names its content a.rom.copy, so the two machine files should differ in that
    // name alone and the two content files can exist side by side.
    ASSERT_EQ(d.rehearse("--vendor=0x1002 --device=0x4E44 --rom-type=8 --part=SST39VF512 --revision=3 "
                         "--rom=saved.rom --out=b.toml --content=a.rom.copy"), 0) << d.err;
    std::string a = d.file("a.toml"), b = d.file("b.toml");
    ASSERT_NE(a.find("content = \"a.rom\""), std::string::npos) << a;
    // The search resumes 10 characters on, the length of a.rom.copy. Resuming any earlier at the
    // same place would find the a.rom inside the replacement and never end.
    for (size_t at = a.find("a.rom"); at != std::string::npos; at = a.find("a.rom", at + 10))
        a.replace(at, 5, "a.rom.copy");
    EXPECT_EQ(a, b);
    EXPECT_EQ(d.file("a.rom"), d.file("a.rom.copy"));
}

// A whole-window save of a smaller part (-s with 128 on a 64 KB part: the
// window mirrors the part) is taken once; a short save reads erased above.
TEST(Rehearsal, MirroredAndShortSaves) {
    Dir d;
    std::string img = mkbios("", 0);
    // The image is 65536 bytes, so this window is 131072 bytes with equal halves. It is larger
    // than the part, yet accepted, and the content file must hold a single copy.
    ASSERT_TRUE(write_file_bytes(d.path + "/window.rom", img + img));
    ASSERT_EQ(d.rehearse(ATI_FACTS "--rom window.rom --out a.toml"), 0) << d.err;
    EXPECT_EQ(d.file("a.rom"), img);

    std::string half = img.substr(0, 32768);
    ASSERT_TRUE(write_file_bytes(d.path + "/half.rom", half));
    // The content file cannot be created here, and the machine file must then be absent too: a
    // b.toml without its content would name a file that does not exist.
    ASSERT_EQ(d.rehearse(ATI_FACTS "--rom half.rom --out b.toml --content flash/b.bin"), 125);  // no such folder
    EXPECT_FALSE(d.has("b.toml"));
    ASSERT_EQ(d.sh("mkdir flash"), 0);
    ASSERT_EQ(d.rehearse(ATI_FACTS "--rom half.rom --out b.toml --content flash/b.bin"), 0) << d.err;
    // 32768 saved bytes leave 65536 - 32768 = 32768 bytes of the part, which read as erased flash,
    // 0xFF.
    EXPECT_EQ(d.file("flash/b.bin"), half + std::string(32768, '\xFF'));
    // A content file in another folder is named by its full path, whereas one beside the machine
    // file is named by its bare name, as in content = "a.rom" above.
    EXPECT_NE(d.file("b.toml").find("content = \"" + d.path + "/flash/b.bin\"\n"), std::string::npos)
        << d.file("b.toml");
    // This is the output of the last rehearsal only. It has no line about kilnmark.cfg because the
    // first rehearsal in this folder already put one there.
    EXPECT_EQ(d.out,
              "Wrote b.toml and flash/b.bin: ATI 4E44, ROM type code 8 (Parallel), SST39VF512 of 65536 bytes holding "
              "the 32768 bytes of half.rom.\n"
              "Rehearse with: quorvel-sim --machine b.toml -- -p NEW.ROM\n");
}

// Each fact given ends up as its key in the machine file the loader took.
struct FactCase {
    const char* name;
    const char* args;
    // Each entry is a complete line of the machine file, a key with its value or a section
    // heading.
    std::vector<const char*> keys;
};

class RehearsalFacts : public testing::TestWithParam<FactCase> {};

TEST_P(RehearsalFacts, BecomeMachineFileKeys) {
    const FactCase& c = GetParam();
    Dir d;
    ASSERT_TRUE(write_file_bytes(d.path + "/saved.rom", mkbios("", 0)));
    ASSERT_EQ(d.rehearse(std::string(c.args) + " --rom saved.rom --out card.toml"), 0) << d.err;
    std::string toml = d.file("card.toml");
    // The newlines on both sides make the match a whole line, so rom_type = 4 is not satisfied by
    // rom_type = 40. A key on the very first line of the file would not be found.
    for (const char* k : c.keys) EXPECT_NE(toml.find(std::string("\n") + k + "\n"), std::string::npos) << k << "\n" << toml;
}

// The NVIDIA rows show where the strap comes from. Without --strap it follows the part: SST39VF512
// is parallel and gives 0, PM25LV512 is serial and gives 0x20000000, which is bit 29. A strap that
// is given wins, so 0x40000000 (bit 30) is kept for the same serial part.
INSTANTIATE_TEST_SUITE_P(
    Options, RehearsalFacts,
    testing::Values(
        FactCase{"AtiDefaults", ATI_FACTS,
                 {"slot = \"01:00\"", "vendor = 0x1002", "device = 0x4E44", "link = \"agp\"", "[card.ati]",
                  "rom_type = 8", "part = \"SST39VF512\"", "content = \"card.rom\"", "protected = false"}},
        FactCase{"AtiBoardFacts",
                 "--vendor 0x1002 --device 0x514C --rom-type 4 --private-id 2 --wiring inverted --link pcie "
                 "--revision 0x11 --part SST29EE512 --protected",
                 {"device = 0x514C", "revision = 0x11", "link = \"pcie\"", "rom_type = 4", "private_id = 2",
                  "wiring = \"inverted\"", "part = \"SST29EE512\"", "protected = true"}},
        FactCase{"NvidiaParallelStrapFromPart", "--vendor 0x10DE --device 0x0322 --part SST39VF512 --link pci",
                 {"vendor = 0x10DE", "link = \"pci\"", "[card.nvidia]", "strap = 0x00000000"}},
        FactCase{"NvidiaSerialStrapFromPart", "--vendor 0x10DE --device 0x00C1 --part PM25LV512 --host-clock 0x30000000",
                 {"strap = 0x20000000", "host_clock = 0x30000000", "part = \"PM25LV512\""}},
        FactCase{"NvidiaStrapGiven", "--vendor 0x10DE --device 0x00C1 --part PM25LV512 --strap 0x40000000",
                 {"strap = 0x40000000"}}),
    [](const testing::TestParamInfo<FactCase>& i) { return std::string(i.param.name); });

// An ATI copy can be run at once in the folder of its machine file: the
// rehearsal puts the sample kilnmark.cfg there unless one is there already.
TEST(Rehearsal, AtiCopyGetsTheSampleConfigurationBesideIt) {
    const std::string sample = read_file_bytes(source_dir() + "/examples/kilnmark.cfg");
    // An empty sample would compare equal to an empty configuration file and hide a failed copy.
    ASSERT_FALSE(sample.empty());
    struct {
        const char* name;
        const char* facts;
        const char* out;
        const char* own;     // a kilnmark.cfg there before, or null
        const char* config;  // where the program finds one afterwards, or null: none written
    } cases[] = {
        {"AtiNoneThere", ATI_FACTS, "card.toml", nullptr, "kilnmark.cfg"},
        {"AtiOwnKept", ATI_FACTS, "card.toml", "; mine\n", "kilnmark.cfg"},
        {"AtiOtherFolder", ATI_FACTS, "sub/card.toml", nullptr, "sub/kilnmark.cfg"},
        {"NvidiaNeedsNone", "--vendor 0x10DE --device 0x0322 --part SST39VF512 ", "card.toml", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Dir d;
        ASSERT_EQ(d.sh("mkdir sub"), 0);
        ASSERT_TRUE(write_file_bytes(d.path + "/saved.rom", mkbios("", 0)));
        if (c.own) {
            ASSERT_TRUE(write_file_bytes(d.path + "/kilnmark.cfg", c.own));
        }
        ASSERT_EQ(d.rehearse(std::string(c.facts) + "--rom saved.rom --out " + c.out), 0) << d.err;
        // The sample is expected only on an ATI row whose folder had no configuration of its own.
        const bool written = c.config && !c.own;
        // Both sides are truth values, so this also fails if the message appears when nothing
        // should have been written. The NVIDIA row has no path and looks for the plain name.
        EXPECT_EQ(d.out.find("Wrote " + std::string(c.config ? c.config : "kilnmark.cfg") + ": the sample") !=
                      std::string::npos,
                  written)
            << d.out;
        if (!c.config) {
            EXPECT_FALSE(d.has("kilnmark.cfg"));
            EXPECT_FALSE(d.has("sub/kilnmark.cfg"));
            continue;
        }
        EXPECT_EQ(d.file(c.config), c.own ? std::string(c.own) : sample);
        if (c.own) continue;
        // The copy answers at once, run from its folder.
        const std::string folder = std::filesystem::path(c.out).parent_path().string();
        // The redirection happens after the cd, so v.txt lands in the machine file's folder:
        // sub/card.toml gives sub/v.txt, while card.toml has an empty parent and gives v.txt.
        const std::string v_txt = (folder.empty() ? "" : folder + "/") + "v.txt";
        EXPECT_EQ(d.sh("cd './" + folder + "' && '" + sim_bin() + "' --machine card.toml -- -v >v.txt 2>&1"), 0)
            << d.file(v_txt);
        EXPECT_NE(d.file(v_txt).find("BIOS version: F1a"), std::string::npos) << d.file(v_txt);
    }
}

// A file already under --out or --content is replaced only when an
// earlier rehearsal wrote it (a rerun starts afresh) or with --force; a
// device, a pipe or a folder never, and a link is written through.
TEST(Rehearsal, ReplacesOnlyItsOwnFilesUnlessForcedAndNeverADevice) {
    // The two images differ in their number, so the content left behind tells which rehearsal
    // wrote it.
    const std::string first = mkbios("--number 1", 0), second = mkbios("--number 2", 0);
    struct Case {
        const char* name;
        const char* setup;  // shell command in the folder; first.rom, second.rom exist
        const char* args;   // after the facts and --rom second.rom
        // The text expected after the program's prefix; an empty string marks a row that must
        // succeed.
        const char* err;    // "" : written, status 0
        bool device = false;  // needs root for its node
    } cases[] = {
        {"RerunOfARehearsal", "\"$SIM\" --rehearse " ATI_FACTS "--rom first.rom --out card.toml >/dev/null", "--out card.toml", ""},
        {"RerunWithItsContent", "\"$SIM\" --rehearse " ATI_FACTS "--rom first.rom --out card.toml --content c.bin >/dev/null",
         "--out card.toml --content c.bin", ""},
        {"UsersConfig", "echo '; mine' >kilnmark.cfg", "--out kilnmark.cfg",
         "kilnmark.cfg: there already, and no machine file of a rehearsal; give --force to replace it"},
        {"UsersConfigForced", "echo '; mine' >kilnmark.cfg", "--out kilnmark.cfg --force", ""},
        {"UsersMachineFile", "cp \"$SRC/examples/machines/ati-agp.toml\" card.toml", "--out card.toml",
         "card.toml: there already, and no machine file of a rehearsal; give --force to replace it"},
        {"UsersContent", "echo mine >card.rom", "--out card.toml",
         "card.rom: there already, and not the content file of an earlier rehearsal's card.toml; give --force to replace it"},
        {"OtherContentOfARehearsal",
         "\"$SIM\" --rehearse " ATI_FACTS "--rom first.rom --out card.toml >/dev/null && echo mine >c.bin",
         "--out card.toml --content c.bin",
         "c.bin: there already, and not the content file of an earlier rehearsal's card.toml; give --force to replace it"},
        {"UsersContentForced", "echo mine >card.rom", "--out card.toml --force", ""},
        {"PipeOut", "mkfifo card.toml", "--out card.toml --force", "card.toml: a pipe (FIFO), not a regular file"},
        {"PipeContent", "mkfifo c.bin", "--out card.toml --content c.bin --force", "c.bin: a pipe (FIFO), not a regular file"},
        {"FolderOut", "mkdir card.toml", "--out card.toml", "card.toml: a folder, not a regular file"},
        {"DeviceOut", "mknod null c 1 3", "--out null --force", "null: a character device, not a regular file", true},
        {"LinkToDevice", "mknod null c 1 3 && ln -s null card.rom", "--out card.toml --force",
         "card.rom: a character device, not a regular file", true},
        {"DanglingLink", "mkdir store && ln -s store/card.toml card.toml", "--out card.toml", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.device && ::geteuid() != 0) continue;  // only root makes device nodes
        Dir d;
        ASSERT_TRUE(write_file_bytes(d.path + "/first.rom", first));
        ASSERT_TRUE(write_file_bytes(d.path + "/second.rom", second));
        // SIM and SRC are set in the same shell command as the row's setup, which is how $SIM and
        // $SRC expand there. The && makes a failed setup stop the row.
        ASSERT_EQ(d.sh("SIM='" + sim_bin() + "' SRC='" + source_dir() + "' && " + c.setup), 0);
        // Taken after the setup, so files the row itself made count as the starting state. A
        // refusal must leave names, kinds, bytes and link targets exactly as they are here.
        const std::string before = snapshot(d.path);
        const int st = d.rehearse(ATI_FACTS "--rom second.rom " + std::string(c.args));
        if (*c.err) {
            EXPECT_EQ(st, 125);
            EXPECT_EQ(d.err, std::string("quorvel-sim --rehearse: ") + c.err + "\n");
            EXPECT_EQ(snapshot(d.path), before) << "a file changed";
            continue;
        }
        ASSERT_EQ(st, 0) << d.err;
        sim::MachineSpec sheet;
        std::string why;
        // Relies on args beginning with "--out ", which is 6 characters. For "--out card.toml
        // --force" the next space is at 15, so 9 characters are taken. With no further space, find
        // gives npos and substr runs to the end.
        const std::string out = std::string(c.args).substr(6, std::string(c.args).find(' ', 6) - 6);
        ASSERT_TRUE(sim::load_machine_file(d.path + "/" + out, &sheet, &why)) << why;
        ASSERT_EQ(sheet.cards.size(), 1u);
        // The path comes from the loader, so this also proves that the machine file points at the
        // content just written. The image fills the part, so no padding enters the comparison.
        EXPECT_EQ(read_file_bytes(sheet.cards[0].flash->content_path), second) << "the content is the new ROM's";
        // find descends into subfolders, so a temporary file beside a link's target is caught as
        // well.
        EXPECT_EQ(d.sh("test -z \"$(find . -name '*.tmp*')\""), 0) << "a temporary file was left";
        // A link stays a link: its file took the machine file.
        EXPECT_EQ(std::filesystem::is_symlink(d.path + "/" + out), std::string(c.setup).find("ln -s") != std::string::npos);
    }
}

// Help succeeds without the options a rehearsal needs and goes to stdout. In the last check the --
// stops grep from taking the pattern for an option, and the pipeline's status is grep's own.
TEST(Rehearsal, Help) {
    Dir d;
    EXPECT_EQ(d.rehearse("--help"), 0);
    EXPECT_EQ(d.out.rfind("usage: quorvel-sim --rehearse --vendor ID --device ID (--rom-type N | --strap V)\n", 0), 0u);
    EXPECT_NE(d.out.find("Exit status: 0 written; 125 bad options or input, nothing written.\n"), std::string::npos);
    EXPECT_EQ(d.sh("'" + sim_bin() + "' --help | grep -q -- '--rehearse OPTIONS'"), 0);
}

}  // namespace
