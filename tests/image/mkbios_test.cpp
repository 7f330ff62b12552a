// The mkbios program, run as a user would, read back with the readers.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "image/layout.h"
#include "platform/sim/ati/ati_card.h"
#include "support/run_sim.h"

using namespace image;

namespace {

// Drives the mkbios binary through a shell and checks the files it leaves, some with the image
// readers and some byte by byte. A Mkbios owns a temporary directory that is the working directory
// of its runs, so a ROM made by one run can be an input of the next. A run's output and errors
// land in out.txt and err.txt there; the next run overwrites them, so messages must be read before
// it, and tests that count directory entries include both.
struct Mkbios {
    std::string dir = make_temp_dir();
    ~Mkbios() {
        // This overload reports a failed removal in ec, which is ignored, so cleaning up does not
        // throw a filesystem_error out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // Runs mkbios in `dir` with `args` (already shell-quoted); its exit status.
    int run(const std::string& args) const {
        // The arguments go in as they are, so shell syntax in them works. In "a; b" the
        // redirections bind to b alone and the cd still holds for it; tests that chain commands
        // rely on both.
        std::string cmd = "cd '" + dir + "' && '" + bin_dir() + "/mkbios' " + args + " >out.txt 2>err.txt";
        int st = std::system(cmd.c_str());
        // An exit status is 0 to 255, so -1 stands apart for a shell ended by a signal.
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    std::vector<uint8_t> file(const std::string& name) const {
        std::string s = read_file_bytes(dir + "/" + name);
        return std::vector<uint8_t>(s.begin(), s.end());
    }
    std::string text(const std::string& name) const { return read_file_bytes(dir + "/" + name); }
};

}  // namespace

TEST(Mkbios, SingleImage) {
    Mkbios m;
    // Inside the shell's single quotes the sign-on keeps its backslashes, so mkbios itself turns
    // the escapes into the CR and LF read back below.
    ASSERT_EQ(m.run("--size 32k --vendor 0x1002 --device 0x5157 --part 'P/N 113-A1234-567' "
                    "--board-version 22 --model KQ9600XT-256MB --letter G --number 7 --suffix b "
                    "--card 12 --signon 'HALVORN 9600\\r\\n' -o a.rom"),
              0)
        << m.text("err.txt");
    auto v = m.file("a.rom");
    ASSERT_EQ(v.size(), 0x8000u);
    EXPECT_EQ(check_image(v), IMAGE_OK);
    EXPECT_EQ(pci_ids_by_pointer(v).device, 0x5157);
    char pn[PARTNUM_BUF] = {};
    ASSERT_EQ(PartNumSearch(v, pn, nullptr), 0);
    EXPECT_STREQ(pn, "113-A1234-567");
    BoardRecord r = read_board_record(v);
    ASSERT_TRUE(r.found);
    EXPECT_STREQ(r.model, "KQ9600XT-256MB");
    char ver[16];
    format_bios_version(r, ver, sizeof ver);
    EXPECT_STREQ(ver, "G7b");
    EXPECT_EQ(r.card_number, 12);
    EXPECT_STREQ(read_sign_on(v).text, "HALVORN 9600\r\n");

    // A legacy image with a deliberately wrong checksum.
    ASSERT_EQ(m.run("--no-board --device 0x514C --marker lcemu1pn.hv5 --bad-checksum -o b.rom"), 0);
    auto b = m.file("b.rom");
    EXPECT_EQ(check_image(b), IMAGE_BAD_SUM);
    EXPECT_EQ(find_board_record(b), NOT_FOUND);
    EXPECT_STREQ(legacy_board(b).version, "F2");
}

TEST(Mkbios, Container) {
    Mkbios m;
    ASSERT_EQ(m.run("--card 2 -o two.rom"), 0);
    ASSERT_EQ(m.run("--card 5 --size 48k -o five.rom"), 0);
    // A "-" leaves its slot empty with offset 0, so the two files land in slots 0 and 3.
    ASSERT_EQ(m.run("--container two.rom - - five.rom -o all.rom"), 0) << m.text("err.txt");
    auto f = m.file("all.rom");
    ASSERT_EQ(file_kind(f), FILE_CONTAINER);
    FILEHEADER h = read_file_header(f);
    EXPECT_NE(h.MemTypeOffset[0], 0u);
    EXPECT_EQ(h.MemTypeOffset[1], 0u);
    EXPECT_EQ(h.MemTypeOffset[2], 0u);
    ASSERT_NE(h.MemTypeOffset[3], 0u);
    auto five = m.file("five.rom");
    Bytes slot3 = slot_image(f, h.MemTypeOffset[3]);
    // Runs for the length of five.rom, so slot3 must be at least that long; bytes after the image
    // are not looked at.
    EXPECT_TRUE(std::equal(five.begin(), five.end(), slot3.begin()));

    // two.rom has card number 2 and five.rom 5, so asking for card 5 must pass over slot 0 and
    // pick slot 3.
    ImageChoice c = choose_image(f, 5, false);
    EXPECT_EQ(c.slot, 3);
    EXPECT_EQ(c.cCardNo, 0);
    EXPECT_EQ(c.iSize, 48 * 1024);
}

TEST(Mkbios, InvertedContentShowsTheImageThroughInvertedLines) {
    Mkbios m;
    struct Row {
        const char* size;
        size_t part;  // bytes written: whole 64 KB blocks
    };
    for (const Row r : {Row{"63k", 0x10000}, Row{"64k", 0x10000}, Row{"96k", 0x20000}}) {
        SCOPED_TRACE(r.size);
        const std::string size = r.size;
        ASSERT_EQ(m.run("--device 0x514C --size " + size + " -o v.rom"), 0);
        // Same options but for --inverted, so v.rom is the plain picture that p.rom must show
        // through the wiring.
        ASSERT_EQ(m.run("--inverted --device 0x514C --size " + size + " -o p.rom"), 0) << m.text("err.txt");
        const auto view = m.file("v.rom");
        const auto part = m.file("p.rom");
        ASSERT_EQ(part.size(), r.part);
        // What the board's window shows, offset by offset, as the simulated
        // wiring reads it: the image, then erased bytes.
        for (uint32_t off = 0; off < part.size(); ++off) {
            // The bits from 16 up, the 64 KB block, stay as they are, and the low 16 bits go
            // through the wiring: offset 0x12345 is looked up inside the block at 0x10000.
            const uint32_t pin = (off & ~0xFFFFu) | (sim::wire_address(sim::Wiring::inverted, off) & 0xFFFFu);
            const uint8_t seen = sim::wire_read_data(sim::Wiring::inverted, part[pin]);
            // The 63k image ends at 0xFC00, so its last 1024 offsets must read as erased.
            const uint8_t want = off < view.size() ? view[off] : 0xFF;
            // ASSERT stops at the first wrong byte instead of logging up to 131072 of them.
            ASSERT_EQ(seen, want) << "offset " << off;
        }
    }
}

TEST(Mkbios, BadOptionsFailWithAMessage) {
    Mkbios m;
    // Among the rows are a size that is no multiple of 512, an unknown unit, a card number above
    // one byte, a missing -o, a 17-character model and more slots than a container's eight.
    const char* bad[] = {
        "--size 1000 -o x.rom",     "--size 64q -o x.rom",   "--card 256 -o x.rom",
        "--vendor -1 -o x.rom",     "--bogus -o x.rom",      "--card 1",
        "--model 12345678901234567 -o x.rom", "--put 12 -o x.rom", "--signon '\\q' -o x.rom",
        "--container - - - - - - - - - -o x.rom", "--container missing.rom -o x.rom",
        "stray -o x.rom",
    };
    for (const char* args : bad) {
        SCOPED_TRACE(args);
        EXPECT_NE(m.run(args), 0);
        EXPECT_NE(m.text("err.txt").find("mkbios: "), std::string::npos);
        // The rows share one directory, so an x.rom written by one of them would fail the rows
        // after it too.
        EXPECT_TRUE(m.file("x.rom").empty());
    }
    EXPECT_EQ(m.run("--help"), 0);
    EXPECT_NE(m.text("out.txt").find("--container"), std::string::npos);
}

// A refusal found only when the image is laid out still ends with status
// 2 and one line saying why, and the output file stays as it was.
TEST(Mkbios, RefusalLeavesTheOldOutputUntouched) {
    // Longer than the 65536-byte image --nvidia makes by default, so it fits at no offset. The 129
    // characters below are one over the sign-on limit.
    const std::string long_nv(70000, 'a');
    const std::string long_signon(129, 's');
    struct {
        std::string args;
        const char* why;
    } cases[] = {
        {"--nvidia --signon-at 0xFFFF -o x.rom", "mkbios: the sign-on text lies past the image end\n"},
        {"--nvidia --bit --no-bmp --size 1k --no-board -o x.rom", "mkbios: the BIT header lies past the image end\n"},
        {"--nvidia --size 1k --no-board -o x.rom", "mkbios: the BMP control block lies past the image end\n"},
        {"--nvidia --nv-signon " + long_nv + " -o x.rom", "mkbios: the sign-on text lies past the image end\n"},
        {"--nvidia --nv-version 'Version 3' --size 512 --no-bmp --no-board -o x.rom",
         "mkbios: the \"Version\" text lies past the image end\n"},
        {"--signon " + long_signon + " -o x.rom", "mkbios: bad value for --signon (at most 128 characters)\n"},
        {"--size 1000 -o x.rom", "mkbios: size must be a multiple of 512 from 512 to 130560\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.substr(0, 80));
        // A fresh directory per case keeps the entry count below exact; a leftover temporary file
        // would raise it.
        Mkbios m;
        ASSERT_TRUE(write_file_bytes(m.dir + "/x.rom", "old"));
        EXPECT_EQ(m.run(c.args), 2);
        const std::string err = m.text("err.txt");
        // Compares the first line alone. Without a newline, npos + 1 wraps to 0, the cut is empty
        // and the check fails.
        EXPECT_EQ(err.substr(0, err.find('\n') + 1), c.why);
        EXPECT_EQ(m.text("x.rom"), "old");
        size_t entries = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(m.dir)) ++entries;
        EXPECT_EQ(entries, 3u) << "x.rom, out.txt and err.txt only";
    }
    // The longest sign-on is taken whole.
    Mkbios m;
    ASSERT_EQ(m.run("--signon " + std::string(128, 's') + " -o x.rom"), 0);
    EXPECT_EQ(std::string(read_sign_on(m.file("x.rom")).text), std::string(128, 's'));
}

// A slot file that is no regular file (a device that never ends, a pipe
// whose open waits for a writer) and a container without any image are
// refused at once: status 2, one line, nothing written.
TEST(Mkbios, ContainerInputsThatCannotBeImagesAreRefused) {
    struct {
        std::string args;
        std::string why;
    } cases[] = {
        {"--container /dev/zero -o x.rom", "mkbios: '/dev/zero' is not an image file (a regular file of at most 16 MB)\n"},
        {"--container fifo.rom -o x.rom", "mkbios: 'fifo.rom' is not an image file (a regular file of at most 16 MB)\n"},
        {"--container -o x.rom", "mkbios: a container needs at least one image file (SLOT... before -o)\n"},
        {"--container - - -o x.rom", "mkbios: a container needs at least one image file (SLOT... before -o)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        Mkbios m;
        // The pipe has no writer, so a plain open for reading would block. The run below starts
        // with --version because run() puts the program name before its arguments; the command
        // after the semicolon is the one whose status counts.
        ASSERT_EQ(std::system(("mkfifo '" + m.dir + "/fifo.rom'").c_str()), 0);
        // Bounded: before the mend the pipe's open waited for ever.
        EXPECT_EQ(m.run("--version >/dev/null; timeout -s KILL 20 '" + bin_dir() + "/mkbios' " + c.args), 2);
        EXPECT_EQ(m.text("err.txt"), c.why);
        EXPECT_FALSE(std::filesystem::exists(m.dir + "/x.rom"));
    }
}

// A new output replaces the old one whole, with the mode the umask gives.
TEST(Mkbios, OutputReplacedWholeWithTheUmasksMode) {
    Mkbios m;
    ASSERT_TRUE(write_file_bytes(m.dir + "/x.rom", "old"));
    ASSERT_EQ(m.run("--nvidia -o x.rom"), 0);
    EXPECT_EQ(m.file("x.rom").size(), 0x10000u);
    // The umask holds for the second command: 0666 without 027 is 0640, read and write for the
    // owner, read for the group.
    ASSERT_EQ(m.run("-o y.rom; umask 027; '" + bin_dir() + "/mkbios' -o z.rom"), 0);
    namespace fs = std::filesystem;
    EXPECT_EQ(fs::status(m.dir + "/z.rom").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(m.dir)) entries += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(entries, 5u) << "x.rom, y.rom, z.rom, out.txt and err.txt only";

    // A link is written through: its target gets the image, the link stays.
    ASSERT_EQ(m.run("-o y.rom; mkdir store && echo old >store/card.rom && ln -s store/card.rom link.rom && '" +
                    bin_dir() + "/mkbios' --number 7 -o link.rom"),
              0);
    EXPECT_TRUE(fs::is_symlink(m.dir + "/link.rom"));
    EXPECT_EQ(m.file("store/card.rom"), m.file("link.rom"));
    // Both names lead to one file, so it is the size that shows the new image took the place of
    // "old".
    EXPECT_EQ(m.file("store/card.rom").size(), 0x10000u);
    size_t in_store = 0;
    // No temporary file may stay beside the link's target either.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(m.dir + "/store")) ++in_store;
    EXPECT_EQ(in_store, 1u);
}

TEST(Mkbios, VersionIsNameAndVersion) {
    // --version wins over the other arguments: the rows naming x.rom and missing.rom still print
    // the version and no error.
    struct {
        const char* tool;
        const char* args;
        const char* out;
    } cases[] = {
        {"mkbios", "--version", "mkbios " QV_VERSION "\n"},
        {"mkbios", "--version -o x.rom", "mkbios " QV_VERSION "\n"},
        {"bios-inspect", "--version", "bios-inspect " QV_VERSION "\n"},
        {"bios-inspect", "--version missing.rom", "bios-inspect " QV_VERSION "\n"},
    };
    for (const auto& c : cases) {
        ScratchDir d;
        const std::string cmd = "'" + bin_dir() + "/" + c.tool + "' " + c.args;
        EXPECT_EQ(d.sh(cmd + " >out.txt 2>err.txt"), 0) << cmd;
        EXPECT_EQ(d.file("out.txt"), c.out);
        EXPECT_EQ(d.file("err.txt"), "");
    }
}
