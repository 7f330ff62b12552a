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

struct Mkbios {
    std::string dir = make_temp_dir();
    ~Mkbios() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // Runs mkbios in `dir` with `args` (already shell-quoted); its exit status.
    int run(const std::string& args) const {
        std::string cmd = "cd '" + dir + "' && '" QV_BIN_DIR "/mkbios' " + args + " >out.txt 2>err.txt";
        int st = std::system(cmd.c_str());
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
    EXPECT_TRUE(std::equal(five.begin(), five.end(), slot3.begin()));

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
        ASSERT_EQ(m.run("--inverted --device 0x514C --size " + size + " -o p.rom"), 0) << m.text("err.txt");
        const auto view = m.file("v.rom");
        const auto part = m.file("p.rom");
        ASSERT_EQ(part.size(), r.part);
        // What the board's window shows, offset by offset, as the simulated
        // wiring reads it: the image, then erased bytes.
        for (uint32_t off = 0; off < part.size(); ++off) {
            const uint32_t pin = (off & ~0xFFFFu) | (sim::wire_address(sim::Wiring::inverted, off) & 0xFFFFu);
            const uint8_t seen = sim::wire_read_data(sim::Wiring::inverted, part[pin]);
            const uint8_t want = off < view.size() ? view[off] : 0xFF;
            ASSERT_EQ(seen, want) << "offset " << off;
        }
    }
}

TEST(Mkbios, BadOptionsFailWithAMessage) {
    Mkbios m;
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
        EXPECT_TRUE(m.file("x.rom").empty());
    }
    EXPECT_EQ(m.run("--help"), 0);
    EXPECT_NE(m.text("out.txt").find("--container"), std::string::npos);
}
