// bios-inspect run as a user would, on images made with mkbios: what it
// reports for each item of the layout, its exit statuses, and its one
// line for input it cannot inspect.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_sim.h"

namespace {

// Builds ROM images with mkbios, or by hand where a broken file is wanted, runs bios-inspect on
// them and checks its report, either against fixed text or against what the simulated flash
// program prints for a card and the same image. A Dir gives a test its own scratch directory and
// keeps the last report in out and err; the next inspect replaces both, so a report must be
// checked before it. The text helpers cut one field out of either program's output and undo the
// inspector's quoting, so that the two can be compared.
struct Dir : ScratchDir {
    // Errors go to mk.err, apart from the inspector's err.txt, and tests print them when a build
    // fails.
    int mkbios(const std::string& args) const { return sh("'" + bin_dir() + "/mkbios' " + args + " 2>mk.err"); }
    // bios-inspect with `args`; its output in out, its errors in err.
    int inspect(const std::string& args) {
        int st = sh("'" + bin_dir() + "/bios-inspect' " + args + " >out.txt 2>err.txt");
        out = read_file_bytes(path + "/out.txt");
        err = read_file_bytes(path + "/err.txt");
        return st;
    }
    std::string out, err;
};

// The CRC-32 (reflected, 0xEDB88320, complemented), bit by bit.
uint32_t crc32_bitwise(const std::string& bytes, size_t n) {
    // n must not exceed bytes.size(). With n = 0 the result is 0; for the nine characters
    // 123456789 it is 0xCBF43926.
    uint32_t r = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        // The cast keeps a byte of 0x80 or more from being sign-extended, which would flip the
        // upper 24 bits of r too.
        r ^= static_cast<uint8_t>(bytes[i]);
        for (int k = 0; k < 8; ++k) r = (r >> 1) ^ ((r & 1) ? 0xEDB88320u : 0);
    }
    return ~r;
}

// The text after `key` up to the line end ("" when absent).
std::string after(const std::string& text, const std::string& key) {
    // The first match counts, wherever in a line it stands, so a key must not occur earlier in the
    // text.
    size_t at = text.find(key);
    if (at == std::string::npos) return "";
    at += key.size();
    // Without a line end, npos - at is still larger than what is left, so the cut runs to the end
    // of the text.
    return text.substr(at, text.find('\n', at) - at);
}

// The inspector's quoted text back to its bytes.
std::string unquote(const std::string& q) {
    std::string out;
    // Starts after the opening quote and stops before the closing one. Testing i + 1 < size()
    // rather than i < size() - 1 keeps an empty q, which after() gives for an absent line, from
    // wrapping around; the result is then empty.
    for (size_t i = 1; i + 1 < q.size(); ++i) {
        if (q[i] != '\\') {
            out += q[i];
            continue;
        }
        char c = q[++i];
        if (c == 'n') out += '\n';
        else if (c == 'r') out += '\r';
        else if (c == 't') out += '\t';
        else if (c == 'x') {
            // Two hex digits belong to the escape and no more, so \x012 becomes the byte 0x01 and
            // the character 2.
            out += static_cast<char>(std::stoi(q.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else out += c;
    }
    return out;
}

std::string file_of(const Dir& d, const char* name) { return read_file_bytes(d.path + "/" + name); }

}  // namespace

TEST(Inspect, DefaultImageWholeReport) {
    Dir d;
    ASSERT_EQ(d.mkbios("-o bios.rom"), 0);
    EXPECT_EQ(d.inspect("bios.rom"), 0) << d.err;
    EXPECT_EQ(d.err, "");
    // The whole report is compared, so a line added, dropped or moved shows up. Length byte 0x80
    // is 128, and 128 x 512 = 65536. The version number 420118 equals 42 x 10000 + 118, with 42
    // the end of 70342 and 118 the last group of the part number.
    EXPECT_EQ(d.out,
              "bios.rom: a single BIOS image, 65536 bytes\n"
              "Expansion ROM header: 55 AA, length byte 0x80 = 65536 bytes; 65536 bytes from the image start to "
              "the end of the file\n"
              "Image checksum: 8-bit sum 0x00, valid\n"
              "ROM checksum (fill unused with ffh): 1400\n"
              "PCI IDs by pointer: structure at 0x0110 (\"PCIR\"), vendor 0x1002, device 0x4E44\n"
              "PCI IDs by search: \"PCIR\" at 0x0110, vendor 0x1002, device 0x4E44\n"
              "Part number: 113-70342-118, version number 420118\n"
              "Board record: at 0x0180, version 22\n"
              "  Model name: \"R9700PRO-128MB\"\n"
              "  BIOS version: \"F1a\"\n"
              "  Card number: 0\n"
              "Sign-on message: at 0x0082, \"HX-R9700PRO 128MB DDR VGA BIOS\\n\"\n"
              "Legacy markers: none\n");
}

// Each case: mkbios arguments, the status bios-inspect gives, and lines
// its report must hold.
struct ImageCase {
    // Becomes the test's name, so it must be unique in the table and made of letters, digits or
    // underscores.
    const char* name;
    const char* mkbios;
    // 0 for a valid image, 1 for one that can be read but is not valid; input that cannot be
    // inspected gives 2 and has its own suite below.
    int status;
    std::vector<const char*> lines;
    // Text that must not occur anywhere in the report, not even as part of a line.
    std::vector<const char*> absent = {};
};

class InspectImage : public testing::TestWithParam<ImageCase> {};

TEST_P(InspectImage, Reports) {
    const ImageCase& c = GetParam();
    Dir d;
    ASSERT_EQ(d.mkbios(std::string(c.mkbios) + " -o x.rom"), 0) << read_file_bytes(d.path + "/mk.err");
    EXPECT_EQ(d.inspect("x.rom"), c.status) << d.out << d.err;
    EXPECT_EQ(d.err, "");
    // The added newline ties the text to the end of a line, so "version 1" does not match "version
    // 17". The start is not tied, and text before it goes unnoticed.
    for (const char* l : c.lines) EXPECT_NE(d.out.find(std::string(l) + "\n"), std::string::npos) << l << "\n" << d.out;
    for (const char* l : c.absent) EXPECT_EQ(d.out.find(l), std::string::npos) << l << "\n" << d.out;
}

// Several expected values follow from the arguments. A version 17 record shows 8 of the 14 model
// characters, version 21 shows them all. Three leading blanks move the sign-on from 0x0082 to
// 0x0085. The HDCP limits are the part size less 1024: 65536 - 1024 = 64512 and 131072 - 1024 =
// 130048. A zero length byte gives the sum 0x00 over no bytes and is still invalid.
INSTANTIATE_TEST_SUITE_P(
    Layout, InspectImage,
    testing::Values(
        ImageCase{"Record17", "--board-version 17 --model KQ9600XT-256MB --letter G --number 12 --card 7", 0,
                  {"Board record: at 0x0180, version 17", "  Model name: \"KQ9600XT\"", "  BIOS version: \"G12\"",
                   "  Card number: 7"}},
        ImageCase{"Record21", "--board-version 21 --model KQ9600XT-256MB --letter G --number 12", 0,
                  {"  Model name: \"KQ9600XT-256MB\"", "  BIOS version: \"G12\""}},
        ImageCase{"Record22Suffix", "--board-version 22 --letter F --number 12 --suffix a", 0,
                  {"  BIOS version: \"F12a\""}},
        ImageCase{"RecordAtLastOffsetTruncated", "--board-offset 0xFFF0 --board-version 17 --put '0xFFF3=\\x16'", 0,
                  {"Board record: \"$HX\" at 0xFFF0, but its fields run past the end: taken as none"}},
        ImageCase{"Legacy4x16Card1", "--no-board --device 0x5159 --marker 4x16 --put 0x56=9", 0,
                  {"Board record: none (a legacy image)",
                   "  Legacy board table: device 0x5159, model KQ16RW, BIOS version 1.0, card number 1",
                   "Legacy markers: 4x16 at 0x0240"}},
        ImageCase{"Legacy8x16Version11", "--no-board --device 0x5159 --marker 8x16 --marker '$KQ48RW'", 0,
                  {"  Legacy board table: device 0x5159, model KQ48RW, BIOS version 1.1, card number 0",
                   "Legacy markers: 8x16 at 0x0240, $KQ48RW at 0x0245"}},
        ImageCase{"Legacy5159NoMarker", "--no-board --device 0x5159", 0,
                  {"  Legacy board table: device 0x5159, model (no line), BIOS version (no line), card number none (0xFF)"}},
        ImageCase{"LegacyBuildName", "--no-board --device 0x514C --marker lcemu1pn.hv5", 0,
                  {"  Legacy board table: device 0x514C, model KZ48XN, BIOS version F2, card number 1"}},
        ImageCase{"LegacyUnknownNoPcir", "--no-board --no-pcir", 0,
                  {"PCI IDs by pointer: none (the pointer at 0x18 is 0)",
                   "PCI IDs by search: none (no \"PCIR\" in offsets 0 to 1023)",
                   "  Legacy board table: no device ID, model UNKNOWN, BIOS version UNKNOWN, card number none (0xFF)"}},
        ImageCase{"PointerWithoutSignature", "--put 0x110=XXXX", 0,
                  {"PCI IDs by pointer: structure at 0x0110 (no \"PCIR\" there), vendor 0x1002, device 0x4E44",
                   "PCI IDs by search: none (no \"PCIR\" in offsets 0 to 1023)"}},
        ImageCase{"PartNumberVersion", "--part 'P/N 113-70399-001'", 0, {"Part number: 113-70399-001, version number 990001"}},
        ImageCase{"NoPartNumber", "--no-part", 0, {"Part number: none"}},
        ImageCase{"PartTextWithout113", "--part 'P/N 114-70342-118'", 0, {"Part number: none"}},
        ImageCase{"SignOnAfterSpace", "--signon '   KQ9600 BIOS\\r\\n'", 0,
                  {"Sign-on message: at 0x0085, \"KQ9600 BIOS\\r\\n\""}},
        ImageCase{"SignOnFromPrefix", "--signon '9600 BIOS' --put '0x1F0=ZT-9600XT\\x00'", 0,
                  {"Sign-on message: at 0x01F0 (an \"HX-\"/\"ZT-\" text), \"ZT-9600XT\""}},
        ImageCase{"SignOnControlBytes", "--signon 'A\\x01\\x22B'", 0, {"Sign-on message: at 0x0082, \"A\\x01\\\"B\""}},
        ImageCase{"HdcpFits", "--device 0x5157 --size 63k", 0,
                  {"HDCP board (device 0x5157): the top 1024 bytes of the part are never written; the image's 64512 "
                   "bytes fit"}},
        ImageCase{"HdcpTooLargeFor64k", "--device 0x4C57", 0,
                  {"HDCP board (device 0x4C57): the top 1024 bytes of the part are never written; the image's 65536 "
                   "bytes are too many for parallel flash and a 64 KB serial part (64512), not for a 128 KB serial "
                   "part (130048)"}},
        ImageCase{"HdcpTooLargeFor128k", "--device 0x5157 --size 130560", 0,
                  {"HDCP board (device 0x5157): the top 1024 bytes of the part are never written; the image's 130560 "
                   "bytes are too many for any part (at most 130048)"}},
        ImageCase{"NoHdcpLineElsewhere", "", 0, {}, {"HDCP"}},
        ImageCase{"BadChecksum", "--bad-checksum", 1, {"Image checksum: 8-bit sum 0x01, invalid: the sum must be 0x00"}},
        ImageCase{"ZeroLength", "--length-byte 0", 1,
                  {"Expansion ROM header: 55 AA, length byte 0x00 = 0 bytes; 65536 bytes from the image start to the "
                   "end of the file",
                   "Image checksum: 8-bit sum 0x00, invalid: the length byte is 0",
                   "ROM checksum (fill unused with ffh): 0000", "Part number: none"}},
        ImageCase{"LengthPastFile", "--size 32k --length-byte 0x80", 1,
                  {"Image checksum: 8-bit sum 0x00, invalid: the image runs past the end of the file"}}),
    [](const testing::TestParamInfo<ImageCase>& i) { return std::string(i.param.name); });

TEST(Inspect, ShortImageRomChecksumCountsMissingBytesAsErased) {
    Dir d;
    ASSERT_EQ(d.mkbios("--size 32k --length-byte 0x80 -o x.rom"), 0);
    EXPECT_EQ(d.inspect("x.rom"), 1);
    std::string img = file_of(d, "x.rom");
    uint32_t sum = 0;
    for (unsigned char c : img) sum += c;
    // The file holds 32 KB of the 64 KB it declares. The 32768 missing bytes add 0xFF each,
    // 0x7F8000 in all, which leaves 0x8000 in the 16 bits that are printed.
    sum += 0xFF * (65536 - static_cast<uint32_t>(img.size()));
    char want[80];
    std::snprintf(want, sizeof want, "%04X (bytes past the end of the file counted as ffh)", sum & 0xFFFF);
    EXPECT_EQ(after(d.out, "ROM checksum (fill unused with ffh): "), want);
}

// What the inspector says of a board's ROM is what -v and -c print on a
// card whose flash holds it.
// A case named by its mkbios options: "--no-board --size 32k" is
// "NoBoardSize32k", no options "Defaults".
std::string options_name(const testing::TestParamInfo<const char*>& i)
{
    // Other characters are dropped and the next letter or digit is written in upper case, since
    // test names may not hold dashes or blanks. Option strings that differ in punctuation alone
    // would get the same name, which a suite does not accept.
    std::string name;
    bool up = true;
    for (const char* p = i.param; *p; ++p) {
        const char c = *p;
        // The character functions need the value of an unsigned char; a negative char would be
        // undefined behaviour.
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            up = true;
            continue;
        }
        name += up ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        up = false;
    }
    return name.empty() ? "Defaults" : name;
}

class InspectAgreesWithAti : public testing::TestWithParam<const char*> {};

TEST_P(InspectAgreesWithAti, IdentityAndChecksum) {
    Dir d;
    ASSERT_EQ(d.mkbios(std::string(GetParam()) + " -o x.rom"), 0) << file_of(d, "mk.err");
    ASSERT_EQ(d.inspect("x.rom"), 0) << d.err;
    SimRun r;
    r.with_kilnmark = true;
    std::string flash = file_of(d, "x.rom");
    // A 32 KB image so gets erased bytes above it; one longer than the part would be cut, so the
    // cases must stay within 64 KB.
    flash.resize(65536, '\xFF');  // the built-in card's part holds 64 KB
    r.files["quorvel-card.rom"] = flash;
    r.args = {"-v"};
    SimResult v = run_sim(r);
    r.args = {"-c"};
    SimResult c = run_sim(r);
    ASSERT_EQ(v.status, 0) << v.out;
    ASSERT_EQ(c.status, 0) << c.out;

    EXPECT_EQ(after(c.out, "ROM Check Sum (fill unused with ffh) = "), after(d.out, "ROM checksum (fill unused with ffh): "));
    std::string model = unquote(after(d.out, "  Model name: "));
    std::string version = unquote(after(d.out, "  BIOS version: "));
    if (model.empty()) {  // a legacy image: the table's answer
        std::string t = after(d.out, "Legacy board table: ");
        // The table line separates its fields with commas, so a value ends at the first one:
        // "model KZ48XN, BIOS version F2" gives KZ48XN.
        model = after(t, "model ").substr(0, after(t, "model ").find(','));
        version = after(t, "BIOS version ").substr(0, after(t, "BIOS version ").find(','));
    }
    EXPECT_EQ(after(v.out, "VGA card Model name: "), model) << v.out;
    EXPECT_EQ(after(v.out, "BIOS version: "), version) << v.out;
    // The inner call yields the offset and the quoted text, the outer one drops what stands before
    // the first comma and blank. The note about an "HX-" or "ZT-" text holds no comma, so it is
    // dropped too.
    std::string signon = unquote(after(after(d.out, "Sign-on message: "), ", "));
    // Searched for as a whole, since a sign-on may hold line ends, at which after() would stop.
    EXPECT_NE(v.out.find("\nSign On Message: " + signon), std::string::npos) << v.out;
}

// The boards are a default record, a version 17 record, a sign-on taken from an HX- text, and two
// legacy images, one with a marker and one of 32 KB without. Images added here must be valid, as
// the test asserts status 0.
INSTANTIATE_TEST_SUITE_P(Boards, InspectAgreesWithAti,
                         testing::Values("", "--board-version 17 --model KQ9600XT --letter G --number 12",
                                         "--signon '9600 BIOS\\r\\n' --put '0x1F0=HX-9600XT\\r\\n\\x00'",
                                         "--no-board --device 0x514C --marker lcemu1pn.hv8",
                                         "--no-board --device 0x5046 --size 32k"),
                         options_name);

// NVIDIA images: size rule, control block version and CRC-32.
struct NvCase {
    const char* name;
    const char* mkbios;
    // This and version_line are compared with all the text after their label. An empty string
    // stands for a report without that line, as after() gives "" for both.
    const char* size_line;
    const char* version_line;
    uint32_t crc_bytes;    // bytes the CRC-32 covers; 0: crc_text instead
    const char* crc_text = "";  // the CRC line without a CRC ("": no line)
    int length_byte = -1;       // patched into the built image (-1: as built)
};

class InspectNvidia : public testing::TestWithParam<NvCase> {};

TEST_P(InspectNvidia, Reports) {
    const NvCase& c = GetParam();
    Dir d;
    ASSERT_EQ(d.mkbios(std::string("--nvidia ") + c.mkbios + " -o n.rom"), 0) << file_of(d, "mk.err");
    // Changes the declared length after the build and leaves the rest as mkbios wrote it, so that
    // length and contents can disagree.
    if (c.length_byte >= 0) {
        std::string img = file_of(d, "n.rom");
        img[2] = static_cast<char>(c.length_byte);
        ASSERT_TRUE(write_file_bytes(d.path + "/n.rom", img));
    }
    // The status is left unchecked, because a patched length byte can make the image checksum
    // invalid while the lines below are still reported.
    d.inspect("n.rom");
    EXPECT_EQ(after(d.out, "NVIDIA ROM size: "), c.size_line) << d.out;
    EXPECT_EQ(after(d.out, "NVIDIA BIOS version: "), c.version_line) << d.out;
    // Read again, so that the CRC covers the patched byte. crc_bytes must not exceed the size of
    // this file.
    std::string img = file_of(d, "n.rom");
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08X", c.crc_bytes ? crc32_bitwise(img, c.crc_bytes) : 0);
    EXPECT_EQ(after(d.out, "CRC-32 of the ROM size: "), c.crc_bytes ? crc : c.crc_text) << d.out;
}

// A display configuration block counts when it lies above the length. 0xC000 = 49152 equals the
// length and is left out; with length byte 0x50, 80 x 512 = 40960 = 0xA000, the block at 0xA100
// counts, and the ROM size 41472 = 0xA200 is where its 2 x 128 bytes end. The block at 0xC100 lies
// outside the 48 KB file, so no version or CRC line is expected. With both BMP and BIT present,
// the BMP block gives the version, four of the five numbers.
INSTANTIATE_TEST_SUITE_P(
    Images, InspectNvidia,
    testing::Values(
        NvCase{"Bmp", "--nv-bios 5.17.45.00", "length byte x 512 = 65536; ROM size 65536 bytes",
               "BMP block at 0x0500, version 1: 5.17.45.00", 65536},
        NvCase{"Bmp0", "--bmp 0", "length byte x 512 = 65536; ROM size 65536 bytes",
               "BMP block at 0x0500, version 0: unavailable", 65536},
        NvCase{"BitOnly", "--no-bmp --bit --nv-bios 5.17.46.00.02", "length byte x 512 = 65536; ROM size 65536 bytes",
               "BIT header at 0x0600, version bytes at 0x0640: 5.17.46.00.02", 65536},
        NvCase{"BmpWinsOverBit", "--bit --nv-bios 4.34.20.10.01", "length byte x 512 = 65536; ROM size 65536 bytes",
               "BMP block at 0x0500, version 1: 4.34.20.10", 65536},
        NvCase{"NoControlBlock", "--no-bmp --size 32k", "length byte x 512 = 32768; ROM size 32768 bytes",
               "none (no control block signature)", 32768},
        NvCase{"CfgBlockAtSizeNotCounted", "--size 48k --dsp-cfg 0xC000:2",
               "length byte x 512 = 49152; display configuration block at 0xC000, not above the length: not counted; "
               "ROM size 49152 bytes",
               "BMP block at 0x0500, version 1: 5.17.45.00", 49152},
        NvCase{"CfgBlockAboveSizeCounted", "--size 48k --dsp-cfg 0xA100:2",
               "length byte x 512 = 40960; display configuration block at 0xA100, 2 blocks of 128; ROM size 41472 bytes",
               "BMP block at 0x0500, version 1: 5.17.45.00", 41472, "", 0x50},
        NvCase{"CfgBlockPastFile", "--size 48k --dsp-cfg 0xC100:2",
               "length byte x 512 = 49152; display configuration block at 0xC100; the rest of the rule lies past the "
               "end of the file",
               "", 0},
        NvCase{"RomSizePastFile", "--size 48k", "length byte x 512 = 65536; ROM size 65536 bytes",
               "BMP block at 0x0500, version 1: 5.17.45.00", 0, "none: the file holds 49152 of the 65536 bytes", 0x80},
        NvCase{"ZeroLength", "", "none: the length byte is 0 (\"Error: found zero ROM size.\")", "", 0, "", 0}),
    [](const testing::TestParamInfo<NvCase>& i) { return std::string(i.param.name); });

// The version and CRC-32 the NVIDIA road prints after programming an
// image are the ones the inspector shows for it.
TEST(Inspect, AgreesWithNvidiaProgramming) {
    for (const char* img : {"nv-update-bmp.rom", "nv-update-bit.rom"}) {
        Dir d;
        std::string src = source_dir() + "/examples/machines/";
        ASSERT_TRUE(write_file_bytes(d.path + "/up.rom", read_file_bytes(src + img)));
        ASSERT_EQ(d.inspect("up.rom"), 0) << img << d.err;
        SimRun r;
        r.machine_toml = read_file_bytes(src + "nv-byte.toml");
        r.files["nv-byte-card.rom"] = read_file_bytes(src + "nv-byte-card.rom");
        r.files["up.rom"] = read_file_bytes(src + img);
        r.args = {"-p", "up.rom"};
        SimResult p = run_sim(r);
        // Asserted first, since the version and CRC lines can be compared with up.rom only once
        // programming it has succeeded.
        ASSERT_NE(p.out.find("no miscompares"), std::string::npos) << p.out;
        std::string shown = after(p.out, "EEPROM BIOS version is : ");
        std::string version = after(d.out, "NVIDIA BIOS version: ");
        EXPECT_EQ(version.substr(version.rfind(": ") + 2), shown.substr(shown.find_first_not_of(' '))) << img;
        // The program ends its CRC with an h, the inspector does not.
        EXPECT_EQ(after(p.out, "EEPROM BIOS ~CRC32  is : "), after(d.out, "CRC-32 of the ROM size: ") + "h") << img;
    }
}

TEST(Inspect, ContainerSlotsWithCardNumbers) {
    Dir d;
    ASSERT_EQ(d.mkbios("--card 2 -o two.rom"), 0);
    // This image has no board record, so its card number in the slot list must come from the
    // legacy table.
    ASSERT_EQ(d.mkbios("--size 48k --no-board --device 0x5159 --marker 4x16 -o kq.rom"), 0);
    ASSERT_EQ(d.mkbios("--container two.rom - - kq.rom -o all.rom"), 0);
    EXPECT_EQ(d.inspect("all.rom"), 0) << d.err;
    // Compares the slot list, up to the first blank line. Slot 0 starts at 0x30 = 48, slot 3 at 48
    // + 65536 = 0x10030, and 48 + 65536 + 49152 = 114736 is the file size. Two slots may give the
    // same card number, and both are listed.
    EXPECT_EQ(d.out.substr(0, d.out.find("\n\n") + 1),
              "all.rom: a BIOS file container (\"$HX0\"), 114736 bytes\n"
              "Slot 0: offset 0x00000030, card number 2\n"
              "Slot 1: empty\n"
              "Slot 2: empty\n"
              "Slot 3: offset 0x00010030, card number 2\n"
              "Slot 4: empty\n"
              "Slot 5: empty\n"
              "Slot 6: empty\n"
              "Slot 7: empty\n");
    // Each slot's image follows, its lines indented.
    EXPECT_NE(d.out.find("\nSlot 0 image:\n  Expansion ROM header: 55 AA, length byte 0x80"), std::string::npos);
    EXPECT_NE(d.out.find("\nSlot 3 image:\n  Expansion ROM header: 55 AA, length byte 0x60"), std::string::npos);
    // Four blanks: two are the table line's own indent and two come from standing inside a slot.
    EXPECT_NE(d.out.find("    Legacy board table: device 0x5159, model KQ16RW, BIOS version 1.0, card number 2\n"),
              std::string::npos);
}

TEST(Inspect, ContainerWithoutImageOrWithSlotPastEnd) {
    Dir d;
    // The header alone, every slot 0 (mkbios makes no such container).
    ASSERT_TRUE(write_file_bytes(d.path + "/empty.rom", "$HX0" + std::string(32, '\0')));
    // Status 1, not 2: the header can be read, but there is no image to inspect.
    EXPECT_EQ(d.inspect("empty.rom"), 1);
    EXPECT_NE(d.out.find("No image: every slot is empty or lies past the end of the file\n"), std::string::npos);

    std::string hdr = "$HX0";
    // Offset 0x1000, low byte first, past the 36 bytes of this file. The length 4 must be given,
    // because the text starts with a zero byte and would otherwise be taken as empty.
    hdr += std::string("\x00\x10\x00\x00", 4) + std::string(28, '\0');
    ASSERT_TRUE(write_file_bytes(d.path + "/past.rom", hdr));
    EXPECT_EQ(d.inspect("past.rom"), 1);
    EXPECT_NE(d.out.find("Slot 0: offset 0x00001000, past the end of the file\n"), std::string::npos) << d.out;
}

// Input that cannot be inspected: one line on stderr, nothing on stdout,
// status 2; a later good file is still inspected.
struct BadInput {
    const char* name;
    const char* setup;  // shell command making the input "in"
    const char* why;
};

class InspectUnreadable : public testing::TestWithParam<BadInput> {};

TEST_P(InspectUnreadable, OneLineAndStatus2) {
    const BadInput& c = GetParam();
    Dir d;
    // An empty setup leaves "in" missing, which is the first case.
    if (*c.setup) {
        ASSERT_EQ(d.sh(c.setup), 0);
    }
    EXPECT_EQ(d.inspect("in"), 2);
    EXPECT_EQ(d.out, "");
    EXPECT_EQ(d.err, std::string("bios-inspect: in: ") + c.why + "\n");

    ASSERT_EQ(d.mkbios("-o good.rom"), 0);
    // The bad file comes first, so this shows that it does not stop the run and that a good file
    // after it does not lower the status.
    EXPECT_EQ(d.inspect("in good.rom"), 2);
    EXPECT_EQ(d.out.rfind("good.rom: a single BIOS image", 0), 0u) << d.out;
}

// Octal 125 is 0x55, the first signature byte with the second missing. The device is reached
// through a link, so the kind of the target decides. truncate sets the 17 MB size without writing
// that much data.
INSTANTIATE_TEST_SUITE_P(
    Inputs, InspectUnreadable,
    testing::Values(BadInput{"Missing", "", "No such file or directory"},
                    BadInput{"Empty", ": > in", "empty file"},
                    BadInput{"Folder", "mkdir in", "not a regular file"},
                    BadInput{"Device", "ln -s /dev/zero in", "not a regular file"},
                    BadInput{"Text", "echo 'hello' > in",
                             "not a BIOS file: it starts neither with 55 AA nor with \"$HX0\""},
                    BadInput{"OneByte", "printf '\\125' > in",
                             "not a BIOS file: it starts neither with 55 AA nor with \"$HX0\""},
                    BadInput{"Huge", "truncate -s 17M in", "too large for a BIOS file (more than 16 MB)"}),
    [](const testing::TestParamInfo<BadInput>& i) { return std::string(i.param.name); });

TEST(Inspect, CommandLine) {
    Dir d;
    EXPECT_EQ(d.inspect(""), 2);
    EXPECT_EQ(d.err, "bios-inspect: no file given\nTry 'bios-inspect --help'.\n");
    EXPECT_EQ(d.inspect("--bogus x.rom"), 2);
    EXPECT_EQ(d.err, "bios-inspect: unknown option '--bogus'\nTry 'bios-inspect --help'.\n");
    EXPECT_EQ(d.inspect("--help"), 0);
    EXPECT_EQ(d.out.rfind("Usage: bios-inspect [--nvidia] FILE...\n", 0), 0u);

    // --nvidia shows the NVIDIA fields of an image with another vendor ID;
    // "--" lets a file name start with "-".
    ASSERT_EQ(d.mkbios("-o ./-a.rom"), 0);
    EXPECT_EQ(d.inspect("-- -a.rom"), 0) << d.err;
    // The default vendor ID is 0x1002, so the NVIDIA lines stay away until --nvidia asks for them.
    EXPECT_EQ(d.out.find("NVIDIA ROM size"), std::string::npos);
    EXPECT_EQ(d.inspect("--nvidia -- -a.rom"), 0);
    EXPECT_NE(d.out.find("\nNVIDIA ROM size: length byte x 512 = 65536; ROM size 65536 bytes\n"), std::string::npos);
    EXPECT_NE(d.out.find("\nNVIDIA BIOS version: none (no control block signature)\n"), std::string::npos);
}

// What the HDCP line says of an image is what -p does with it on an HDCP
// board with parallel flash.
TEST(Inspect, HdcpLineAgreesWithTheProgram) {
    for (const char* size : {"63k", "64k"}) {
        Dir d;
        // Number 9 makes the new image differ from the card's, which has the default number 1.
        ASSERT_EQ(d.mkbios(std::string("--device 0x5157 --size ") + size + " --number 9 -o new.rom"), 0);
        ASSERT_EQ(d.mkbios("--device 0x5157 --size 63k -o old.rom"), 0);
        d.inspect("new.rom");
        // The verdict comes from the inspector's own line, so the two programs are checked against
        // one another. 63k is 64512 bytes, all that a 64 KB part leaves below its top 1024; 64k is
        // 1024 too many.
        const bool fits = d.out.find("bytes fit\n") != std::string::npos;
        SimRun r;
        r.machine_toml = read_file_bytes(source_dir() + "/examples/machines/ati-hdcp.toml");
        r.with_kilnmark = true;
        std::string old = file_of(d, "old.rom");
        old.resize(65536, '\xFF');
        r.files["ati-hdcp.rom"] = old;
        r.files["new.rom"] = file_of(d, "new.rom");
        r.args = {"-p", "new.rom"};
        SimResult p = run_sim(r);
        // Both checks compare truth values: the refusal must be absent, and the status 0, exactly
        // when the inspector said the image fits.
        EXPECT_EQ(p.out.find("File too large, can't write to HDCP area!") == std::string::npos, fits) << size << p.out;
        EXPECT_EQ(p.status == 0, fits) << size << p.out;
    }
}

// Hostile files: pointers, offsets and walks that lead past the end. The
// inspector reports and never crashes (the sanitizer build runs this too).
TEST(Inspect, HostileFilesNeverCrash) {
    Dir d;
    std::vector<std::string> files;
    // Writes v low byte first; at and at + 1 must both lie inside b.
    auto le16 = [](std::string& b, size_t at, unsigned v) {
        b[at] = static_cast<char>(v & 0xFF);
        b[at + 1] = static_cast<char>(v >> 8);
    };
    std::string base(0x400, '\0');
    base[0] = '\x55';
    base[1] = '\xAA';
    base[2] = '\x80';  // declares 64 KB, holds 1 KB
    std::string a = base;
    le16(a, 0x18, 0xFFFF);  // PCI pointer past the end
    le16(a, 0x48, 0x3FF);   // ATI header at the last byte
    a[0x34] = '\x80';
    le16(a, 0x36, 0xFFFF);  // display block far away
    files.push_back(a);
    std::string b = base;
    // Copied with a count, because the data holds zero bytes. The literal is split after \xB8, as
    // the hex escape would otherwise take the B of BIT as another digit.
    std::memcpy(&b[0x3F0], "\xFF\xB8" "BIT\0\x42\x00\x00\x00", 10);  // BIT entry whose pointer field runs off
    std::memcpy(&b[0x3FC], "PCIR", 4);                             // "PCIR" whose IDs run off
    std::memcpy(&b[0x3FD], "$HX", 3);
    files.push_back(b);
    std::string c = base;
    // 0x3FA + 6 = 0x400, so these six bytes end exactly with the file.
    std::memcpy(&c[0x3FA], "\xFF\x7F" "NV\0\x01", 6);  // BMP block without its version bytes
    files.push_back(c);
    std::string e = "$HX0" + std::string(32, '\0');
    le16(e, 4, 0x24);  // slot 0 right after the header: three bytes of image
    e += "\x55\xAA\x01";
    // Slot offsets take four bytes each after the four-byte signature, so slot 1 is at 4 + 4 = 8.
    // This sets its lower half and the next two lines its upper half. Adding a length to
    // 0xFFFFFFFF in 32 bits would wrap to a small offset.
    le16(e, 8, 0xFFFF);
    e[10] = '\xFF';
    e[11] = '\xFF';  // slot 1 at 0xFFFFFFFF
    files.push_back(e);
    // A fixed seed gives the same eight files on each run, so a failure can be repeated.
    uint32_t seed = 12345;
    for (int k = 0; k < 8; ++k) {
        std::string r(512u << (k % 4), '\0');
        for (char& ch : r) {
            seed = seed * 1103515245u + 12345u;
            // Takes bits 16 to 23, since the low bits of such a generator repeat after short
            // periods.
            ch = static_cast<char>(seed >> 16);
        }
        // Without the signature the file would be turned away as no BIOS file, and the parsing
        // would not be reached.
        r[0] = '\x55';
        r[1] = '\xAA';
        files.push_back(r);
    }
    for (size_t i = 0; i < files.size(); ++i) {
        std::string name = "h" + std::to_string(i) + ".rom";
        ASSERT_TRUE(write_file_bytes(d.path + "/" + name, files[i]));
        int st = d.inspect("--nvidia " + name);
        // Either verdict will do. A crash would give another status, and so would a refusal of the
        // file as one that cannot be inspected.
        EXPECT_TRUE(st == 0 || st == 1) << name << " status " << st << "\n" << d.err;
        EXPECT_EQ(d.out.rfind(name + ": ", 0), 0u) << d.out;
    }
}

// The NVIDIA sign-on lines are what the NVIDIA road's -v prints for a
// board whose EEPROM holds the image.
class InspectAgreesWithNvidiaIdentity : public testing::TestWithParam<const char*> {};

TEST_P(InspectAgreesWithNvidiaIdentity, SignOnLines) {
    Dir d;
    ASSERT_EQ(d.mkbios(std::string("--nvidia --device 0x0322 ") + GetParam() + " -o n.rom"), 0) << file_of(d, "mk.err");
    d.inspect("--nvidia n.rom");  // an image without "PCIR" has no vendor ID to tell it by
    SimRun r;
    r.machine_toml = read_file_bytes(source_dir() + "/examples/machines/nv-byte.toml");
    std::string flash = file_of(d, "n.rom");
    flash.resize(65536, '\xFF');
    r.files["nv-byte-card.rom"] = flash;
    r.args = {"-v"};
    SimResult v = run_sim(r);
    ASSERT_EQ(v.status, 0) << v.out;
    std::string first = after(d.out, "NVIDIA sign-on message: ");
    // The line gives a note in parentheses before the quoted text, so the text starts 3 characters
    // after the closing parenthesis. A line starting with "none" stands for an empty message.
    first = first.rfind("none", 0) == 0 ? "" : unquote(first.substr(first.find("), ") + 3));
    EXPECT_EQ(after(v.out, "\nSign On Message: "), first) << v.out << d.out;
    // The inspector shows either a source BIOS version or a second sign-on line. The program
    // labels the first but prints the second as an indented line without a label, so there the
    // newline and blanks serve as the key.
    if (d.out.find("NVIDIA source BIOS version: ") != std::string::npos)
        EXPECT_EQ(after(v.out, "Nvidia source BIOS version "), unquote(after(d.out, "NVIDIA source BIOS version: ")));
    else
        EXPECT_EQ(after(v.out, "\n                 "), unquote(after(d.out, "NVIDIA second sign-on line: ")));
}

// The cases cover the default texts, two version texts, a moved sign-on, an empty second line and
// an image without "PCIR". Their options also make the test names, so they must stay distinct.
INSTANTIATE_TEST_SUITE_P(Images, InspectAgreesWithNvidiaIdentity,
                         testing::Values("", "--nv-version 'Version 5.17.45.00.01'",
                                         "--nv-version 'Version 3.40.02.16.00'", "--signon-at 0x220",
                                         "--nv-signon2 ''", "--nv-version 'Version 5.17.45.00.01' --no-pcir"),
                         options_name);
