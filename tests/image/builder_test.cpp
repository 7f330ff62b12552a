// Round trips builder -> readers, the container and the image choice.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "image/builder.h"
#include "image/layout.h"

using namespace image;

TEST(Builder, DefaultImagePassesEveryCheck) {
    ImageSpec sheet;
    auto v = build_image(sheet);
    ASSERT_EQ(v.size(), sheet.size);
    EXPECT_EQ(file_kind(v), FILE_SINGLE);
    EXPECT_EQ(check_image(v), IMAGE_OK);
    EXPECT_EQ(image_length(v), sheet.size);

    PciIds p = pci_ids_by_pointer(v), s = pci_ids_by_search(v);
    ASSERT_TRUE(p.found && s.found);
    EXPECT_TRUE(p.signature);
    EXPECT_EQ(p.vendor, sheet.vendor);
    EXPECT_EQ(p.device, sheet.device);
    EXPECT_EQ(s.device, sheet.device);

    char pn[PARTNUM_BUF] = {};
    EXPECT_EQ(PartNumSearch(v, pn, nullptr), 0);
    EXPECT_STREQ(pn, sheet.part_text);

    BoardRecord r = read_board_record(v);
    ASSERT_TRUE(r.found);
    EXPECT_EQ(r.card_number, 0);
    EXPECT_EQ(std::string(r.model), std::string(sheet.board.model1) + sheet.board.model2);

    SignOn so = read_sign_on(v);
    EXPECT_FALSE(so.from_prefix);
    EXPECT_STREQ(so.text, sheet.signon);

    uint16_t sum = 0;
    EXPECT_TRUE(rom_checksum(v, &sum));
}

TEST(Builder, RoundTripsEveryField) {
    struct Case {
        const char* name;
        ImageSpec sheet;
        const char* model;
        const char* version;
        const char* part;  // null: no part number
        const char* signon;
    };
    auto make = [](auto f) {
        ImageSpec s;
        f(s);
        return s;
    };
    const Case cases[] = {
        {"v17, 32 KB, NVIDIA IDs",
         make([](ImageSpec& s) {
             s.size = 0x8000;
             s.vendor = 0x10DE;
             s.device = 0x0322;
             s.board.version = 17;
             s.board.model1 = "FX5200";
             s.board.letter = 'B';
             s.board.number = 200;
             s.board.card_number = 5;
         }),
         "FX5200", "B200", "113-70342-118", "HX-R9700PRO 128MB DDR VGA BIOS\n"},
        {"v21, part inside text, space sign-on",
         make([](ImageSpec& s) {
             s.board.version = 21;
             s.board.model1 = "ABCDEFGHXX";  // cut to 8
             s.board.model2 = "IJ";
             s.part_text = "P/N 113-A1234-567 rev 2";
             s.signon = " \x01\x02" "RADEON 9600";
         }),
         "ABCDEFGHIJ", "F1", "113-A1234-567", "RADEON 9600"},
        {"v22 suffix, 128 KB image, no part",
         make([](ImageSpec& s) {
             s.size = 130560;
             s.board.suffix = 'z';
             s.board.number = 12;
             s.part_text = nullptr;
             s.signon = "9 digit first";
             s.extra.push_back({0x140, {'Z', 'T', '-', 'O', 'K', 0}});
         }),
         "R9700PRO-128MB", "F12z", nullptr, "ZT-OK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto v = build_image(c.sheet);
        ASSERT_EQ(v.size(), c.sheet.size);
        EXPECT_EQ(check_image(v), IMAGE_OK);
        PciIds ids = pci_ids_by_pointer(v);
        EXPECT_EQ(ids.vendor, c.sheet.vendor);
        EXPECT_EQ(ids.device, c.sheet.device);
        BoardRecord r = read_board_record(v);
        ASSERT_TRUE(r.found);
        EXPECT_EQ(r.version, c.sheet.board.version);
        EXPECT_STREQ(r.model, c.model);
        char ver[16];
        format_bios_version(r, ver, sizeof ver);
        EXPECT_STREQ(ver, c.version);
        EXPECT_EQ(r.card_number, c.sheet.board.card_number);
        char pn[PARTNUM_BUF] = {};
        EXPECT_EQ(PartNumSearch(v, pn, nullptr), c.part ? 0 : 1);
        if (c.part) {
            EXPECT_STREQ(pn, c.part);
        }
        EXPECT_STREQ(read_sign_on(v).text, c.signon);
    }
}

TEST(Builder, LegacyImagesAndMarkers) {
    ImageSpec s;
    s.device = 0x5159;
    // Without a board record, model, version and card number come from the device ID and the
    // marker texts.
    s.board.present = false;
    s.markers = {"8x16", "$KQ48RW"};
    auto v = build_image(s);
    EXPECT_EQ(find_board_record(v), NOT_FOUND);
    EXPECT_EQ(find_legacy_marker(v, "8x16"), static_cast<long>(B_MARKERS));
    LegacyBoard l = legacy_board(v);
    EXPECT_STREQ(l.model, "KQ48RW");
    // "8x16" alone would give version "1.0"; the second marker raises it to "1.1".
    EXPECT_STREQ(l.version, "1.1");

    s.markers = {"4x16"};
    s.extra.push_back({OFF_LEGACY_9, {'9'}});
    // The same spec is built twice and differs only in the '9' byte: with it a "4x16" board has
    // card number 1, without it 2.
    EXPECT_EQ(GetCardNoForNoTable(build_image(s)), 1);
    s.extra.clear();
    EXPECT_EQ(GetCardNoForNoTable(build_image(s)), 2);
}

TEST(Builder, ChecksumModesAndHostileLengths) {
    ImageSpec s;
    s.checksum = CHECKSUM_BAD;
    auto bad = build_image(s);
    EXPECT_EQ(check_image(bad), IMAGE_BAD_SUM);
    // A good image sums to 0 in eight bits; the deliberately bad one is off by exactly 1.
    EXPECT_EQ(image_checksum(bad), 1);

    // Patching a built image and fixing its checksum again.
    bad[0x300] = 0x42;
    // The fix must come after the last edit, since any later change to a byte would alter the sum
    // again.
    ASSERT_TRUE(fix_image_checksum(bad));
    EXPECT_EQ(check_image(bad), IMAGE_OK);

    s.checksum = CHECKSUM_FIX;
    s.length_byte = 0;
    auto zero = build_image(s);
    EXPECT_EQ(check_image(zero), IMAGE_ZERO_LENGTH);
    // A declared length of zero leaves no range to sum, so the fix refuses rather than writing a
    // byte.
    EXPECT_FALSE(fix_image_checksum(zero));

    s.length_byte = 0xFF;  // declares more than the 64 KB built
    EXPECT_EQ(check_image(build_image(s)), IMAGE_SHORT);

    ImageSpec tiny;  // the smallest image: one block, no record
    tiny.size = 512;
    tiny.board.present = false;
    auto t = build_image(tiny);
    ASSERT_EQ(t.size(), 512u);
    EXPECT_EQ(check_image(t), IMAGE_OK);
    EXPECT_EQ(pci_ids_by_search(t).device, tiny.device);

    ImageSpec none;
    none.pci_structure = false;
    auto n = build_image(none);
    EXPECT_FALSE(pci_ids_by_pointer(n).found);
    EXPECT_FALSE(pci_ids_by_search(n).found);
}

TEST(Builder, RefusesSpecsThatCannotBeBuilt) {
    auto with = [](auto f) {
        ImageSpec s;
        f(s);
        return s;
    };
    // Each spec breaks one limit. For example, a record 100 bytes before the end of the default 64
    // KB image does not fit, and of two extra bytes at 0xFFFF the second would land at 0x10000.
    const ImageSpec bad[] = {
        with([](ImageSpec& s) { s.size = 0; }),
        with([](ImageSpec& s) { s.size = 513; }),
        with([](ImageSpec& s) { s.size = 130560 + 512; }),
        with([](ImageSpec& s) { s.length_byte = 256; }),
        with([](ImageSpec& s) { s.size = 512; }),  // the record does not fit
        with([](ImageSpec& s) { s.board.offset = 0x10000 - 100; }),
        with([](ImageSpec& s) { s.part_text = "113-70342-118 and a good deal more text than the room before the record holds, and then some"; }),
        with([](ImageSpec& s) { s.markers = {"lcemu1pn.002", "lcemu1pn.hv4", "lcemu1pn.hv5", "lcemu1pn.hv7", "lcemu1pn.hv8"}; }),
        with([](ImageSpec& s) { s.extra.push_back({0xFFFF, {1, 2}}); }),
    };
    for (const ImageSpec& s : bad) {
        // The pointer difference is the index in the table, which names the failing spec.
        SCOPED_TRACE(&s - bad);
        // check_spec returns a reason as text, or null when the spec can be built; build_image
        // must agree with it.
        EXPECT_NE(check_spec(s), nullptr);
        EXPECT_TRUE(build_image(s).empty());
    }
}

namespace {

// Images for different cards otherwise share the default fields, so in the choice tests the card
// number decides.
std::vector<uint8_t> image_for_card(uint8_t card, uint32_t size = 0x8000) {
    ImageSpec s;
    s.size = size;
    s.board.card_number = card;
    return build_image(s);
}

}  // namespace

TEST(Container, LayoutAndHeader) {
    std::array<std::vector<uint8_t>, 8> slots;
    slots[1] = image_for_card(1);
    slots[4] = image_for_card(4, 0x10000);
    auto f = build_container(slots);
    EXPECT_EQ(file_kind(f), FILE_CONTAINER);
    FILEHEADER h = read_file_header(f);
    EXPECT_EQ(std::memcmp(h.ID, "$HX0", 4), 0);
    // Starting at the header's end means the first image may not overlap the header, and each
    // later one may not overlap its predecessor.
    uint32_t prev_end = FILEHEADER_SIZE;
    for (size_t s = 0; s < SLOTS; ++s) {
        SCOPED_TRACE(s);
        if (slots[s].empty()) {
            EXPECT_EQ(h.MemTypeOffset[s], 0u);
            continue;
        }
        uint32_t off = h.MemTypeOffset[s];
        EXPECT_GE(off, prev_end);
        EXPECT_EQ(off % 16, 0u);
        // Must hold before the comparison below, which would otherwise read past the end of the
        // file.
        ASSERT_LE(off + slots[s].size(), f.size());
        EXPECT_TRUE(std::equal(slots[s].begin(), slots[s].end(), f.begin() + off));
        prev_end = off + static_cast<uint32_t>(slots[s].size());
    }
    // Padding may stand before an image to align it, but nothing follows the last one.
    EXPECT_EQ(f.size(), prev_end);

    auto empty = build_container({});
    EXPECT_EQ(empty.size(), FILEHEADER_SIZE);
    // A header cut short reads its missing slots as empty.
    FILEHEADER cut = read_file_header(Bytes(f).first(12));
    // Twelve bytes hold the four-byte ID and the offsets of slots 0 and 1; slot 4's offset is cut
    // off.
    EXPECT_EQ(cut.MemTypeOffset[1], h.MemTypeOffset[1]);
    EXPECT_EQ(cut.MemTypeOffset[4], 0u);
}

TEST(Container, ImageChoice) {
    std::array<std::vector<uint8_t>, 8> slots;
    // Slots 3 and 5 both suit card 1, so the table can show that the lower slot wins.
    slots[0] = image_for_card(2);
    slots[3] = image_for_card(1, 0x10000);
    slots[5] = image_for_card(1);
    auto f = build_container(slots);
    FILEHEADER h = read_file_header(f);

    ImageSpec legacy;
    legacy.board.present = false;
    legacy.device = 0x5046;  // the legacy table gives card number 0
    std::array<std::vector<uint8_t>, 8> lslots;
    lslots[2] = build_image(legacy);
    auto lf = build_container(lslots);

    // Identity checks read 65536 bytes of a slot: a record beyond them is not seen.
    ImageSpec far;
    far.size = 130560;
    far.board.offset = 0xFF80;  // its fields run past 65536
    far.board.card_number = 4;
    std::array<std::vector<uint8_t>, 8> fslots;
    fslots[0] = build_image(far);
    auto ff = build_container(fslots);

    auto single = image_for_card(1);
    std::vector<uint8_t> junk = {'M', 'Z', 0, 0};

    // A slot offset that lies past the end of the file: an empty image.
    auto past = build_container({});
    past[4] = 0x00;
    past[5] = 0x10;

    struct Case {
        const char* name;
        // A reference, so the vectors built above must outlive the table.
        const std::vector<uint8_t>& file;
        uint8_t board;
        bool uncheck;
        FileKind kind;
        int slot;
        uint32_t lPtr;
        int32_t iSize;
        // A result code, not a card number: 0 when the image is accepted, 1 when it is refused.
        uint8_t cCardNo;
        bool newest;
    };
    // When nothing fits, the last filled slot is still reported, with code 1. In these rows
    // `newest` is true only for an accepted container slot that has a board record. A single file
    // has slot -1 and offset 0.
    const Case cases[] = {
        {"slot 3 fits", f, 1, false, FILE_CONTAINER, 3, h.MemTypeOffset[3], 0x10000, 0, true},
        {"slot 0 fits", f, 2, false, FILE_CONTAINER, 0, h.MemTypeOffset[0], 0x8000, 0, true},
        {"none fits: last slot", f, 7, false, FILE_CONTAINER, 5, h.MemTypeOffset[5], 0x8000, 1, false},
        {"unchecked: first slot", f, 7, true, FILE_CONTAINER, 0, h.MemTypeOffset[0], 0x8000, 0, true},
        {"board without number", f, NO_CARD_NUMBER, false, FILE_CONTAINER, 0, h.MemTypeOffset[0], 0x8000, 0, true},
        {"legacy slot fits", lf, 0, false, FILE_CONTAINER, 2, read_file_header(lf).MemTypeOffset[2], 0x10000, 0, false},
        {"legacy slot refused", lf, 1, false, FILE_CONTAINER, 2, read_file_header(lf).MemTypeOffset[2], 0x10000, 1, false},
        {"record past 64 KB", ff, 4, false, FILE_CONTAINER, 0, read_file_header(ff).MemTypeOffset[0], 130560, 1, false},
        {"single fits", single, 1, false, FILE_SINGLE, -1, 0, 0x8000, 0, false},
        {"single refused", single, 2, false, FILE_SINGLE, -1, 0, 0x8000, 1, false},
        {"offset past the file", past, 3, false, FILE_CONTAINER, 0, 0x1000, 0, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageChoice ch = choose_image(c.file, c.board, c.uncheck);
        EXPECT_EQ(ch.kind, c.kind);
        EXPECT_TRUE(ch.tried);
        EXPECT_EQ(ch.slot, c.slot);
        EXPECT_EQ(ch.lPtr, c.lPtr);
        EXPECT_EQ(ch.iSize, c.iSize);
        EXPECT_EQ(ch.cCardNo, c.cCardNo);
        EXPECT_EQ(ch.newest, c.newest);
    }

    EXPECT_FALSE(choose_image(build_container({}), 0, false).tried);  // eight empty slots
    EXPECT_EQ(choose_image(junk, 0, false).kind, FILE_NOT_BIOS);
    EXPECT_FALSE(choose_image(junk, 0, false).tried);
}
