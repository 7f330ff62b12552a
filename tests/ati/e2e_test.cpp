// End to end through quorvel-sim, as a user runs it: the program, save,
// identity and checksum commands on ATI boards with parallel flash. Each
// case names its cards (chip, part, wiring, faults, ROM content), the files,
// the arguments, and expects the exact output after the title lines, the
// exit status, the flash content afterwards and the files written.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "image/builder.h"
#include "platform/sim/ati/ati_card.h"
#include "platform/sim/flash/catalogue.h"
#include "tests/support/run_sim.h"

namespace {

using Bytes = std::string;

// Each run prints this first. run_case and run_example put it in front of the expected text, so
// the cases hold only what follows.
const char* const TITLE = "\nHalvorn Flash Utility V1.4\n\nThis is ATi VGA card\n";

// Builds the default image after tweak has changed its specification, and returns it as a string,
// the form in which files are handed to the simulator and come back from it. Without a tweak the
// default specification is used as it is.
Bytes bios(const std::function<void(image::ImageSpec&)>& tweak = {})
{
    image::ImageSpec s;
    if (tweak)
        tweak(s);
    const std::vector<uint8_t> v = image::build_image(s);
    return Bytes(v.begin(), v.end());
}

// An image that differs from the default in the three things the program command compares or
// prints: part number, size and device ID. A null pn gives an image without a part number, for
// which the program leaves out the BiosP/N line.
Bytes with_part(const char* pn, uint32_t size = 0x10000, uint16_t device = 0x4E44)
{
    return bios([&](image::ImageSpec& s) {
        s.part_text = pn;
        s.size = size;
        s.device = device;
    });
}

// Cuts as well as fills: a string longer than n loses its end. Callers use it to bring an image to
// the size of its part, where the bytes past the image read as erased flash.
Bytes pad(Bytes b, size_t n, char fill = '\xFF')
{
    b.resize(n, fill);
    return b;
}

// A name the catalogue does not have counts as a 64 KB part, so a Card can still be laid out.
uint32_t part_size(const std::string& part)
{
    const sim::PartInfo* p = sim::find_part(part);
    return p ? p->size : 0x10000;
}

// The defaults describe the plain AGP board with a byte-wise 64 KB part; the tests change single
// fields of it. The text fields are pasted into the machine text as they are, so each has to hold
// whole lines with their newline.
struct Card {
    std::string slot = "01:00";
    std::string device = "0x4E44";
    std::string card_lines;  // more [[card]] keys: link, command, faults
    // write_enable is the condition for writes to reach the part: here bit 0 of register 0x60 must
    // be set. The program sets it from its own table; the refusal case that asks for register 0x64
    // instead gets no answer from the part.
    std::string ati = "rom_type = 8\nwrite_enable = [{ reg = 0x60, mask = 0x1, value = 0x1 }]\n";
    std::string part = "SST39VF512";
    sim::Wiring wiring = sim::Wiring::plain;
    std::string flash_lines;  // protected, faults
    Bytes rom;                // what the ROM window shows at boot (padded to the part)

    // The part's own bytes for a window view, through the board's wiring.
    Bytes to_part(const Bytes& view) const
    {
        // The view must hold at least as many bytes as the part, because it is indexed up to n;
        // run_case pads it first.
        const uint32_t n = part_size(part);
        Bytes p(n, '\xFF');
        // The modulo folds an address that the wiring places above the part back into it. A byte
        // the window shows at off is stored at the wired address, with its data lines crossed the
        // way a write would cross them.
        for (uint32_t off = 0; off < n; ++off)
            p[sim::wire_address(wiring, off) % n] =
                static_cast<char>(sim::wire_write_data(wiring, static_cast<uint8_t>(view[off])));
        return p;
    }
    // The inverse of to_part, used to check a content file after a run. A file whose size is not
    // that of the part gives a view of erased bytes rather than a read past its end, and so fails
    // the comparison with an image.
    Bytes to_view(const Bytes& p) const
    {
        const uint32_t n = part_size(part);
        Bytes v(n, '\xFF');
        for (uint32_t off = 0; off < n && p.size() == n; ++off)
            v[off] = static_cast<char>(
                sim::wire_read_data(wiring, static_cast<uint8_t>(p[sim::wire_address(wiring, off) % n])));
        return v;
    }
    std::string toml(const std::string& content) const
    {
        const char* w = wiring == sim::Wiring::plain ? "plain" : wiring == sim::Wiring::permuted ? "permuted" : "inverted";
        // The order matters in TOML: card_lines belong to [[card]] and must come before the first
        // sub-table, and flash_lines come last because they belong to [card.flash]. Texts of
        // several cards can be joined, since each starts its own [[card]].
        return "[[card]]\nslot = \"" + slot + "\"\nvendor = 0x1002\ndevice = " + device + "\n" + card_lines +
               "[card.ati]\n" + ati + "[card.flash]\npart = \"" + part + "\"\nwiring = \"" + w +
               "\"\ncontent = \"" + content + "\"\n" + flash_lines;
    }
};

// Filled by position in the tables below, so a new field belongs at the end, with a default. A
// case that leaves flash out still checks it: each part must then hold what it held at boot.
struct Case {
    const char* name;
    std::vector<Card> cards;
    std::map<std::string, Bytes> files;
    std::vector<std::string> args;
    std::string out;  // after the title lines
    int status;
    std::vector<Bytes> flash = {};  // window view afterwards per card; "" = as at boot, "?" = not checked
    std::map<std::string, Bytes> written = {};  // files that must exist with this content
    std::vector<std::string> absent = {};   // files that must not exist
    std::string stdin_text = {};
    // Gets the whole shipped table and returns the text to use in its place; when it is empty the
    // shipped table is used unchanged.
    std::function<std::string(std::string)> cfg = {};  // edits of kilnmark.cfg
};

std::string kilnmark()
{
    return read_file_bytes(source_dir() + "/examples/kilnmark.cfg");
}

// Replaces the first match. A text without `from` comes back unchanged, so the patterns in the
// cases have to agree with the shipped table letter for letter.
std::string replace(std::string s, const std::string& from, const std::string& to)
{
    const size_t at = s.find(from);
    if (at != std::string::npos)
        s.replace(at, from.size(), to);
    return s;
}

// Runs one case: lays out the machine and the folder, starts the simulator once, then compares
// output, status, flash and files. A failed ASSERT leaves this function but not the loop that
// calls it, so the remaining cases of a table still run.
void run_case(const Case& c)
{
    SCOPED_TRACE(c.name);
    SimRun r;
    for (size_t i = 0; i < c.cards.size(); ++i) {
        const std::string file = "card" + std::to_string(i) + ".rom";
        r.machine_toml += c.cards[i].toml(file);
        // The case gives the ROM as the window shows it, but the file holds the part's own bytes;
        // with permuted or inverted wiring the two differ. Padding comes first because to_part
        // needs a full view.
        r.files[file] = c.cards[i].to_part(pad(c.cards[i].rom, part_size(c.cards[i].part)));
    }
    for (const auto& [name, bytes] : c.files)
        r.files[name] = bytes;
    // Set after the case's own files, so a table given among them would be replaced; changes to
    // the table go through cfg.
    r.files["kilnmark.cfg"] = c.cfg ? c.cfg(kilnmark()) : kilnmark();
    r.args = c.args;
    r.stdin_text = c.stdin_text;
    r.timeout_s = 120;
    const SimResult res = run_sim(r);
    // The whole output is compared, so an extra or missing line fails the case even when flash and
    // status are right.
    EXPECT_EQ(res.out, TITLE + c.out);
    EXPECT_EQ(res.status, c.status) << res.err;
    for (size_t i = 0; i < c.cards.size(); ++i) {
        const Card& card = c.cards[i];
        if (i < c.flash.size() && c.flash[i] == "?")
            continue;  // a failed write leaves bytes the case cannot name
        // An entry that is missing or "" stands for the boot content. A refusal that had already
        // erased or written something is therefore caught without the case having to say so.
        const Bytes want = i < c.flash.size() && !c.flash[i].empty() ? pad(c.flash[i], part_size(card.part))
                                                                     : pad(card.rom, part_size(card.part));
        const auto it = res.files_after.find("card" + std::to_string(i) + ".rom");
        ASSERT_NE(it, res.files_after.end());
        // Compared through the wiring, and with EXPECT_TRUE so that a failure does not print 64 KB
        // of binary data.
        EXPECT_TRUE(card.to_view(it->second) == want) << "flash of card " << i;
    }
    for (const auto& [name, bytes] : c.written) {
        const auto it = res.files_after.find(name);
        ASSERT_NE(it, res.files_after.end()) << name;
        EXPECT_TRUE(it->second == bytes) << name << " holds " << it->second.size() << " bytes";
    }
    for (const std::string& name : c.absent)
        EXPECT_EQ(res.files_after.count(name), 0u) << name;
}

// ---- Common images and texts -------------------------------------------------

const Bytes ROM_118 = with_part("113-70342-118");
const Bytes ROM_120 = with_part("113-70342-120");
// The same bytes as ROM_120; the name tells whether a case uses them as the card's content or as
// the file to program.
const Bytes FILE_120 = with_part("113-70342-120");

// The opening lines of a program run up to the part number of the file. A null part number drops
// its line, which is what the program does for an image without one. The first line is 13
// characters with its newline; the container cases cut it off with substr(13).
std::string head(const char* rom_pn, const char* file_pn, const char* asic = "0x4E44",
                 const char* bios_dev = "0x4E44")
{
    std::string s = "Parallel ROM\n";
    if (rom_pn)
        s += std::string("ROM BiosP/N  = ") + rom_pn + "\n";
    // Here bios_dev is the device ID in the file, not in the ROM: an erased board prints it too.
    // asic is the chip's own ID, so the two differ when a file for 0x4E44 goes to a 0x4E48 board.
    s += std::string("   BIOS DeviceID = ") + bios_dev + " \n   ASIC DeviceID = " + asic + "\n";
    if (file_pn)
        s += std::string("   File BiosP/N = ") + file_pn + "\n";
    return s;
}

// The lines of a write that succeeded, from the flash type to the verification, with the same n in
// both counts. The checksum line is missing with -pm and -f, which skip that check; hdcp adds the
// remark about the top 1 KB that was left alone.
std::string written(const char* type, int n, bool checksum = true, bool hdcp = false)
{
    const std::string ns = std::to_string(n);
    return std::string("Flash type = ") + type + "\n" + ns + " of " + ns + " bytes written" +
           (hdcp ? " (top 1k HDCP ROM area skipped)\n" : "\n") + "Flash ROM is locked.\n" +
           (checksum ? "Flash ROM checksum OK.\n" : "") + ns + " of " + ns + " bytes verified.\n";
}

const char* const SST39 = "D4BF, SST39VF512";
// The error banner -pm ends with when it fails (no -nw: the key wait ends at end of input).
const std::string BANNER = "\n   ERROR 0FL01 : press '1' to continue\n";

// The usual starting point of a case: the default board holding the given image, by default the
// one ending in 118, which is older than FILE_120.
Card agp(Bytes rom = ROM_118)
{
    Card c;
    c.rom = std::move(rom);
    return c;
}

// A board with a page-write part, programmed in sectors. Data protection is on unless `lines` says
// otherwise; it decides whether the lock probe after the write finds the part locked.
Card page_write(Bytes rom, const std::string& lines = "protected = true\n")
{
    Card c = agp(std::move(rom));
    c.device = "0x4150";
    c.part = "SST29EE512";
    c.flash_lines = lines;
    return c;
}

// The chip with this device ID keeps HDCP data in the top 1 KB of the 64 KB, so at most 0xFC00 =
// 64512 bytes are programmed.
Card hdcp(Bytes rom)
{
    Card c = agp(std::move(rom));
    c.device = "0x5157";
    return c;
}

// ---- Program command: the main paths ------------------------------------------

TEST(Program, MainPaths)
{
    const Bytes small = with_part("113-70342-120", 0xC000);
    // Against 113-70342-118, characters 8 and 9 are 99 to 42 while the last digits are 001 to 118.
    // A comparison of the last digits alone would call this file older.
    const Bytes higher = with_part("113-70399-001");
    const Bytes no_pn = with_part(nullptr);
    Card permuted = page_write(ROM_118);
    permuted.device = "0x4966";
    // A different ROM type code, 4, that must count as parallel as well.
    permuted.ati = "rom_type = 4\nwrite_enable = [{ reg = 0x60, mask = 0x1, value = 0x1 }]\n";
    permuted.wiring = sim::Wiring::permuted;
    Card aperture = page_write(ROM_118);
    aperture.ati += "rom_decode = \"aperture\"\n";
    // This part is erased with a fixed wait, during which the program prints its line of dots.
    Card a290 = agp();
    a290.part = "A290011";
    // A file that ends before the 64 KB its length byte declares, its sum
    // made 0 with the missing bytes read as erased flash (an odd count, so
    // any other fill fails the check).
    Bytes short_file = with_part("113-70342-120", 0xC200).substr(0, 0xC001);
    short_file[2] = static_cast<char>(0x80);
    // The missing part is 0x10000 - 0xC001 = 16383 bytes. At 0xFF each they add 16383 * 255, which
    // is 1 modulo 256.
    unsigned short_sum = (0x10000 - static_cast<unsigned>(short_file.size())) * 0xFF;
    // Stops before the last byte, because that byte is the one chosen to bring the sum to 0.
    for (size_t i = 0; i + 1 < short_file.size(); ++i)
        short_sum += static_cast<uint8_t>(short_file[i]);
    // The outer modulo covers a sum that is already 0: 0x100 - 0 would not fit a byte and has to
    // become 0.
    short_file.back() = static_cast<char>((0x100 - short_sum % 0x100) % 0x100);

    // Cases without a flash entry, such as the ones already programmed, also prove that nothing
    // was erased. The short image and the short file expect 65536 bytes written: the rest of the
    // 64 KB is filled with 0xFF and counted.
    const Case cases[] = {
        {"byte-wise part, newer file", {agp()}, {{"new.rom", FILE_120}}, {"-p", "new.rom"},
         head("113-70342-118", "113-70342-120") + written(SST39, 65536), 0, {FILE_120}},
        {"short image is filled with 0xFF", {agp()}, {{"small.rom", small}}, {"-p", "small.rom"},
         head("113-70342-118", "113-70342-120") + written(SST39, 65536), 0, {pad(small, 0x10000)}},
        {"file shorter than its length: the rest is erased flash to the image check", {agp()},
         {{"s.rom", short_file}}, {"-p", "s.rom"}, head("113-70342-118", "113-70342-120") + written(SST39, 65536), 0,
         {pad(short_file, 0x10000)}},
        {"erase of the A290011 is waited for, not polled", {a290}, {{"new.rom", FILE_120}}, {"-p", "new.rom"},
         head("113-70342-118", "113-70342-120") + "Please wait ..........\n" + written("A137, A290011", 65536), 0,
         {FILE_120}},
        {"higher characters 8 and 9 win over lower last digits", {agp()}, {{"h.rom", higher}},
         {"-p", "h.rom"}, head("113-70342-118", "113-70399-001") + written(SST39, 65536), 0, {higher}},
        {"no part number on either side", {agp(no_pn)}, {{"n.rom", no_pn}}, {"-p", "n.rom"},
         head(nullptr, nullptr) + "Flash type = D4BF, SST39VF512\nRom already programmed.\n", 0},
        {"already programmed: nothing written", {agp(FILE_120)}, {{"new.rom", FILE_120}},
         {"-p", "new.rom"},
         head("113-70342-120", "113-70342-120") + "Flash type = D4BF, SST39VF512\nRom already programmed.\n", 0},
        {"page-write part with data protection, sector-wise", {page_write(ROM_118)},
         {{"new.rom", FILE_120}}, {"-p", "new.rom"},
         head("113-70342-118", "113-70342-120", "0x4150") + "THIS IS SEGMENT PROGRAM" +
             written("5DBF, SST29EE512", 65536),
         0, {FILE_120}},
        {"permuted lines: found by the fallback, programmed through it", {permuted},
         {{"new.rom", FILE_120}}, {"-p", "new.rom"},
         head("113-70342-118", "113-70342-120", "0x4966") + "THIS IS SEGMENT PROGRAM" +
             written("5DBF, SST29EE512", 65536),
         0, {FILE_120}},
        {"ROM only through the aperture", {aperture}, {{"new.rom", FILE_120}}, {"-p", "new.rom"},
         head("113-70342-118", "113-70342-120", "0x4150") + "THIS IS SEGMENT PROGRAM" +
             written("5DBF, SST29EE512", 65536),
         0, {FILE_120}},
        {"-pm skips the file checksum", {agp()},
         {{"bad.rom", bios([](image::ImageSpec& s) {
              // The file's sum is wrong on purpose. -p refuses such a file, as the Refusals test
              // shows, while -pm writes it.
              s.part_text = "113-70342-120";
              s.checksum = image::CHECKSUM_BAD;
          })}},
         {"-pm", "0", "bad.rom"},
         head("113-70342-118", "113-70342-120") + written(SST39, 65536, false), 0,
         {bios([](image::ImageSpec& s) {
             // The same image again, now as the expected flash content: it is written as it is,
             // without its checksum being put right.
             s.part_text = "113-70342-120";
             s.checksum = image::CHECKSUM_BAD;
         })}},
        {"older file with -f", {agp(ROM_120)}, {{"old.rom", ROM_118}}, {"-f", "-p", "old.rom"},
         head("113-70342-120", "113-70342-118") + written(SST39, 65536, false), 0, {ROM_118}},
    };
    for (const Case& c : cases)
        run_case(c);
}

// Every parallel part of the catalogue is known to the shipped table by the ID
// it answers, with its size and programming kind, and takes an image.
TEST(Program, EveryParallelPartThroughTheShippedTable)
{
    for (const sim::PartInfo& p : sim::all_parts()) {
        // Serial parts are left out; the program command tested here is the one for parallel
        // flash.
        if (p.kind != sim::PartKind::parallel_byte_program && p.kind != sim::PartKind::parallel_page_write)
            continue;
        const bool page = p.kind == sim::PartKind::parallel_page_write;
        // The image stays 64 KB for all sizes of part. On a larger one the comparison expects the
        // rest to be erased, since run_case pads the image to the size of the part.
        Card c = agp();
        c.part = p.name;
        // Page-write parts need the protection switched on to be reported as locked after the
        // write; byte-wise parts ignore plain writes anyway.
        c.flash_lines = page ? "protected = true\n" : "";
        char type[64];
        // The line as the program prints it, with the device code in the high byte: 0xD4 and 0xBF
        // give "D4BF, SST39VF512". The name comes from the catalogue, so the shipped table has to
        // spell it the same way.
        std::snprintf(type, sizeof type, "%04X, %s", p.device * 256 + p.manufacturer, p.name);
        const uint16_t id = static_cast<uint16_t>(p.device * 256 + p.manufacturer);
        // One more line depends on the part: the A290011, ID 0xA137, is waited for after its erase
        // instead of being polled.
        const Case cs = {p.name, {c}, {{"new.rom", FILE_120}}, {"-p", "new.rom"},
                         head("113-70342-118", "113-70342-120") + (page ? "THIS IS SEGMENT PROGRAM" : "") +
                             (id == 0xA137 ? "Please wait ..........\n" : "") + written(type, 65536),
                         0, {FILE_120}};
        run_case(cs);
    }
}

// ---- Program command: every refusal and failure --------------------------------

TEST(Program, Refusals)
{
    // Character 7 differs, 4 to 3, which makes it a different board and not just another revision.
    const Bytes other = with_part("113-70442-118");
    const Bytes card5 = bios([](image::ImageSpec& s) {
        s.part_text = "113-70342-120";
        s.board.card_number = 5;
    });
    // Card numbers are compared before part numbers. This image leaves the default part number in
    // place, so the refusal can come from the card number alone.
    const Bytes rom_card3 = bios([](image::ImageSpec& s) { s.board.card_number = 3; });
    const Bytes bad_sum = bios([](image::ImageSpec& s) {
        s.part_text = "113-70342-120";
        s.checksum = image::CHECKSUM_BAD;
    });
    const Bytes no_pcir = bios([](image::ImageSpec& s) {
        s.part_text = "113-70342-120";
        s.pci_structure = false;
    });
    // private_id is 0 on this board; with the device ID 0x514C the program then reports the
    // inverted lines and stops before it looks for a part.
    Card inverted = agp();
    inverted.device = "0x514C";
    inverted.ati = "rom_type = 8\nprivate_id = 0\n";
    inverted.wiring = sim::Wiring::inverted;
    // Both texts appear twice in their cases: on the screen, and without the advice about -f in
    // error.log.
    const std::string older = "Error: BIOS '113-70342-118' is older than BIOS '113-70342-120'.\n";
    const std::string pn = "Error: BIOS P/N doesn't match.\n";
    // A board record's card number would refuse files without one.
    const Bytes legacy = bios([](image::ImageSpec& s) { s.board.present = false; });

    // How much of head() a case expects shows where its check sits. An unusable file or a wrong
    // card number is refused before the device IDs are printed; part number, age, checksum and
    // inverted lines come after them; an image too large for the part is found once the flash type
    // is known. A check that moves changes these texts.
    const Case cases[] = {
        {"no file name", {agp()}, {}, {"-p"}, "Format : quorvel -p <filename> [r]\n", 1},
        {"file cannot be opened, logged", {agp()}, {}, {"-p", "none.rom"},
         "Parallel ROM\nROM BiosP/N  = 113-70342-118\n\"none.rom\" File open error.\n\n", 1, {},
         {{"error.log", "\"none.rom\" File open error.\n"}}},
        {"not a BIOS file of this system", {agp()}, {{"x.rom", "hello, world"}}, {"-p", "x.rom"},
         "Parallel ROM\nROM BiosP/N  = 113-70342-118\nThe file is not for Halvorn VGA BIOS !!!\n", 1},
        {"image that declares no length", {agp(legacy)}, {{"z.rom", Bytes("\x55\xAA\x00", 3)}}, {"-p", "z.rom"},
         "Parallel ROM\nROM BiosP/N  = 113-70342-118\nFile read error.\n", 1},
        {"no PCI data structure", {agp()}, {{"p.rom", no_pcir}}, {"-p", "p.rom"},
         "Parallel ROM\nROM BiosP/N  = 113-70342-118\nFile read error.\n", 1},
        {"file for another card number", {agp(rom_card3)}, {{"c.rom", card5}}, {"-p", "c.rom"},
         "Parallel ROM\nROM BiosP/N  = 113-70342-118\n\nThe VGA BIOS file does not match with VGA card!\n", 1},
        {"part number of another board, logged", {agp()}, {{"o.rom", other}}, {"-p", "o.rom"},
         head("113-70342-118", "113-70442-118") + "\n" + pn + "Use '-f' to force flashing.\n", 1, {},
         {{"error.log", pn}}},
        {"board without part number, file with one", {agp(with_part(nullptr))}, {{"new.rom", FILE_120}},
         {"-p", "new.rom"}, head(nullptr, "113-70342-120") + "\n" + pn + "Use '-f' to force flashing.\n", 1},
        {"older file, logged", {agp(ROM_120)}, {{"old.rom", ROM_118}}, {"-p", "old.rom"},
         head("113-70342-120", "113-70342-118") + "\n" + older + "Use '-f' to force flashing.\n", 1, {},
         {{"error.log", older}}},
        {"file checksum, even with -f", {agp()}, {{"bad.rom", bad_sum}}, {"-f", "-p", "bad.rom"},
         head("113-70342-118", "113-70342-120") + "Rom file data checksum error.\n\n", 1, {},
         {{"error.log", "Rom file data checksum error.\n"}}},
        {"length byte 0 in the file", {agp()},
         {{"l.rom", bios([](image::ImageSpec& s) {
              // The length byte counts blocks of 512 bytes. With 0 the image declares no content,
              // and the program treats that as a file it could not read.
              s.part_text = "113-70342-120";
              s.length_byte = 0;
          })}},
         {"-p", "l.rom"}, "Parallel ROM\nROM BiosP/N  = 113-70342-118\nFile read error.\n", 1},
        {"inverted lines are not programmed", {inverted}, {{"new.rom", with_part("113-70342-120", 0x10000, 0x514C)}},
         {"-p", "new.rom"},
         head("113-70342-118", "113-70342-120", "0x514C", "0x514C") +
             "R200 Parallel ROM: TVO/DVO inverted.\nUse '-pi' option to write inverted BIOS image.\n",
         1},
        {"writes never enabled: no part answers", {[] {
             // The program sets the bit its table names, in register 0x60, but this board waits
             // for register 0x64. The ID command never reaches the part, and no known ID comes
             // back.
             Card c = agp();
             c.ati = "rom_type = 8\nwrite_enable = [{ reg = 0x64, mask = 0x1, value = 0x1 }]\n";
             return c;
         }()},
         {{"new.rom", FILE_120}}, {"-p", "new.rom"},
         head("113-70342-118", "113-70342-120") + "Flash type unknown.1\n", 1},
        {"128 KB image on a 64 KB board", {agp()}, {{"big.rom", with_part("113-70342-120", 0x18000)}},
         {"-p", "big.rom"}, head("113-70342-118", "113-70342-120") + "Flash type = D4BF, SST39VF512\nFile too large.\n", 1},
    };
    for (const Case& c : cases)
        run_case(c);
}

// ---- Program command: part failures and their result codes ----------------------

TEST(Program, PartFailures)
{
    // The erase stays busy for 20 seconds, longer than the program polls, so it gives up with code
    // 11 before any byte is written.
    Card stuck = agp();
    stuck.flash_lines = "faults = { busy_ms = 20000 }\n";
    Card weak = agp();
    // Address 0x100 is 256: the bytes below it take their values, and the error reports exactly
    // that many as written.
    weak.flash_lines = "faults = { weak_bits = [0x100] }\n";
    Card flaky_byte = agp();
    // One failure is enough here. A byte-wise part gets no second try, so the first byte
    // programmed ends the run with 0 bytes written.
    flaky_byte.flash_lines = "faults = { flaky_pages = 1 }\n";
    // A busy time of 2 seconds outlasts the wait for one sector. With the shipped repeat count of
    // 1 there is no further try.
    Card seg_stuck = page_write(ROM_118, "protected = true\nfaults = { busy_ms = 2000 }\n");
    // Fails on two pages and then works, so it passes once cfg raises the repeat count of the
    // table from 1 to 3.
    Card flaky = page_write(ROM_118, "protected = true\nfaults = { flaky_pages = 2 }\n");
    // Here the image is written in full, yet the status is 1: a part that takes plain writes after
    // programming is reported as unlocked, and the run ends before the checksum and the
    // verification.
    Card plain_writes = page_write(ROM_118, "protected = false\nfaults = { accepts_plain_writes = true }\n");
    const std::string ph = head("113-70342-118", "113-70342-120", "0x4150") + "THIS IS SEGMENT PROGRAM";

    // "?" stands where the run breaks off after an erase has begun, so the content depends on how
    // far it got. The last two cases name the content, because there the whole image has been
    // written.
    const Case cases[] = {
        {"erase never finishes", {stuck}, {{"new.rom", FILE_120}}, {"-p", "new.rom"},
         head("113-70342-118", "113-70342-120") + "Flash type = D4BF, SST39VF512\nWrite Error 11: 0 of 65536 bytes written\n",
         1, {"?"}},
        {"a byte does not take its value", {weak}, {{"new.rom", FILE_120}}, {"-p", "new.rom"},
         head("113-70342-118", "113-70342-120") + "Flash type = D4BF, SST39VF512\nWrite Error 12: 256 of 65536 bytes written\n",
         1, {"?"}},
        {"byte-wise programming retries nothing: a byte wrong once fails the run", {flaky_byte},
         {{"new.rom", FILE_120}}, {"-p", "new.rom"},
         head("113-70342-118", "113-70342-120") + "Flash type = D4BF, SST39VF512\nWrite Error 12: 0 of 65536 bytes written\n",
         1, {"?"}},
        {"sector never verifies: the budget of one is spent", {seg_stuck}, {{"new.rom", FILE_120}},
         {"-p", "new.rom"}, ph + "Flash type = 5DBF, SST29EE512\nWrite Error 01: 0 of 65536 bytes written\n", 1,
         {"?"}},
        {"flaky sectors pass on their retry with repeat 3", {flaky}, {{"new.rom", FILE_120}}, {"-p", "new.rom"},
         ph + written("5DBF, SST29EE512", 65536), 0, {FILE_120}, {}, {}, {},
         [](std::string s) { return replace(s, "repeat 1", "repeat 3"); }},
        {"part accepts plain writes: unlocked, the image stays", {plain_writes}, {{"new.rom", FILE_120}},
         {"-p", "new.rom"}, ph + "Flash type = 5DBF, SST29EE512\n65536 of 65536 bytes written\nFlash ROM is unlocked.\n",
         1, {FILE_120}},
    };
    for (const Case& c : cases)
        run_case(c);
}

// ---- HDCP boards and the size rules ---------------------------------------------

TEST(Program, SizeRules)
{
    // The sizes sit around the limits: 0xFC00 = 64512 is the largest image an HDCP board takes,
    // 0xFE00 is one block of 512 bytes more, and 0x10200 is one block above 64 KB.
    const Bytes fc00 = with_part("113-70342-120", 0xFC00, 0x5157);
    const Bytes fe00 = with_part("113-70342-120", 0xFE00, 0x5157);
    const Bytes full = with_part("113-70342-120", 0x10000, 0x5157);
    const Bytes above = with_part("113-70342-120", 0x10200, 0x5157);
    // Its 64 KB sum is 0 with the last 1 KB read as erased, as the file check
    // reads it; on the board that 1 KB is the HDCP data, whose sum is not 0.
    Bytes declares_64k = full.substr(0, 0xFC00);
    // Cleared first, so that the sum below is that of the other bytes and this one can make up the
    // difference.
    declares_64k[0xFBFF] = 0;
    // The 1024 missing bytes need no part in the sum: 1024 * 0xFF = 261120 is a multiple of 256,
    // so erased bytes add 0 to it.
    unsigned sum64 = 0;
    for (char ch : declares_64k)
        sum64 += static_cast<uint8_t>(ch);
    declares_64k[0xFBFF] = static_cast<char>((0x100 - sum64 % 0x100) % 0x100);
    Bytes hdcp_rom = pad(with_part("113-70342-118", 0xFC00, 0x5157), 0x10000);
    // Each of the 1024 bytes gets a known value that is not just erased flash, so a write into the
    // area shows. Their sum is 0 modulo 256, the same as that of erased bytes.
    for (int i = 0xFC00; i < 0x10000; ++i)
        hdcp_rom[i] = static_cast<char>(i * 7);  // the HDCP keys
    Bytes keys_rom = hdcp_rom;
    // The byte was 0 before, as 0xFC00 * 7 ends in 00, so this moves the sum of the area by 0x4B.
    // The checksum taken after programming then differs from the one taken of the file, which
    // counted the area as erased.
    keys_rom[0xFC00] = 'K';  // keys whose sum is not that of erased bytes
    // The flash expected on an HDCP board: the image, filled with 0xFF up to the protected 1 KB,
    // and above that the bytes that were there before.
    const auto keep_hdcp = [&](Bytes image) {
        image = pad(image, 0x10000);
        for (int i = 0xFC00; i < 0x10000; ++i)
            image[i] = hdcp_rom[i];
        return image;
    };
    Card pcie = agp();
    pcie.device = "0x5B60";
    pcie.card_lines = "link = \"pcie\"\n";
    // Two conditions must hold together before writes get through on this board, one in register
    // 0x60 and one in 0x4C. The part has 128 KB, which separates the limit of -p from that of -pm.
    pcie.ati = "rom_type = 8\nwrite_enable = [{ reg = 0x60, mask = 0x1, value = 0x1 }, { reg = 0x4C, mask = 0x2, value = 0x2 }]\n";
    pcie.part = "SST39VF010";
    const Bytes big = with_part("113-70342-120", 0x18000, 0x5B60);
    const std::string hh = head("113-70342-118", "113-70342-120", "0x5157", "0x5157");
    const std::string ph = head("113-70342-118", "113-70342-120", "0x5B60", "0x5B60");
    const std::string refuse = "File too large, can't write to HDCP area!\n";

    // Two limits apply one after the other. The HDCP check comes before the flash type is printed
    // and can be passed with -f; the limit of the part comes after it and cannot. With -pm a
    // longer image is cut at 64512 bytes instead, up to 64 KB without -f and above that with it.
    const Case cases[] = {
        {"HDCP: 64512 bytes, the HDCP area kept", {hdcp(hdcp_rom)}, {{"f.rom", fc00}}, {"-p", "f.rom"},
         hh + written(SST39, 64512, true, true), 0, {keep_hdcp(fc00)}},
        {"HDCP: one block more is refused", {hdcp(hdcp_rom)}, {{"f.rom", fe00}}, {"-p", "f.rom"}, hh + refuse, 1},
        {"HDCP: one block more with -f is too large", {hdcp(hdcp_rom)}, {{"f.rom", fe00}}, {"-f", "-p", "f.rom"},
         hh + "Flash type = D4BF, SST39VF512\nFile too large.\n", 1},
        {"HDCP -pm: a 64 KB image is cut to 64512 bytes", {hdcp(hdcp_rom)}, {{"f.rom", full}},
         {"-pm", "0", "f.rom"}, hh + written(SST39, 64512, false, true), 0, {keep_hdcp(full.substr(0, 0xFC00))}},
        {"HDCP: a part not in the table is named unknown", {hdcp(hdcp_rom)}, {{"f.rom", fc00}}, {"-p", "f.rom"},
         // Not in the table: the permuted try gives the ID; nothing is written,
         // and the ROM still holds its own valid image.
         hh + "Flash type = 00A5, unknown\n0 of 64512 bytes written (top 1k HDCP ROM area skipped)\nFlash ROM is locked.\n"
              "Flash ROM checksum OK.\nVerify Error: 315 of 64512 bytes verified\n",
         1, {}, {}, {}, {},
         [](std::string s) { return replace(s, "rom d4bf SST39VF512 10000 0", ";"); }},
        {"HDCP: a file that declares 64 KB but holds 64512 bytes sums the HDCP area afterwards", {hdcp(keys_rom)},
         {{"f.rom", declares_64k}}, {"-p", "f.rom"},
         hh + "Flash type = D4BF, SST39VF512\n64512 of 64512 bytes written (top 1k HDCP ROM area skipped)\n"
              "Flash ROM is locked.\nFlash ROM checksum error.\n",
         1, {[&] {
             // The file supplies the first 64512 bytes and the board keeps its own last 1024; the
             // checksum over both is what the case expects to fail.
             Bytes v = pad(declares_64k, 0x10000);
             for (int i = 0xFC00; i < 0x10000; ++i)
                 v[i] = keys_rom[i];
             return v;
         }()}},
        {"HDCP -pm: an image above 64 KB is refused", {hdcp(hdcp_rom)}, {{"f.rom", above}}, {"-pm", "0", "f.rom"},
         hh + refuse + BANNER, 1},
        {"HDCP -pm: with -f it is cut to 64512 bytes", {hdcp(hdcp_rom)}, {{"f.rom", above}},
         {"-f", "-pm", "0", "f.rom"}, hh + written(SST39, 64512, false, true), 0, {keep_hdcp(above.substr(0, 0xFC00))}},
        {"-p programs at most 64 KB of a 128 KB part", {[&] {
             Card c = pcie;
             // The image carries the board's own device ID, as the file does. The rest of the 128
             // KB part starts erased.
             c.rom = with_part("113-70342-118", 0x10000, 0x5B60);
             return c;
         }()},
         {{"f.rom", with_part("113-70342-120", 0x10000, 0x5B60)}}, {"-p", "f.rom"},
         ph + written("D5BF, SST39VF010", 65536), 0, {with_part("113-70342-120", 0x10000, 0x5B60)}},
        {"-p with a 96 KB image on a 128 KB part", {[&] {
             Card c = pcie;
             c.rom = with_part("113-70342-118", 0x10000, 0x5B60);
             return c;
         }()},
         {{"f.rom", big}}, {"-p", "f.rom"}, ph + "Flash type = D5BF, SST39VF010\nFile too large.\n", 1},
        {"-pm programs the whole 128 KB", {[&] {
             Card c = pcie;
             c.rom = with_part("113-70342-118", 0x10000, 0x5B60);
             return c;
         }()},
         {{"f.rom", big}}, {"-pm", "0", "f.rom"}, ph + written("D5BF, SST39VF010", 131072, false), 0, {big}},
        {"-pm never writes past a 64 KB part", {agp()}, {{"f.rom", with_part("113-70342-120", 0x18000)}},
         {"-pm", "0", "f.rom"},
         head("113-70342-118", "113-70342-120") + "Flash type = D4BF, SST39VF512\nFile too large.\n" + BANNER, 1},
    };
    for (const Case& c : cases)
        run_case(c);
}

// ---- Adapters: boot card, -pm on the second adapter, bad numbers, retries ---------

TEST(Program, Adapters)
{
    // The second adapter's image carries card number 7. The file for it carries the same, so it
    // passes there, while FILE_120 with the default card number is refused.
    const Bytes rom1 = bios([](image::ImageSpec& s) { s.board.card_number = 7; });
    const Bytes file7 = bios([](image::ImageSpec& s) {
        s.part_text = "113-70342-120";
        s.board.card_number = 7;
    });
    Card boot = agp();
    Card second = agp(rom1);
    second.slot = "02:00";
    second.device = "0x4E48";
    second.part = "AT49F512";
    // Memory decoding and bus mastering on, I/O decoding off. The default card has I/O decoding on
    // as well: DebugLines shows its command register as 0x0007.
    second.card_lines = "command = 0x0006\n";
    Card broken = agp();
    broken.card_lines = "faults = { map_fails = true }\n";
    Card absent = agp();
    absent.card_lines = "faults = { no_flash_present = true }\n";
    // -p tries an adapter it cannot open five times and prints the reason each time, so the
    // expected text is built by repetition. These runs end with status 3; a refusal ends with 1.
    std::string five_maps, five_absent;
    for (int i = 0; i < 5; ++i) {
        five_maps += "Parallel ROM\nReg mapping error.\n";
        five_absent += "Parallel ROM\nFlash not detected.\n";
    }

    // Flash entries go by card: {"", file7} demands that the first adapter is untouched and the
    // second holds the file. BANNER is for runs without -nw, which wait for a key; with -nw the
    // text ends after the error number. Only runs with -ps expect errorid.tmp, and a successful -p
    // leaves none.
    const Case cases[] = {
        {"boot card among two is refused", {boot, second}, {{"new.rom", FILE_120}}, {"-p", "new.rom"},
         "Parallel ROM\nBoot card! Cannot be flashed.\nUse '-f' to force flashing.\n", 1},
        {"boot card among two with -f", {boot, second}, {{"new.rom", FILE_120}}, {"-f", "-p", "new.rom"},
         head("113-70342-118", "113-70342-120") + written(SST39, 65536, false), 0, {FILE_120, ""}},
        {"-pm 1: checked against and written to the second adapter only", {boot, second},
         {{"n7.rom", file7}}, {"-pm", "1", "n7.rom"},
         head("113-70342-118", "113-70342-120", "0x4E48") + written("031F, AT49F512", 65536, false), 0,
         {"", file7}},
        {"-pm 1: the first adapter's card number does not decide", {boot, second}, {{"new.rom", FILE_120}},
         {"-pm", "1", "new.rom"},
         "Parallel ROM\nROM BiosP/N  = 113-70342-118\n\nThe VGA BIOS file does not match with VGA card!\n" + BANNER, 1},
        {"-pm with an adapter that is not listed", {boot, second}, {{"new.rom", FILE_120}}, {"-pm", "7", "new.rom"},
         "Adapter 7 not found.\n" + BANNER, 1},
        {"-pm with a number past any cap is named as given", {boot, second}, {{"new.rom", FILE_120}},
         {"-pm", "99999999999", "new.rom"}, "Adapter 99999999999 not found.\n" + BANNER, 1},
        {"-pm with leading zeros names the number", {boot, second}, {{"new.rom", FILE_120}},
         {"-pm", "007x", "new.rom"}, "Adapter 7 not found.\n" + BANNER, 1},
        {"-pm with a number that is no number", {boot, second}, {{"new.rom", FILE_120}},
         {"-pm", "x1", "new.rom"}, "Format : quorvel -pm <filename> [r]\n" + BANNER, 1},
        {"-pm takes the leading digits of the number", {boot, second}, {{"n7.rom", file7}},
         {"-pm", "1x", "n7.rom"},
         head("113-70342-118", "113-70342-120", "0x4E48") + written("031F, AT49F512", 65536, false), 0,
         {"", file7}},
        {"-pm without a file", {boot}, {}, {"-pm", "0"}, "Format : quorvel -pm <filename> [r]\n" + BANNER, 1},
        {"mapping fails five times: banner and result file", {broken}, {{"new.rom", FILE_120}},
         {"-ps", "-nw", "-p", "new.rom"}, five_maps + "\n   ERROR 0FL01", 3, {}, {{"errorid.tmp", "0FL01\n"}}},
        {"no flash fitted: five tries", {absent}, {{"new.rom", FILE_120}}, {"-nw", "-p", "new.rom"},
         five_absent + "\n   ERROR 0FL01", 3},
        {"-ps with a refusal of -pm writes the result file", {agp(ROM_120)}, {{"old.rom", ROM_118}},
         {"-ps", "-nw", "-pm", "0", "old.rom"},
         head("113-70342-120", "113-70342-118") + "\nError: BIOS '113-70342-118' is older than BIOS '113-70342-120'.\n"
             "Use '-f' to force flashing.\n\n   ERROR 0FL01",
         1, {}, {{"errorid.tmp", "0FL01\n"}}},
        {"-ps with success of -p writes no result file", {agp()}, {{"new.rom", FILE_120}},
         {"-ps", "-p", "new.rom"}, head("113-70342-118", "113-70342-120") + written(SST39, 65536), 0, {FILE_120},
         {}, {"errorid.tmp"}},
    };
    for (const Case& c : cases)
        run_case(c);
}

// The ROM control bit set around a flash operation and what the closing
// leaves: bit 7 of 0x30 cleared again; on PCI Express bit 2 of 0x4C is
// cleared, so bit 1, set before the operation, stays set.
TEST(Program, RomControlBitAfterSaveAndProgram)
{
    Card pcie = agp();
    pcie.device = "0x5B60";
    pcie.card_lines = "link = \"pcie\"\n";
    // Register 0x4C starts as 0x4. Setting bit 1 for the writes gives 0x6, and the closing clears
    // bit 2, which leaves the 0x2 expected below.
    pcie.ati = "rom_type = 8\nregisters = { 0x4C = 0x4 }\n"
               "write_enable = [{ reg = 0x60, mask = 0x1, value = 0x1 }, { reg = 0x4C, mask = 0x2, value = 0x2 }]\n";
    Card agp_card = agp();
    // Register 0x30 starts as 0x100. Bit 7 makes it 0x180 during the operation, and clearing it
    // gives 0x100 again; the bit that was already set shows that the rest of the register is kept.
    agp_card.ati = "rom_type = 8\nregisters = { 0x30 = 0x100 }\n"
                   "write_enable = [{ reg = 0x60, mask = 0x1, value = 0x1 }, { reg = 0x30, mask = 0x80, value = 0x80 }]\n";
    struct Row {
        Card card;
        std::vector<std::string> args;
        const char* line;
    };
    const Row rows[] = {
        {pcie, {"-s", "out.rom"}, "reg_004C = 0x00000002\n"},
        {pcie, {"-p", "new.rom"}, "reg_004C = 0x00000002\n"},
        {agp_card, {"-s", "out.rom"}, "reg_0030 = 0x00000100\n"},
        {agp_card, {"-p", "new.rom"}, "reg_0030 = 0x00000100\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.args[0] + " " + r.line);
        // Built by hand and not through run_case, because the check needs the state dump of the
        // simulated machine, which a Case has no field for.
        SimRun run;
        run.machine_toml = r.card.toml("card.rom");
        run.files["card.rom"] = r.card.to_part(pad(r.card.rom, 0x10000));
        run.files["new.rom"] = FILE_120;
        run.files["kilnmark.cfg"] = kilnmark();
        run.args = r.args;
        const SimResult res = run_sim(run);
        EXPECT_EQ(res.status, 0) << res.out;
        // The registers are searched for in the dump taken at the end of the run. On a failure its
        // first 2000 characters are printed, not the whole of it.
        EXPECT_NE(res.state_toml.find(r.line), std::string::npos) << res.state_toml.substr(0, 2000);
        if (r.args[0] == "-p") {  // the writes went through: both conditions held while programming
            EXPECT_NE(res.out.find("65536 of 65536 bytes verified.\n"), std::string::npos);
        }
    }
}

// ---- Card number and containers ---------------------------------------------------

TEST(Program, CardNumberAndContainers)
{
    // The card's number is 3 and the file's must be the same. The images made by numbered differ
    // in nothing but that number.
    const Bytes rom3 = bios([](image::ImageSpec& s) { s.board.card_number = 3; });
    const auto numbered = [](uint8_t card) {
        return bios([card](image::ImageSpec& s) {
            s.part_text = "113-70342-120";
            s.board.card_number = card;
        });
    };
    std::array<std::vector<uint8_t>, 8> slots;
    const Bytes other = numbered(5), mine = numbered(3);
    // Slot 0 holds the image for card 5, so taking the first filled slot would give the wrong one.
    // Together with the loop below, where the image for card 3 sits in slot 0, this shows that the
    // number in the image decides and not the place of the slot.
    slots[0].assign(other.begin(), other.end());
    slots[3].assign(mine.begin(), mine.end());
    const std::vector<uint8_t> ctr = image::build_container(slots);
    const std::string head3 = "Parallel ROM\nROM BiosP/N  = 113-70342-118\n";
    // A container slot is taken by its card number, whatever its first bytes.
    for (const uint8_t first : {uint8_t{0x00}, uint8_t{0x55}}) {
        std::array<std::vector<uint8_t>, 8> one;
        one[0].assign(mine.begin(), mine.end());
        // The two rounds spoil one byte each: 00 AA, then 55 00. Either has to be enough for the
        // refusal.
        one[0][0] = first;
        one[0][1] = first == 0x55 ? 0x00 : 0xAA;
        const std::vector<uint8_t> bad = image::build_container(one);
        // After the remark about the newest version the part number of the ROM is not printed
        // again, hence the null argument; substr(13) drops the "Parallel ROM" line that head3
        // already has.
        const Case c = {"container image without 55 AA, logged", {agp(rom3)}, {{"b.rom", Bytes(bad.begin(), bad.end())}},
                        {"-p", "b.rom"},
                        head3 + "\nThe current BIOS version is the newest.\n" +
                            head(nullptr, "113-70342-120").substr(13) + "55AA not found in rom file.\n\n",
                        1, {}, {{"error.log", "55AA not found in rom file.\n"}}};
        run_case(c);
    }

    // The forced cases feed one key through stdin_text, and the program echoes it after the
    // question. Declining is not an error: the status is 0 and the flash stays as it was.
    const Case cases[] = {
        {"container: the slot for this card", {agp(rom3)}, {{"c.rom", Bytes(ctr.begin(), ctr.end())}},
         {"-p", "c.rom"},
         head3 + "\nThe current BIOS version is the newest.\n" + head(nullptr, "113-70342-120").substr(13) +
             written(SST39, 65536),
         0, {mine}},
        {"forced: any card number passes", {agp(rom3)}, {{"o.rom", other}}, {"-u", "o.rom"},
         "WARNING !!! Are you sure to force flashing?(y/n) y\n\n" + head("113-70342-118", "113-70342-120") +
             written(SST39, 65536),
         0, {other}, {}, {}, "y"},
        {"forced flash declined", {agp(rom3)}, {{"o.rom", other}}, {"-u", "o.rom"},
         "WARNING !!! Are you sure to force flashing?(y/n) n\n", 0, {}, {}, {}, "n"},
    };
    for (const Case& c : cases)
        run_case(c);
}

// ---- Save --------------------------------------------------------------------------

std::string saved(const char* name, const Bytes& bytes)
{
    // The program prints the low 16 bits of the byte sum. For an empty file that gives 0x0000, and
    // the two lines are printed all the same.
    unsigned sum = 0;
    for (char ch : bytes)
        sum += static_cast<uint8_t>(ch);
    char line[128];
    std::snprintf(line, sizeof line, "File '%s':\n     Size = %zu Bytes      Checksum = 0x%04X\n", name,
                  bytes.size(), sum & 0xFFFF);
    return line;
}

TEST(Save, SizesAndChecksums)
{
    const Bytes rom = pad(ROM_118, 0x10000);
    const Bytes twice = rom + rom;  // a 64 KB part shows twice in the 128 KB window
    const Bytes zero_len = bios([](image::ImageSpec& s) { s.length_byte = 0; });
    Card hd = hdcp(with_part("113-70342-118", 0x10000, 0x5157));
    Card none = agp();
    none.device = "0x1234";  // an ATI chip no record knows
    Card broken = agp();
    broken.card_lines = "faults = { map_fails = true }\n";

    const Case cases[] = {
        {"as long as the ROM declares", {agp()}, {}, {"-s", "out.rom"}, saved("out.rom", rom), 0, {},
         {{"out.rom", rom}}},
        {"-ps leaves no trace in the arguments", {agp()}, {}, {"-ps", "-s", "out.rom"}, saved("out.rom", rom), 0, {},
         {{"out.rom", rom}}},
        {"size 128 saves the window", {agp()}, {}, {"-s", "out.rom", "128"}, saved("out.rom", twice), 0, {},
         {{"out.rom", twice}}},
        {"size 1 saves 1 KB", {agp()}, {}, {"-s", "out.rom", "1"}, saved("out.rom", rom.substr(0, 1024)), 0, {},
         {{"out.rom", rom.substr(0, 1024)}}},
        {"length byte 0 saves an empty file", {agp(zero_len)}, {}, {"-s", "out.rom"}, saved("out.rom", ""), 0, {},
         {{"out.rom", ""}}},
        {"HDCP: never the top 1 KB", {hd}, {}, {"-s", "out.rom", "128"}, saved("out.rom", hd.rom.substr(0, 0xFC00)),
         0, {}, {{"out.rom", hd.rom.substr(0, 0xFC00)}}},
        {"file cannot be created", {agp()}, {}, {"-s", "nodir/out.rom"},
         saved("nodir/out.rom", rom) + "\"nodir/out.rom\" File open error.\n", 1},
        {"no file name", {agp()}, {}, {"-s"}, "Format : quorvel -s <filename> [kbytes]\n", 1},
        {"short write: the lines come first", {agp()}, {}, {"-s", "/dev/full"},
         saved("/dev/full", rom) + "File write error.\n", 1},
        {"access not opened: one try only", {broken}, {}, {"-s", "out.rom"}, "Reg mapping error.\n", 1, {}, {},
         {"out.rom"}},
        {"no adapter", {none}, {}, {"-s", "out.rom"}, "Adapter 0 not found.\n", 1, {}, {}, {"out.rom"}},
    };
    for (const Case& c : cases)
        run_case(c);

    // A size that is no whole number of kilobytes from 1 to 128 is refused
    // as a missing name is, before the card is touched: nothing is saved
    // and a file of that name stays as it was.
    for (const char* kb : {"0", "-1", "-5", "129", "200", "abc", "12k", "+5", " 5", "0x10", ""}) {
        const Case refused{"size refused", {agp()}, {{"out.rom", "old"}}, {"-s", "out.rom", kb},
                           "Format : quorvel -s <filename> [kbytes]\n", 1, {}, {{"out.rom", "old"}}};
        SCOPED_TRACE(kb);
        run_case(refused);
    }
}

// A save that cannot be written whole (a full disk: here a file size
// limit) leaves the old file under its name, and no temporary beside it.
TEST(Save, KeptOnlyWhenComplete)
{
    const struct {
        const char* machine;
        const char* says;
    } roads[] = {
        {"ati-agp.toml", "File write error.\n"},
        {"nv-byte.toml", "ERROR: Reading EEPROM to file.\n"},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.machine);
        ScratchDir d;
        ASSERT_EQ(d.sh("cp '" + source_dir() + "/examples/kilnmark.cfg' '" + source_dir() + "/examples/machines/'* . && "
                       "echo old >saved.rom"),
                  0);
        // 32 blocks of 512 bytes: half of the 64 KB the ROM declares.
        const int status = d.sh("ulimit -f 32; trap '' XFSZ; '" + sim_bin() + "' --machine " + road.machine +
                                " -- -s saved.rom >out.txt 2>err.txt");
        EXPECT_EQ(status, 1) << d.file("err.txt");
        const std::string out = d.file("out.txt");
        EXPECT_EQ(out.substr(out.size() - std::strlen(road.says)), road.says) << out;
        EXPECT_EQ(d.file("saved.rom"), "old\n");
        EXPECT_EQ(d.sh("test -z \"$(ls -A | grep saved.rom.)\""), 0) << "a temporary was left";
    }
}

// A file named by an absolute path, in the file's place of -p and -s (as
// on the NVIDIA road, where a leading "/" once read as an option letter).
TEST(Save, AnAbsolutePathNamesTheFile)
{
    ScratchDir d, elsewhere;
    const std::string mkbios = "'" + bin_dir() + "/mkbios' --device 0x4E44 ";
    ASSERT_EQ(d.sh("cp '" + source_dir() + "/examples/kilnmark.cfg' '" + source_dir() + "/examples/machines/ati-agp.toml' . && " +
                   mkbios + "--size 64k -o ati-agp.rom && " + mkbios + "--number 9 -o '" + elsewhere.path + "/new.rom'"),
              0);
    const std::string sim = "'" + sim_bin() + "' --machine ati-agp.toml -- ";
    EXPECT_EQ(d.sh(sim + "-p '" + elsewhere.path + "/new.rom' >out.txt 2>&1"), 0) << d.file("out.txt");
    EXPECT_NE(d.file("out.txt").find("65536 of 65536 bytes verified.\n"), std::string::npos) << d.file("out.txt");
    EXPECT_EQ(d.sh(sim + "/s '" + elsewhere.path + "/saved.rom' >out.txt 2>&1"), 0) << d.file("out.txt");
    EXPECT_TRUE(elsewhere.file("saved.rom") == elsewhere.file("new.rom")) << "the ROM was not saved there";
}

// ---- Identity and checksum ------------------------------------------------------------

TEST(Identity, NameVersionSignOnAndChecksum)
{
    const Bytes v21 = bios([](image::ImageSpec& s) { s.board.version = 21; });
    const Bytes v17 = bios([](image::ImageSpec& s) { s.board.version = 17; });
    const auto legacy = [](std::vector<const char*> markers) {
        return bios([&](image::ImageSpec& s) {
            s.board.present = false;
            s.device = 0x5159;
            s.markers = markers;
        });
    };
    const Bytes kq48 = legacy({"$KQ48RW", "8x16"}), kq = legacy({});
    Card broken = agp();
    broken.card_lines = "faults = { map_fails = true }\n";
    const Bytes zero_len = bios([](image::ImageSpec& s) { s.length_byte = 0; });
    Card none = agp();
    none.device = "0x1234";
    const Bytes rom = pad(ROM_118, 0x10000);
    unsigned sum = 0;
    for (char ch : rom)
        sum += static_cast<uint8_t>(ch);
    char cks[64];
    std::snprintf(cks, sizeof cks, "\nROM Check Sum (fill unused with ffh) = %04X\n", sum & 0xFFFF);

    const Case cases[] = {
        {"record version 22", {agp()}, {}, {"-v"},
         "\nVGA card Model name: R9700PRO-128MB\n\nBIOS version: F1a\n\nSign On Message: HX-R9700PRO 128MB DDR VGA BIOS\n",
         0},
        {"record version 21: no suffix", {agp(v21)}, {}, {"-v"},
         "\nVGA card Model name: R9700PRO-128MB\n\nBIOS version: F1\n\nSign On Message: HX-R9700PRO 128MB DDR VGA BIOS\n",
         0},
        {"checksum", {agp()}, {}, {"-c"}, cks, 0},
        {"checksum of a ROM with length 0", {agp(zero_len)}, {}, {"-c"},
         "\nROM Check Sum (fill unused with ffh) = 0000\n", 0},
        // Nothing shown is no pass: status 1 and, as after a failed -s, no result file.
        {"-v without an adapter", {none}, {}, {"-v"}, "ATI video adapter not found.\n", 1},
        {"-c without an adapter", {none}, {}, {"-ps", "-c"}, "ATI video adapter not found.\n", 1, {}, {},
         {"errorid.tmp"}},
        {"-v -ps with the board's ASIC missing from kilnmark.cfg", {agp()}, {}, {"-ps", "-v"},
         "ATI video adapter not found.\n", 1, {}, {}, {"errorid.tmp"}, {},
         [](std::string s) { return replace(s, "\nasic 4e44", "\n;"); }},
        {"record version 17: the first name part only", {agp(v17)}, {}, {"-v"},
         "\nVGA card Model name: R9700PRO\n\nBIOS version: F1\n\nSign On Message: HX-R9700PRO 128MB DDR VGA BIOS\n",
         0},
        {"legacy KQ48RW with its version marker", {agp(kq48)}, {}, {"-v"},
         "VGA card Model name: KQ48RW\n\nBIOS version: 1.1\n\nSign On Message: HX-R9700PRO 128MB DDR VGA BIOS\n", 0},
        {"legacy 0x5159 without a memory marker: the sign-on line only", {agp(kq)}, {}, {"-v"},
         "\nSign On Message: HX-R9700PRO 128MB DDR VGA BIOS\n", 0},
        {"-v when the access cannot be opened", {broken}, {}, {"-v"}, "Reg mapping error.\n", 1},
        {"-c when the access cannot be opened", {broken}, {}, {"-ps", "-c"}, "Reg mapping error.\n", 1, {}, {},
         {"errorid.tmp"}},
    };
    for (const Case& c : cases)
        run_case(c);
}

} // namespace

namespace {

// ---- Adapter discovery: kinds without a record, and the debug lines -------------

TEST(Discovery, AdapterWithoutARecordOfItsKindIsNotListed)
{
    Card serial_code = agp();
    serial_code.ati = "rom_type = 6\n";  // serial, but the table has no asic_sf for 0x4E44
    const Case cases[] = {
        {"save", {serial_code}, {}, {"-s", "out.rom"}, "Adapter 0 not found.\n", 1, {}, {}, {"out.rom"}},
        {"program", {serial_code}, {{"new.rom", FILE_120}}, {"-p", "new.rom"}, "Adapter 0 not found.\n", 1},
        {"identity", {serial_code}, {}, {"-v"}, "ATI video adapter not found.\n", 1},
    };
    for (const Case& c : cases)
        run_case(c);
}

TEST(Program, DebugLines)
{
    SimRun r;
    const Card card = agp();
    r.machine_toml = card.toml("card.rom");
    r.files["card.rom"] = card.to_part(pad(card.rom, 0x10000));
    r.files["new.rom"] = FILE_120;
    r.files["kilnmark.cfg"] = kilnmark();
    r.args = {"-d", "-p", "new.rom"};
    const SimResult res = run_sim(r);
    EXPECT_EQ(res.status, 0);
    // In the order the command prints them.
    size_t at = 0;
    // Each search starts where the last hit was, so a line printed too early is not found. After a
    // miss the position stays, and the later lines are still looked for. Parts that depend on the
    // run, such as mapped addresses, are cut from the patterns.
    for (const char* line : {
             "bn:1 dn:0 idx:",
             "VenID:0x1002 DevID:0x4E44 Cmd:0x0007 Class:0x03 Sub-class:0x00\n",
             "maddr:",
             "\n55 aa 80 ",
             "ROM BiosP/N  = 113-70342-118\n",
             "0000000420118 420118\n",
             "   File BiosP/N = 113-70342-120\n",
             "0000000420120 420120\n",
             "4E44, (major: 0, minor: 0), prvid = 00\n",
             "nw:10000 len:10000 size:10000\n",
             "65536 of 65536 bytes verified.\n",
         }) {
        const size_t hit = res.out.find(line, at);
        EXPECT_NE(hit, std::string::npos) << line;
        if (hit != std::string::npos)
            at = hit;
    }
}

TEST(Discovery, WhichDevicesAreListed)
{
    const Bytes rom = pad(ROM_118, 0x10000);
    // The scan covers buses 0 to 7: 8 buses with 32 devices each are the 256 probes that the debug
    // output counts.
    Card bus8 = agp();
    bus8.slot = "08:00";
    Card mem_off = agp();
    // Bit 1, memory decoding, is off and the other two bits are on. The ROM type is read from the
    // card's memory, so discovery has to switch decoding on by itself.
    mem_off.card_lines = "command = 0x0005\n";  // the code is read with memory decoding on
    Card no_rom = agp();
    no_rom.ati = "rom_type = 0\n";
    // The last two cases edit the table, not the card. The newline in the pattern ties it to the
    // start of a line, so the keyword of the record is changed and nothing else.
    const Case cases[] = {
        {"bus 8 is never probed", {bus8}, {}, {"-s", "out.rom"}, "Adapter 0 not found.\n", 1, {}, {}, {"out.rom"}},
        {"memory decoding off", {mem_off}, {}, {"-s", "out.rom"}, saved("out.rom", rom), 0, {}, {{"out.rom", rom}}},
        {"ROM type code 0 counts as parallel", {no_rom}, {}, {"-s", "out.rom"}, saved("out.rom", rom), 0, {},
         {{"out.rom", rom}}},
        {"record keyword in capitals", {agp()}, {}, {"-s", "out.rom"}, saved("out.rom", rom), 0, {},
         {{"out.rom", rom}}, {}, {}, [](std::string s) { return replace(s, "\nasic 4e44", "\nASIC 4e44"); }},
        {"record keyword in mixed case", {agp()}, {}, {"-s", "out.rom"}, saved("out.rom", rom), 0, {},
         {{"out.rom", rom}}, {}, {}, [](std::string s) { return replace(s, "\nasic 4e44", "\nAsIc 4e44"); }},
    };
    for (const Case& c : cases)
        run_case(c);
}

TEST(Discovery, DebugLines)
{
    SimRun r;
    Card serial_code = agp();
    serial_code.ati = "rom_type = 6\n";
    Card second = agp();
    second.slot = "02:00";
    // Two adapters, of which the first is found but not listed. The second therefore becomes
    // adapter 0, and the save reads from it.
    r.machine_toml = serial_code.toml("a.rom") + second.toml("b.rom");
    r.files["b.rom"] = second.to_part(pad(second.rom, 0x10000));
    r.files["kilnmark.cfg"] = kilnmark();
    // The last argument is a size in KB, not an adapter number: 1 gives the 1024 bytes checked at
    // the end.
    r.args = {"-d", "-s", "out.rom", "1"};
    const SimResult res = run_sim(r);
    EXPECT_EQ(res.status, 0);
    // Presence is checked here but not order. The first two lines are the ends of the scan: probe
    // 1 at bus 0, device 0, and probe 256 at bus 7 with 0xF8, which is device 31.
    for (const char* line : {
             "1 bus:0x0 dev:0x0 \n",
             "256 bus:0x7 dev:0xF8 \n",
             "[Init] bus:0x1 dev:0x0 nasic:",
             "RomType: ST M25P05 par/ser:0\n",
             "bus:0x1 dev:0x0 has no asic_sf record, not listed\n",
             "RomType: Parallel par/ser:1\n",
             "[Parallel] bus:0x2 dev:0x0 asictype:0x",
             "maddr:",
             "55 aa 80 ",
         })
        EXPECT_NE(res.out.find(line), std::string::npos) << line;
    EXPECT_NE(res.out.find("Size = 1024 Bytes"), std::string::npos);
}

} // namespace

namespace {

// ---- The shipped example machines, as a user works through them ------------------

struct ExampleStep {
    // One start of the program. The steps of a row share their files, so the order of the steps is
    // part of the test.
    std::vector<std::string> args;
    std::string out;  // after the title lines
    int status;
};

struct ExampleFlash {
    const char* content;  // the machine's content file
    // to_view reads just the part and the wiring of this card; its other fields keep their
    // defaults and do not describe the example machine.
    Card card;            // part and wiring, to read the file as the window shows it
    Bytes view;           // what the window shows at the end
};

struct ExampleRow {
    const char* machine;
    std::map<std::string, Bytes> files;  // besides kilnmark.cfg
    std::vector<ExampleStep> steps;      // run in order in one folder
    std::vector<ExampleFlash> flash;
    std::map<std::string, Bytes> written = {};
};

// A Card for reading a content file back, not for building a machine: the machine text of an
// example comes from its own file.
Card wired(const char* part, sim::Wiring w = sim::Wiring::plain)
{
    Card c;
    c.part = part;
    c.wiring = w;
    return c;
}

std::string checksum_line(const Bytes& image)
{
    unsigned sum = 0;
    // The program sums 64 KB whatever the image's length. For an HDCP image of 64512 bytes the
    // filled 1 KB adds 1024 * 0xFF = 0x3FC00, which changes the printed low 16 bits by 0xFC00.
    const Bytes full = pad(image, 0x10000);
    for (char ch : full)
        sum += static_cast<uint8_t>(ch);
    char line[64];
    std::snprintf(line, sizeof line, "\nROM Check Sum (fill unused with ffh) = %04X\n", sum & 0xFFFF);
    return line;
}

void run_example(const ExampleRow& row)
{
    SCOPED_TRACE(row.machine);
    const std::string dir = source_dir() + "/examples/machines/";
    std::map<std::string, std::string> files = row.files;
    files["kilnmark.cfg"] = kilnmark();
    for (const ExampleStep& step : row.steps) {
        std::string args;
        for (const std::string& a : step.args)
            args += a + " ";
        SCOPED_TRACE(args);
        SimRun r;
        r.machine_toml = read_file_bytes(dir + row.machine);
        ASSERT_FALSE(r.machine_toml.empty());
        r.files = files;
        r.args = step.args;
        r.timeout_s = 120;
        const SimResult res = run_sim(r);
        EXPECT_EQ(res.out, TITLE + step.out);
        EXPECT_EQ(res.status, step.status) << res.err;
        files = res.files_after;  // the next step finds what this one left
    }
    for (const ExampleFlash& f : row.flash) {
        const auto it = files.find(f.content);
        ASSERT_NE(it, files.end()) << f.content;
        EXPECT_TRUE(f.card.to_view(it->second) == pad(f.view, part_size(f.card.part))) << f.content;
    }
    for (const auto& [name, bytes] : row.written) {
        const auto it = files.find(name);
        ASSERT_NE(it, files.end()) << name;
        EXPECT_TRUE(it->second == bytes) << name;
    }
}

TEST(Examples, EveryParallelBoardSavesIdentifiesChecksumsAndPrograms)
{
    const char* const IDENT =
        "\nVGA card Model name: R9700PRO-128MB\n\nBIOS version: F1a\n\nSign On Message: HX-R9700PRO 128MB DDR VGA BIOS\n";
    // What differs between the shipped machines. The device ID is given as a number for building
    // images and as text for the expected lines; segment and hdcp choose the extra output of a
    // sector-wise write and of a board that keeps its top 1 KB.
    struct Board {
        const char* machine;
        const char* content;
        uint16_t device;
        const char* asic;
        const char* type;
        Card card;
        bool segment;
        bool hdcp;
    };
    const Board boards[] = {
        {"ati-agp.toml", "ati-agp.rom", 0x4E44, "0x4E44", SST39, wired("SST39VF512"), false, false},
        {"ati-pcie.toml", "ati-pcie.rom", 0x5B60, "0x5B60", "D5BF, SST39VF010", wired("SST39VF010"), false, false},
        {"ati-aperture.toml", "ati-aperture.rom", 0x4150, "0x4150", "5DBF, SST29EE512", wired("SST29EE512"), true,
         false},
        {"ati-permuted.toml", "ati-permuted.rom", 0x4966, "0x4966", "5DBF, SST29EE512",
         wired("SST29EE512", sim::Wiring::permuted), true, false},
        {"ati-hdcp.toml", "ati-hdcp.rom", 0x5157, "0x5157", SST39, wired("SST39VF512"), false, true},
    };
    for (const Board& b : boards) {
        // On the HDCP board both images stop at 64512 bytes. Its top 1 KB was erased at the start
        // and must still be so at the end, since run_example pads the expected view with 0xFF.
        const uint32_t size = b.hdcp ? 0xFC00 : 0x10000;
        const Bytes old_rom = with_part("113-70342-118", size, b.device);
        const Bytes new_rom = with_part("113-70342-120", size, b.device);
        const std::string seg = b.segment ? "THIS IS SEGMENT PROGRAM" : "";
        const int n = static_cast<int>(size);
        const std::string ids = std::string("   BIOS DeviceID = ") + b.asic + " \n   ASIC DeviceID = " + b.asic + "\n";
        // Each step builds on the one before: an erased part gets the older image, the newer one
        // replaces it without -f, and a second attempt finds nothing to do. Identity, checksum and
        // save then read back what was programmed.
        const ExampleRow row = {
            b.machine,
            {{"old.rom", old_rom}, {"new.rom", new_rom}},
            {
                // The part starts erased: no part number to compare, so -f.
                {{"-f", "-p", "old.rom"},
                 "Parallel ROM\n" + ids + "   File BiosP/N = 113-70342-118\n" + seg + written(b.type, n, false, b.hdcp),
                 0},
                {{"-p", "new.rom"},
                 head("113-70342-118", "113-70342-120", b.asic, b.asic) + seg + written(b.type, n, true, b.hdcp), 0},
                {{"-p", "new.rom"},
                 head("113-70342-120", "113-70342-120", b.asic, b.asic) + "Flash type = " + b.type +
                     "\nRom already programmed.\n",
                 0},
                {{"-v"}, IDENT, 0},
                {{"-c"}, checksum_line(new_rom), 0},
                {{"-s", "out.rom"}, saved("out.rom", new_rom), 0},
            },
            {{b.content, b.card, new_rom}},
            {{"out.rom", new_rom}},
        };
        run_example(row);
    }
}

TEST(Examples, TwoAdaptersAndTheInvertedBoard)
{
    const Bytes old_rom = with_part("113-70342-118");
    const Bytes new_rom = with_part("113-70342-120");
    const Bytes r8500 = read_file_bytes(source_dir() + "/examples/machines/ati-inverted.rom");
    const Bytes inv_new = with_part("113-70342-120", 0x10000, 0x514C);
    const Card inverted = wired("SST39VF512", sim::Wiring::inverted);
    ASSERT_EQ(r8500.size(), 0x10000u);
    const Bytes r8500_view = inverted.to_view(r8500);
    const std::string ids = "   BIOS DeviceID = 0x4E44 \n   ASIC DeviceID = 0x4E44\n";
    const ExampleRow rows[] = {
        {"ati-dual.toml",
         {{"old.rom", old_rom}, {"new.rom", new_rom}},
         {
             {{"-p", "old.rom"}, "Parallel ROM\nBoot card! Cannot be flashed.\nUse '-f' to force flashing.\n", 1},
             {{"-f", "-p", "old.rom"}, "Parallel ROM\n" + ids + "   File BiosP/N = 113-70342-118\n" + written(SST39, 65536, false), 0},
             // The second adapter: checked against and written to itself only.
             {{"-f", "-pm", "1", "new.rom"},
              "Parallel ROM\n   BIOS DeviceID = 0x4E44 \n   ASIC DeviceID = 0x4E48\n   File BiosP/N = 113-70342-120\n" +
                  written("031F, AT49F512", 65536, false),
              0},
             {{"-s", "out.rom"}, saved("out.rom", old_rom), 0},
         },
         {{"ati-dual-0.rom", wired("SST39VF512"), old_rom}, {"ati-dual-1.rom", wired("AT49F512"), new_rom}},
         {{"out.rom", old_rom}}},
        {"ati-inverted.toml",
         {{"ati-inverted.rom", r8500}, {"new.rom", inv_new}},
         {
             {{"-v"}, "\nVGA card Model name: R8500-64MB\n\nBIOS version: F2a\n\nSign On Message: HX-R8500 64MB DDR VGA BIOS\n", 0},
             {{"-c"}, checksum_line(r8500_view), 0},
             {{"-s", "out.rom"}, saved("out.rom", r8500_view), 0},
             {{"-p", "new.rom"},
              head("113-70342-118", "113-70342-120", "0x514C", "0x514C") +
                  "R200 Parallel ROM: TVO/DVO inverted.\nUse '-pi' option to write inverted BIOS image.\n",
              1},
             // The option the refusal names is no command here: the help, and the part untouched.
             {{"-pi", "new.rom"},
              "\nExample of use: QRV14 -p BIOS.ROM\n"
              " -p <filename>  Flash the ROM using <filename>, then do compare and checksum.\n"
              " -s <filename>  Read ROM and save to <filename>.\n"
              " -v            Display VGA card model name and BIOS version.\n"
              " -c            Display ROM check sum.\n",
              0},
         },
         {{"ati-inverted.rom", inverted, r8500_view}},
         {{"out.rom", r8500_view}}},
    };
    for (const ExampleRow& row : rows)
        run_example(row);
}

} // namespace
