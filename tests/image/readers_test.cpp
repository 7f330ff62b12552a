// The image readers over raw byte buffers, including hostile ones: every
// item that would lie past the bytes held must read as absent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "image/layout.h"

using namespace image;

namespace {

// Hand-made byte buffers go to the image readers, and the results are checked on both sides of
// each limit. Small helpers lay PCI data, part numbers, board records and texts at chosen offsets
// without using the image builder, so a mistake shared by builder and readers cannot hide here.
// Most tests are tables in which a row pins down one edge, with buffers sized so that an item just
// fits or just fails to. The last test plants signatures in random bytes and checks that what the
// readers report lies inside the buffer.
std::vector<uint8_t> raw(size_t n, uint8_t fill = 0) { return std::vector<uint8_t>(n, fill); }

// Copies the characters without a terminating NUL; the zero fill of the buffer normally ends the
// text. The caller must make sure that the text fits.
void put(std::vector<uint8_t>& v, size_t off, const std::string& s) {
    std::memcpy(&v[off], s.data(), s.size());
}

// Low byte first, as the readers expect: 0x5157 is stored as 57 51.
void put16(std::vector<uint8_t>& v, size_t off, uint16_t x) {
    v[off] = static_cast<uint8_t>(x);
    v[off + 1] = static_cast<uint8_t>(x >> 8);
}

}  // namespace

TEST(Primitives, ReadsAndSearchesStayInsideTheBuffer) {
    auto v = raw(10);
    // Ten bytes with "PCIR" in the last four, 6 to 9, so each limit below can be counted by hand.
    put(v, 6, "PCIR");
    uint16_t w = 0xBEEF;
    EXPECT_TRUE(read_u16(v, 8, &w));
    // A word at 9 would need byte 10, which is not held; at 8 it just fits.
    EXPECT_FALSE(read_u16(v, 9, &w));
    EXPECT_FALSE(read_u16(v, SIZE_MAX, &w));  // off + width would wrap
    uint32_t d = 0;
    EXPECT_FALSE(read_u32(v, 7, &d));
    EXPECT_TRUE(read_u32(v, 6, &d));
    // 'P', 'C', 'I', 'R' are 0x50, 0x43, 0x49, 0x52, and the lowest address gives the lowest byte.
    EXPECT_EQ(d, 0x52494350u);

    // The two numbers are the first and last allowed start. Four characters in ten bytes can start
    // at 6 at the latest, so 100 is cut down to 6.
    EXPECT_EQ(find_text(v, 0, 100, "PCIR"), 6);        // last start clipped to what fits
    EXPECT_EQ(find_text(v, 7, 100, "PCIR"), NOT_FOUND);
    EXPECT_EQ(find_text(v, 0, 5, "PCIR"), NOT_FOUND);  // start beyond the window
    // Nine bytes hold only "PCI", and a partial match does not count.
    EXPECT_EQ(find_text(Bytes(v).first(9), 0, 100, "PCIR"), NOT_FOUND);
    EXPECT_EQ(find_text(Bytes{}, 0, 100, "P"), NOT_FOUND);
    // An empty text is reported as absent, not as found at the first start.
    EXPECT_EQ(find_text(v, 0, 100, ""), NOT_FOUND);
}

TEST(RomHeader, SignatureAndLength) {
    auto v = raw(3);
    EXPECT_FALSE(has_rom_signature(v));
    v[0] = 0x55;
    v[1] = 0xAA;
    v[2] = 0x80;
    EXPECT_TRUE(has_rom_signature(v));
    // The length byte counts blocks of 512 bytes: 0x80 * 512 = 0x10000.
    EXPECT_EQ(image_length(v), 0x10000u);
    v[2] = 0xFF;
    EXPECT_EQ(image_length(v), 130560u);
    EXPECT_EQ(image_length(Bytes(v).first(2)), 0u);  // no length byte held
    EXPECT_FALSE(has_rom_signature(Bytes(v).first(1)));
}

TEST(PciData, ByPointer) {
    struct Case {
        size_t size;
        uint16_t pointer;
        bool signature;
        bool found;
    };
    // The device ID ends 8 bytes after the pointer's target. 0x1F8 + 8 is 0x200 and fits; 0x1F9 +
    // 8 is 0x201 and does not.
    const Case cases[] = {
        {0x200, 0x100, true, true},
        {0x200, 0x100, false, true},   // the pointer road does not need "PCIR"
        {0x200, 0x000, true, false},   // 0: the image has none
        {0x200, 0x1F8, true, true},    // device ID in the last two bytes
        {0x200, 0x1F9, true, false},   // device ID would end past the buffer
        {0x200, 0xFFFF, false, false},
        {0x19, 0x10, false, false},    // pointer itself only half held
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pointer);
        auto v = raw(c.size);
        // With 0x19 bytes only the low half of the pointer can be stored; writing both would run
        // past the vector.
        if (c.size >= 0x1A) put16(v, 0x18, c.pointer);
        else v[0x18] = static_cast<uint8_t>(c.pointer);
        // The rows that expect nothing include pointers leading past the buffer, where these
        // writes would do damage.
        if (c.found) {
            if (c.signature) put(v, c.pointer, "PCIR");
            put16(v, c.pointer + 4, 0x1002);
            put16(v, c.pointer + 6, 0x5157);
        }
        PciIds ids = pci_ids_by_pointer(v);
        EXPECT_EQ(ids.found, c.found);
        if (c.found) {
            EXPECT_EQ(ids.vendor, 0x1002);
            EXPECT_EQ(ids.device, 0x5157);
            EXPECT_EQ(ids.signature, c.signature);
            EXPECT_EQ(ids.offset, c.pointer);
        }
    }
}

TEST(PciData, BySearchInFirstKilobyte) {
    struct Case {
        size_t size;
        size_t at;
        bool found;
    };
    // A match may start at 0 to 1023, but the IDs behind it may lie beyond that. From 1022 the
    // device ID ends at 1030, the exact buffer size; from 1020 it would need 1028 bytes where 1026
    // are held.
    const Case cases[] = {
        {2048, 0, true},
        {2048, 1023, true},
        {2048, 1024, false},     // beyond the search window
        {1030, 1022, true},      // device ID ends exactly at the buffer end
        {1026, 1020, false},     // "PCIR" held, device ID not
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        auto v = raw(c.size);
        put(v, c.at, "PCIR");
        if (c.at + 8 <= c.size) put16(v, c.at + 6, 0x514C);
        PciIds ids = pci_ids_by_search(v);
        EXPECT_EQ(ids.found, c.found);
        if (c.found) {
            EXPECT_EQ(ids.device, 0x514C);
        }
    }
    // The lowest "PCIR" wins.
    auto v = raw(1024);
    // The two x's fill the vendor's place, so the last two bytes are the device ID. The higher
    // copy is written first, so writing order cannot explain which one is returned.
    put(v, 500, "PCIRxx\x01\x01");
    put(v, 100, "PCIRxx\x02\x02");
    EXPECT_EQ(pci_ids_by_search(v).device, 0x0202);
}

namespace {

// An image with the ATI ROM header at `ati` and its text at `text`.
std::vector<uint8_t> part_image(size_t size, uint16_t ati, uint16_t text, const std::string& s) {
    auto v = raw(size);
    // Two pointers lead to the text: the word at 0x48 gives the header, and the word 18 bytes into
    // the header gives the text.
    put16(v, 0x48, ati);
    // When the target lies past the end, the write is left out but the pointer stays, which is
    // just the case to be tested.
    if (size_t{ati} + 20 <= size) put16(v, size_t{ati} + 18, text);
    if (text + s.size() <= size) put(v, text, s);
    return v;
}

}  // namespace

TEST(PartNumber, SearchCases) {
    struct Case {
        const char* name;
        std::vector<uint8_t> img;
        int result;
        const char* part;
    };
    // The explicit length keeps the bytes after the NUL; without it the string would stop at
    // "113-7034".
    std::string nul_inside("113-7034\0-118xyz", 16);
    // In "after the NUL" the literal is split because \0 followed by 11 would be read as the
    // single octal escape \011. For the end cases, 0x200 + 13 is 0x20D, the exact size that still
    // holds a part number; in "xx113-703" the match starts at 0x202 and would need 0x20F bytes.
    const Case cases[] = {
        {"plain", part_image(0x400, 0x60, 0x200, std::string("113-70342-118") + '\0'), 0, "113-70342-118"},
        {"inside text", part_image(0x400, 0x60, 0x200, std::string("P/N 113-70342-118 RV350\0", 24)), 0, "113-70342-118"},
        {"first of two", part_image(0x400, 0x60, 0x200, std::string("113-11111-111 113-22222-222\0", 28)), 0, "113-11111-111"},
        {"none", part_image(0x400, 0x60, 0x200, std::string("213-70342-118\0", 14)), 1, nullptr},
        {"after the NUL", part_image(0x400, 0x60, 0x200, std::string("abc\0" "113-70342-118", 17)), 1, nullptr},
        {"NUL among the 13", part_image(0x400, 0x60, 0x200, nul_inside), 0, "113-7034"},
        {"13 characters past the end", part_image(0x20A, 0x60, 0x200, "xx113-703"), 1, nullptr},
        {"13 characters end at the end", part_image(0x20D, 0x60, 0x200, "113-70342-118"), 0, "113-70342-118"},
        {"text pointer past the end", part_image(0x400, 0x60, 0x7000, ""), 1, nullptr},
        {"ATI header past the end", part_image(0x400, 0xFFF0, 0, ""), 1, nullptr},
        {"no bytes", {}, 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two bytes more than the reader may use, all set to 'Z', so both a write past the limit
        // and a write on failure can be seen.
        char pn[PARTNUM_BUF + 2];
        std::memset(pn, 'Z', sizeof pn);
        uint16_t ati = 0xABCD;
        EXPECT_EQ(PartNumSearch(c.img, pn, &ati), c.result);
        // The word at 0x48 is handed out even when the search fails, and is 0 when the buffer does
        // not hold it.
        EXPECT_EQ(ati, c.img.size() >= 0x4A ? (c.img[0x48] | c.img[0x49] << 8) : 0);
        if (c.part) {
            EXPECT_STREQ(pn, c.part);
            // The rest of the 14 bytes is cleared, not just the one after the text.
            for (size_t i = std::strlen(c.part); i < PARTNUM_BUF; ++i) EXPECT_EQ(pn[i], 0);
        } else {
            EXPECT_EQ(pn[0], 'Z');  // untouched
        }
        EXPECT_EQ(pn[PARTNUM_BUF], 'Z');  // never writes past 14 bytes
    }
}

TEST(PartNumber, VersionAndIdentityRule) {
    struct Case {
        const char* part;
        long version;
    };
    // The version comes out as the two digits before the second dash, a 0 in place of the dash,
    // and the digits after it: 42, 0, 118 gives 420118. With "1x8" reading stops at the x, leaving
    // 4201. "113-703" ends before those digits and gives 0.
    const Case cases[] = {
        {"113-70342-118", 420118},
        {"113-70399-001", 990001},
        {"113-70342-120", 420120},
        {"113-70342-1x8", 4201},   // stops at the first non-digit
        {"113-703", 0},
        {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(part_number_version(c.part), c.version) << c.part;
    EXPECT_GT(part_number_version("113-70399-001"), part_number_version("113-70342-118"));
    // These two agree in "113-703" and differ only in the digits that make up the version, so they
    // are the same board. The next pair already differs in the last of those seven characters.
    EXPECT_TRUE(part_numbers_same_board("113-70342-118", "113-70399-001"));
    EXPECT_FALSE(part_numbers_same_board("113-70342-118", "113-70442-118"));
    EXPECT_TRUE(part_numbers_same_board("", ""));
    EXPECT_FALSE(part_numbers_same_board("113-70342-118", ""));
}

namespace {

// A record of `version` at `at` in a buffer of `size` bytes, as far as it fits.
std::vector<uint8_t> record_image(size_t size, size_t at, uint8_t version, uint8_t card = 7) {
    auto v = raw(size);
    // All fields are filled whatever the version, so a reader that takes a field its version does
    // not have is caught. The card number is at 14, the second model part at 32 to 39 and the
    // suffix at 189.
    std::string rec(190, '\0');
    rec.replace(0, 3, "$HX");
    rec[3] = static_cast<char>(version);
    rec.replace(4, 8, "ABCDEFGH");
    rec[12] = 'F';
    rec[13] = 12;
    rec[14] = static_cast<char>(card);
    rec.replace(32, 8, "IJKLMNOP");
    rec[189] = 'a';
    // Bytes that do not fit are dropped, which is how the cut-off records are made.
    for (size_t i = 0; i < rec.size() && at + i < size; ++i) v[at + i] = static_cast<uint8_t>(rec[i]);
    return v;
}

}  // namespace

TEST(BoardRecord, SearchWindowAndTruncation) {
    struct Case {
        const char* name;
        std::vector<uint8_t> img;
        long offset;  // find_board_record
        bool found;   // complete record
        bool truncated;
    };
    // A record may start at 128 to 65534. Version 17 needs 15 bytes, so it fits at 65536 - 15 and
    // is cut one byte later. Version 18 reads up to byte 39 and fails with 39 bytes left; version
    // 22 also needs byte 189. At 65534 of 65536 only "$H" is held, so nothing is found at all.
    const Case cases[] = {
        {"at 127: below the window", record_image(0x400, 127, 17), NOT_FOUND, false, false},
        {"at 128", record_image(0x400, 128, 17), 128, true, false},
        {"at 65534", record_image(65534 + 15, 65534, 17), 65534, true, false},
        {"at 65535: beyond the window", record_image(65535 + 15, 65535, 17), NOT_FOUND, false, false},
        {"at 65534 of 64 KB: not held", record_image(65536, 65534, 17), NOT_FOUND, false, false},
        {"v17 ends at the end", record_image(65536, 65536 - 15, 17), 65536 - 15, true, false},
        {"v17 one byte short", record_image(65536, 65536 - 14, 17), 65536 - 14, false, true},
        {"v22 in the last 189 bytes", record_image(65536, 65536 - 100, 22), 65536 - 100, false, true},
        {"v18 name past the end", record_image(1000, 1000 - 39, 18), 1000 - 39, false, true},
        {"no version byte", record_image(131, 128, 17), 128, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(find_board_record(c.img), c.offset);
        BoardRecord r = read_board_record(c.img);
        EXPECT_EQ(r.found, c.found);
        EXPECT_EQ(r.truncated, c.truncated);
        // A cut-off record gives no card number, even when the card byte itself is held, as in the
        // version 22 row.
        EXPECT_EQ(r.card_number, c.found ? 7 : NO_CARD_NUMBER);
    }
    // A "$HX" below the window does not hide the one inside it.
    auto v = record_image(0x400, 0x200, 22);
    // The search must start at 128, not take the first "$HX" in the buffer and then reject it.
    put(v, 100, "$HX");
    EXPECT_EQ(read_board_record(v).offset, 0x200u);
}

TEST(BoardRecord, FieldsByVersion) {
    struct Case {
        uint8_t version;
        const char* model;
        const char* bios_version;
    };
    // The pairs 17 and 18, and 21 and 22, stand on either side of the versions that add the second
    // model part and the suffix. 0 and 255 are the ends of the byte's range.
    const Case cases[] = {
        {0, "ABCDEFGH", "F12"},
        {17, "ABCDEFGH", "F12"},
        {18, "ABCDEFGHIJKLMNOP", "F12"},
        {21, "ABCDEFGHIJKLMNOP", "F12"},   // suffix byte present but not read
        {22, "ABCDEFGHIJKLMNOP", "F12a"},
        {255, "ABCDEFGHIJKLMNOP", "F12a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        // 3 instead of the helper's default 7, to show that the card number is read from the
        // record.
        BoardRecord r = read_board_record(record_image(0x400, 0x100, c.version, 3));
        ASSERT_TRUE(r.found);
        EXPECT_EQ(r.version, c.version);
        EXPECT_STREQ(r.model, c.model);
        char ver[16];
        format_bios_version(r, ver, sizeof ver);
        EXPECT_STREQ(ver, c.bios_version);
        EXPECT_EQ(r.card_number, 3);
    }
    // A NUL inside the first part hides the second.
    auto v = record_image(0x400, 0x100, 18);
    v[0x100 + 4 + 3] = 0;
    EXPECT_STREQ(read_board_record(v).model, "ABC");
}

namespace {

// The zero fill ends each text, except one that runs up to the buffer's last byte.
std::vector<uint8_t> signon_image(size_t size, std::initializer_list<std::pair<size_t, std::string>> texts) {
    auto v = raw(size);
    for (auto& [off, s] : texts) put(v, off, s);
    return v;
}

}  // namespace

TEST(SignOn, Rules) {
    const std::string a128(128, 'A');
    const std::string a140(140, 'A');
    struct Case {
        const char* name;
        std::vector<uint8_t> img;
        uint32_t offset;
        std::string text;
    };
    // The text starts at 130, or at 133 after a space, and is read up to byte 257: 128 or 125
    // characters. If its first character is '9' or lower, NUL included, the lowest "HX-" or "ZT-"
    // starting before 512 replaces it; with no such text the first one stays. 0xC9 must be
    // compared unsigned, since as a negative char it would count as lower than '9' and start the
    // search.
    const Case cases[] = {
        {"at 130", signon_image(1024, {{130, "Radeon BIOS\r\n"}}), 130, "Radeon BIOS\r\n"},
        {"space skips three", signon_image(1024, {{130, " \x01\x02Radeon"}}), 133, "Radeon"},
        {"not past 257", signon_image(1024, {{130, a140}}), 130, a128},
        {"125 after the skip", signon_image(1024, {{130, " xx" + a140}}), 133, std::string(125, 'A')},
        {"digit: HX- text", signon_image(1024, {{130, "9700 BIOS"}, {300, "HX-9700 PRO"}}), 300, "HX-9700 PRO"},
        {"lowest prefix wins", signon_image(1024, {{130, "1"}, {400, "HX-B"}, {200, "ZT-A"}}), 200, "ZT-A"},
        {"NUL first: search", signon_image(1024, {{300, "ZT-X"}}), 300, "ZT-X"},
        {"space then digit", signon_image(1024, {{130, " ..9"}, {260, "HX-Q"}}), 260, "HX-Q"},
        {"no prefix: text stays", signon_image(1024, {{130, "0xyz"}}), 130, "0xyz"},
        {"prefix at 511", signon_image(1024, {{130, "1"}, {511, "HX-E"}}), 511, "HX-E"},
        {"prefix at 512 not seen", signon_image(1024, {{130, "1"}, {512, "HX-E"}}), 130, "1"},
        {"letter: no search", signon_image(1024, {{130, "Abc"}, {300, "HX-Z"}}), 130, "Abc"},
        {"high byte is above '9'", signon_image(1024, {{130, "\xC9x"}, {300, "HX-Z"}}), 130, "\xC9x"},
        {"prefix text up to 128", signon_image(1024, {{130, "1"}, {300, "HX-" + a140}}), 300, "HX-" + std::string(125, 'A')},
        {"prefix text at the buffer end", signon_image(306, {{130, "1"}, {300, "HX-abc"}}), 300, "HX-abc"},
        {"text runs to the buffer end", signon_image(140, {{130, "Radeon9700"}}), 130, "Radeon9700"},
        {"buffer ends before 130", raw(100), 130, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SignOn s = read_sign_on(c.img);
        EXPECT_EQ(s.offset, c.offset);
        EXPECT_EQ(std::string(s.text), c.text);
        // The length must match the text, since a caller may use either.
        EXPECT_EQ(s.length, c.text.size());
    }
}

namespace {

// A legacy image: "PCIR" with the device at 0x20, texts where given.
std::vector<uint8_t> legacy_image(uint16_t device, std::initializer_list<std::pair<size_t, std::string>> texts,
                                  uint8_t byte86 = 0) {
    // All zeros apart from what is written here, so there is no "$HX" and the card number has to
    // come from the legacy table.
    auto v = raw(0x1000);
    put(v, 0x20, "PCIR");
    put16(v, 0x24, 0x1002);
    put16(v, 0x26, device);
    // 0x56 is 86: the byte whose '9' tells the two "4x16" boards apart.
    v[0x56] = byte86;
    for (auto& [off, s] : texts) put(v, off, s);
    return v;
}

}  // namespace

TEST(Legacy, BoardTable) {
    struct Case {
        const char* name;
        std::vector<uint8_t> img;
        const char* model;
        const char* version;
        uint8_t card;
    };
    // Markers count when they start at 128 to 639: "hv867" at 128 and "hv832" at 639 are seen,
    // while texts at 100 and 640 are not. Where several could decide, the one at the lowest offset
    // wins, whatever order they were written in. Only "$KQ48RW" works from either side of the
    // memory marker, because it adds to that marker rather than competing with it.
    const Case cases[] = {
        {"KM16T", legacy_image(0x5046, {}), "KM16T", "1.0", 0},
        {"4x16 with '9'", legacy_image(0x5159, {{300, "4x16"}}, '9'), "KQ16RW", "1.0", 1},
        {"4x16 without", legacy_image(0x5159, {{300, "4x16"}}, '8'), "KQ16RW", "1.0", 2},
        {"8x16", legacy_image(0x5159, {{300, "8x16"}}), "KQ48RW", "1.0", 0},
        {"8x16 and $KQ48RW", legacy_image(0x5159, {{300, "8x16"}, {400, "$KQ48RW"}}), "KQ48RW", "1.1", 0},
        {"$KQ48RW first", legacy_image(0x5159, {{400, "8x16"}, {200, "$KQ48RW"}}), "KQ48RW", "1.1", 0},
        {"$KQ48RW outside", legacy_image(0x5159, {{300, "8x16"}, {640, "$KQ48RW"}}), "KQ48RW", "1.0", 0},
        {"first memory marker decides", legacy_image(0x5159, {{300, "4x16"}, {200, "8x16"}}), "KQ48RW", "1.0", 0},
        {"KQ no marker", legacy_image(0x5159, {{700, "4x16"}}), nullptr, nullptr, 0xFF},
        {"KZ .002", legacy_image(0x514C, {{300, "lcemu1pn.002"}}), "KZ48XN", "0.1", 1},
        {"KZ .hv4", legacy_image(0x514C, {{300, "lcemu1pn.hv4"}}), "KZ48XN", "F1", 1},
        {"KZ .hv5", legacy_image(0x514C, {{300, "lcemu1pn.hv5"}}), "KZ48XN", "F2", 1},
        {"KZ .hv7", legacy_image(0x514C, {{300, "lcemu1pn.hv7"}}), "KZ48XN", "F3", 1},
        {"KZ .hv8", legacy_image(0x514C, {{300, "lcemu1pn.hv8"}}), "KZ48XN", "F4", 1},
        {"KZ .f01", legacy_image(0x514C, {{628, "lcemu1pn.f01"}}), "KZ48XN", "F5", 1},
        {"KZ first build wins", legacy_image(0x514C, {{400, "lcemu1pn.002"}, {300, "lcemu1pn.hv8"}}), "KZ48XN", "F4", 1},
        {"KZ none", legacy_image(0x514C, {{100, "lcemu1pn.002"}}), "KZ48XN", "UNKNOWN", 1},
        {"hv832", legacy_image(0x5157, {{639, "hv832"}}), "UNKNOWN", "UNKNOWN", 0},
        {"hv867", legacy_image(0x5157, {{128, "hv867"}}), "UNKNOWN", "UNKNOWN", 1},
        {"5157 none", legacy_image(0x5157, {{640, "hv832"}}), "UNKNOWN", "UNKNOWN", 0xFF},
        {"other device", legacy_image(0x4E44, {{300, "4x16"}}), "UNKNOWN", "UNKNOWN", 0xFF},
        {"no PCIR", raw(0x1000), "UNKNOWN", "UNKNOWN", 0xFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LegacyBoard l = legacy_board(c.img);
        // Model and version are null for 0x5159 without a memory marker, but "UNKNOWN" for a
        // device the table does not have, so callers must allow for null.
        if (c.model) EXPECT_STREQ(l.model, c.model); else EXPECT_EQ(l.model, nullptr);
        if (c.version) EXPECT_STREQ(l.version, c.version); else EXPECT_EQ(l.version, nullptr);
        EXPECT_EQ(l.card_number, c.card);
        // Three ways to the same number; without a board record they have to agree.
        EXPECT_EQ(GetCardNoForNoTable(c.img), c.card);
        EXPECT_EQ(file_card_number(c.img), c.card);  // no board record
    }
    // A marker is compared over its own length, which must be held.
    auto v = legacy_image(0x514C, {});
    // Leaves room for 11 of the marker's 12 characters, so even a start inside the window must not
    // match.
    v.resize(639 + 11);
    put(v, 639, "lcemu1pn.f0");
    EXPECT_STREQ(legacy_board(v).version, "UNKNOWN");
}

TEST(CardNumber, FitRule) {
    // The board's number comes first, the file's second, and the order matters: a board without a
    // number takes any file, but a file without one does not fit a numbered board. The flag skips
    // the comparison.
    EXPECT_TRUE(card_number_fits(3, 3, false));
    EXPECT_FALSE(card_number_fits(3, 4, false));
    EXPECT_TRUE(card_number_fits(3, 4, true));
    EXPECT_TRUE(card_number_fits(NO_CARD_NUMBER, 4, false));
    EXPECT_FALSE(card_number_fits(3, NO_CARD_NUMBER, false));
    // A board record's card number beats the legacy table.
    auto v = legacy_image(0x5046, {});
    // A version 17 record is complete in 15 bytes, so that much is copied into an image whose
    // device alone would give card number 0.
    auto rec = record_image(0x400, 0x200, 17, 9);
    std::copy(rec.begin() + 0x200, rec.begin() + 0x200 + 15, v.begin() + 0x200);
    EXPECT_EQ(file_card_number(v), 9);
}

TEST(Checksums, ImageCheckOrder) {
    auto sum512 = raw(512);
    sum512[0] = 0x55;
    sum512[1] = 0xAA;
    sum512[2] = 1;
    // 0x55 + 0xAA + 1 is already 0x100, so this byte becomes 0. Only the low eight bits of the sum
    // have to be zero.
    sum512[3] = static_cast<uint8_t>(0x100 - ((0x55 + 0xAA + 1) & 0xFF));  // sum 0x100
    auto bad = sum512;
    bad[100] = 1;
    auto longer = sum512;
    longer[2] = 2;
    // One less here makes up for the larger length byte, so the sum stays good and only the
    // missing second block can be at fault.
    longer[3] = static_cast<uint8_t>(longer[3] - 1);
    struct Case {
        const char* name;
        std::vector<uint8_t> img;
        ImageCheck result;
    };
    // The first failing check decides, in this order: 55, AA, a length of zero, bytes missing, and
    // the sum last. A length byte that is not held counts as zero.
    const Case cases[] = {
        {"empty", {}, IMAGE_NO_55},
        {"no 55", {0x00, 0xAA, 0x01}, IMAGE_NO_55},
        {"55 00", {0x55, 0x00}, IMAGE_NO_AA},
        {"55 AA 00", {0x55, 0xAA, 0x00}, IMAGE_ZERO_LENGTH},
        {"55 AA only", {0x55, 0xAA}, IMAGE_ZERO_LENGTH},
        {"sum 0x100", sum512, IMAGE_OK},
        {"sum off", bad, IMAGE_BAD_SUM},
        {"length past the bytes", longer, IMAGE_SHORT},
    };
    for (const Case& c : cases) EXPECT_EQ(check_image(c.img), c.result) << c.name;
    EXPECT_EQ(image_checksum(sum512), 0);
    EXPECT_EQ(image_checksum(bad), 1);
}

TEST(Checksums, RomChecksumFillsTo64K) {
    // Adds in 32 bits; the callers cut the total to 16, as the checksum does.
    auto sum_of = [](const std::vector<uint8_t>& v, size_t n) {
        uint32_t s = 0;
        for (size_t i = 0; i < n; ++i) s += v[i];
        return s;
    };
    // A start value other than 0 shows that the result is stored and not added to what was there.
    uint16_t sum = 0x1234;

    // Length byte 0: 65536 bytes of 0xFF.
    std::vector<uint8_t> zero = {0x55, 0xAA, 0x00};
    EXPECT_TRUE(rom_checksum(zero, &sum));
    // 65536 equal bytes add up to a multiple of 65536, so the expected sum is 0; the three bytes
    // held do not take part.
    EXPECT_EQ(sum, static_cast<uint16_t>(65536u * 0xFF));

    // 32 KB image: its bytes plus 32 KB of 0xFF; bytes beyond the length are ignored.
    auto v = raw(0x10000);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i * 7 + 3);
    // Set after the loop, which would overwrite it. 0x40 * 512 is 0x8000, so the upper half of the
    // buffer must not count.
    v[2] = 0x40;
    EXPECT_TRUE(rom_checksum(v, &sum));
    EXPECT_EQ(sum, static_cast<uint16_t>(sum_of(v, 0x8000) + 0x8000u * 0xFF));

    // Above 64 KB: its own length, no fill.
    auto big = raw(130560, 0x11);
    big[2] = 0xFF;
    EXPECT_TRUE(rom_checksum(big, &sum));
    EXPECT_EQ(sum, static_cast<uint16_t>(sum_of(big, big.size())));

    // Fewer bytes than the length: reported, missing bytes count as 0xFF.
    auto shortv = raw(0x100, 0x01);
    // One block of 512 bytes is declared and 256 are held. The other 256 and the fill up to 64 KB
    // all count as 0xFF.
    shortv[2] = 0x01;
    EXPECT_FALSE(rom_checksum(shortv, &sum));
    EXPECT_EQ(sum, static_cast<uint16_t>(sum_of(shortv, 0x100) + (0x10000u - 0x100) * 0xFF));
    EXPECT_FALSE(rom_checksum(Bytes{}, &sum));
}

TEST(Hdcp, UsableSize) {
    struct Case {
        uint16_t chip;
        uint32_t part;
        uint32_t usable;
    };
    // The two HDCP chips lose the last 1 KB of the part: 0x10000 - 0x400 is 0xFC00, also written
    // as 64512. A part size of 0 must stay 0 and not wrap around below zero.
    const Case cases[] = {
        {0x5157, 0x10000, 0xFC00},  {0x4C57, 0x10000, 64512},
        {0x5157, 0x20000, 0x1FC00}, {0x4C57, 0x20000, 130048},
        {0x4E44, 0x10000, 0x10000}, {0x5159, 0x20000, 0x20000},
        {0x5157, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(usable_size(c.chip, c.part), c.usable) << std::hex << c.chip << " " << c.part;
        EXPECT_EQ(is_hdcp_chip(c.chip), c.chip == 0x5157 || c.chip == 0x4C57);
    }
}

// Garbage with signatures planted near the ends of exactly-sized buffers:
// every reader stays inside (the sanitizer build catches any stray read)
// and whatever it reports lies inside the buffer too.
TEST(Hostile, RandomImagesKeepEveryReaderInBounds) {
    // A fixed seed gives the same images on every run, so a failure can be repeated from the size
    // and round in the trace.
    std::mt19937 rng(12345);
    const char* sigs[] = {"$HX", "PCIR", "113-", "HX-", "ZT-", "$HX0", "4x16", "lcemu1pn.hv4"};
    // Many sizes sit at a reader's limit: 0x19 holds half of the pointer at 0x18, 0x4A just holds
    // the one at 0x48, 131 just holds "$HX" at 128, and 258 ends with the sign-on text's last
    // possible byte.
    const size_t sizes[] = {0, 1, 2, 3, 0x19, 0x4A, 131, 258, 512, 1027, 0x10000, 0x10000 + 17};
    for (size_t size : sizes) {
        for (int round = 0; round < 20; ++round) {
            SCOPED_TRACE(testing::Message() << size << "/" << round);
            std::vector<uint8_t> v(size);
            // Extra zeros, so that texts end and empty fields turn up often enough.
            for (auto& b : v) b = static_cast<uint8_t>(rng() % 3 == 0 ? 0 : rng());
            if (size >= 3) {
                v[0] = 0x55;
                v[1] = 0xAA;
            }
            for (int k = 0; k < 6 && size > 0; ++k) {
                const std::string s = sigs[rng() % 8];
                // The remainder is below `size`, so the subtraction cannot wrap. Signatures placed
                // here are often cut off by the buffer's end.
                size_t at = size - 1 - rng() % std::min<size_t>(size, 300);  // near the end
                if (rng() % 2) at = rng() % size;
                for (size_t i = 0; i < s.size() && at + i < size; ++i) v[at + i] = static_cast<uint8_t>(s[i]);
                // Pointers at 0x18 and 0x48 aimed at the last bytes.
                if (size >= 0x4A) {
                    // One of the last eight bytes, limited to what a 16-bit pointer can reach in
                    // the largest buffer.
                    uint16_t near_end = static_cast<uint16_t>(std::min<size_t>(size - 1 - rng() % 8, 0xFFFF));
                    put16(v, rng() % 2 ? 0x18 : 0x48, near_end);
                }
            }
            Bytes b(v);
            PciIds p = pci_ids_by_pointer(b), q = pci_ids_by_search(b);
            if (p.found) {
                // The device ID ends 8 bytes after "PCIR" starts, so the whole item must be held.
                EXPECT_LE(p.offset + 8u, size);
            }
            if (q.found) {
                EXPECT_LE(q.offset + 8u, size);
            }
            char pn[PARTNUM_BUF];
            // The array is not initialised and may be read only after a result of 0, since a
            // failed search leaves it untouched.
            if (PartNumSearch(b, pn, nullptr) == 0) {
                EXPECT_EQ(std::strncmp(pn, "113-", 4), 0);
                EXPECT_LE(std::strlen(pn), PARTNUM_LEN);
            }
            BoardRecord r = read_board_record(b);
            if (r.found) {
                EXPECT_LE(r.offset + record_size(r.version), size);
            }
            // Checked even when no record was found: the model must be a terminated string in
            // every case.
            EXPECT_LE(std::strlen(r.model), 16u);
            SignOn s = read_sign_on(b);
            EXPECT_EQ(std::strlen(s.text), s.length);
            EXPECT_LE(s.length, SIGNON_MAX);
            if (s.length) {
                EXPECT_LE(s.offset + s.length, size);
            }
            LegacyBoard l = legacy_board(b);
            // The legacy table gets its device from the same search, so the two must agree.
            EXPECT_EQ(l.has_device, q.found);
            uint16_t sum;
            // A declared length of 0 passes as whole, which matches rom_checksum returning true
            // for it.
            bool whole = size >= 3 && image_length(b) <= size;
            EXPECT_EQ(rom_checksum(b, &sum), whole);
            // A missing signature or a zero length is reported before missing bytes, so only past
            // those checks does the result depend on `whole`.
            if (has_rom_signature(b) && image_length(b) != 0) {
                EXPECT_EQ(check_image(b) == IMAGE_SHORT, !whole);
            }
            ImageChoice c = choose_image(b, static_cast<uint8_t>(rng()), false);
            if (c.kind == FILE_CONTAINER && c.tried) {
                // The slot number is valid only when an image was tried, and the reported offset
                // is the header's value, unchanged even if it leads past the file.
                EXPECT_EQ(c.lPtr, read_file_header(b).MemTypeOffset[c.slot]);
            }
        }
    }
}
