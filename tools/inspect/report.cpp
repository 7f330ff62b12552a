// The inspector's report. Every value comes from the readers the program
// itself uses, over the same bytes the program gives them: the image check
// and the part number over the image's declared length, the identity
// searches over at most 64 KB from the image start, the NVIDIA size rule,
// control block and CRC-32 over the ROM size.
#include "tools/inspect/report.h"

#include <algorithm>
#include <cstring>

#include "image/nv_layout.h"
#include "nv/eeprom.h"

using namespace image;

namespace {

constexpr uint16_t NVIDIA_VENDOR = 0x10DE;

// A text as C would write it: printable ASCII as is, the rest escaped.
void put_text(FILE* out, const char* s, size_t n)
{
    std::fputc('"', out);
    // Stops at n bytes or at the first NUL, whichever comes first, so a fixed-size field can be
    // passed whole whether or not it is terminated.
    for (size_t i = 0; i < n && s[i]; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '\n')
            std::fputs("\\n", out);
        else if (c == '\r')
            std::fputs("\\r", out);
        else if (c == '\t')
            std::fputs("\\t", out);
        else if (c == '"' || c == '\\')
            std::fprintf(out, "\\%c", c);
        else if (c < 0x20 || c > 0x7E)
            std::fprintf(out, "\\x%02X", c);
        else
            std::fputc(c, out);
    }
    std::fputc('"', out);
}

const char* check_text(ImageCheck c)
{
    // There is no default case, so a compiler can warn when a new ImageCheck value is left out;
    // the return after the switch covers values outside the list.
    switch (c) {
    case IMAGE_OK: return "valid";
    case IMAGE_NO_55: return "invalid: byte 0 is not 0x55";
    case IMAGE_NO_AA: return "invalid: byte 1 is not 0xAA";
    case IMAGE_ZERO_LENGTH: return "invalid: the length byte is 0";
    case IMAGE_BAD_SUM: return "invalid: the sum must be 0x00";
    case IMAGE_SHORT: return "invalid: the image runs past the end of the file";
    }
    return "invalid";
}

// Prints the raw header facts even when the image is invalid, so the reader can see why the check
// failed. Nothing here stops the rest of the report.
void header_lines(FILE* out, const char* in, Bytes whole)
{
    std::fprintf(out, "%sExpansion ROM header: ", in);
    if (has_rom_signature(whole))
        std::fputs("55 AA", out);
    else
        std::fprintf(out, "no 55 AA signature (bytes %02X %02X)", whole.size() > 0 ? whole[0] : 0,
                     whole.size() > 1 ? whole[1] : 0);
    // With no byte at the length offset, read_u8 fails and the length part is left out instead of
    // showing a made-up 0.
    uint8_t blocks = 0;
    if (read_u8(whole, OFF_LENGTH, &blocks))
        std::fprintf(out, ", length byte 0x%02X = %u bytes", blocks, image_length(whole));
    std::fprintf(out, "; %zu bytes from the image start to the end of the file\n", whole.size());

    ImageCheck c = check_image(whole);
    std::fprintf(out, "%sImage checksum: 8-bit sum 0x%02X, %s\n", in, image_checksum(whole), check_text(c));
    // The sum is printed whatever rom_checksum returns; its result only tells whether bytes past
    // the end of the file had to be counted as ffh.
    uint16_t sum = 0;
    bool full = rom_checksum(whole, &sum);
    std::fprintf(out, "%sROM checksum (fill unused with ffh): %04X%s\n", in, sum,
                 full ? "" : " (bytes past the end of the file counted as ffh)");
}

// The pointer is read a second time beside pci_ids_by_pointer to tell apart the reasons for
// finding nothing: no room for the pointer, a pointer of 0, or a pointer leading past the end. A
// structure without its "PCIR" signature still counts as found, and its IDs are shown with a
// remark.
void pci_lines(FILE* out, const char* in, Bytes ident)
{
    std::fprintf(out, "%sPCI IDs by pointer: ", in);
    uint16_t ptr = 0;
    PciIds p = pci_ids_by_pointer(ident);
    if (!read_u16(ident, OFF_PCI_POINTER, &ptr))
        std::fputs("none (the image ends before offset 0x18)\n", out);
    else if (ptr == 0)
        std::fputs("none (the pointer at 0x18 is 0)\n", out);
    else if (!p.found)
        std::fprintf(out, "pointer 0x%04X leads past the end of the image\n", ptr);
    else
        std::fprintf(out, "structure at 0x%04X (%s), vendor 0x%04X, device 0x%04X\n", p.offset,
                     p.signature ? "\"PCIR\"" : "no \"PCIR\" there", p.vendor, p.device);

    // The search is independent of the pointer, so the two lines can disagree. When it fails
    // although find_pcir has a hit, the signature is there but the IDs behind it are cut off.
    PciIds s = pci_ids_by_search(ident);
    std::fprintf(out, "%sPCI IDs by search: ", in);
    if (s.found)
        std::fprintf(out, "\"PCIR\" at 0x%04X, vendor 0x%04X, device 0x%04X\n", s.offset, s.vendor, s.device);
    else if (find_pcir(ident) != NOT_FOUND)
        std::fprintf(out, "\"PCIR\" at 0x%04lX, its IDs lie past the end of the image\n", find_pcir(ident));
    else
        std::fputs("none (no \"PCIR\" in offsets 0 to 1023)\n", out);
}

// Boards with an HDCP chip keep the top 1 KB of their part: -p refuses an
// image longer than 64512 bytes on parallel flash and on a 64 KB serial
// part, longer than 130048 on a 128 KB serial part.
void hdcp_line(FILE* out, const char* in, Bytes whole, Bytes ident)
{
    // The chip is recognised by the device ID found by pointer; without one the line is left out.
    PciIds p = pci_ids_by_pointer(ident);
    if (!p.found || !is_hdcp_chip(p.device))
        return;
    const uint32_t len = image_length(whole);
    const uint32_t small = usable_size(p.device, 0x10000), large = usable_size(p.device, 0x20000);
    std::fprintf(out, "%sHDCP board (device 0x%04X): the top 1024 bytes of the part are never written; ", in,
                 p.device);
    // The limits are tested from small to large. An image of 65536 bytes exceeds 64512 but not
    // 130048 and takes the middle branch; one of 130560 bytes exceeds both and takes the last.
    if (len <= small)
        std::fprintf(out, "the image's %u bytes fit\n", len);
    else if (len <= large)
        std::fprintf(out,
                     "the image's %u bytes are too many for parallel flash and a 64 KB serial part (%u), "
                     "not for a 128 KB serial part (%u)\n",
                     len, small, large);
    else
        std::fprintf(out, "the image's %u bytes are too many for any part (at most %u)\n", len, large);
}

// Takes the slice cut to the declared length, so a part number lying beyond that length is not
// reported even if the file holds it. PartNumSearch returns 0 on success; any other result prints
// "none" and leaves pn unused.
void part_number_line(FILE* out, const char* in, Bytes image)
{
    char pn[PARTNUM_BUF] = {};
    std::fprintf(out, "%sPart number: ", in);
    if (PartNumSearch(image, pn, nullptr) == 0)
        std::fprintf(out, "%s, version number %ld\n", pn, part_number_version(pn));
    else
        std::fputs("none\n", out);
}

// Three outcomes: a complete record is printed and ends the function; a truncated one and a
// missing one get different first lines, but both go on to the legacy table, because a truncated
// record is treated as no record.
void board_lines(FILE* out, const char* in, Bytes ident)
{
    BoardRecord r = read_board_record(ident);
    if (r.found) {
        char ver[16];
        format_bios_version(r, ver, sizeof ver);
        std::fprintf(out, "%sBoard record: at 0x%04X, version %u\n", in, r.offset, r.version);
        std::fprintf(out, "%s  Model name: ", in);
        // The model field goes in with its full size as the limit, so put_text cannot run into the
        // field behind it.
        put_text(out, r.model, sizeof r.model);
        std::fprintf(out, "\n%s  BIOS version: ", in);
        put_text(out, ver, sizeof ver);
        std::fprintf(out, "\n%s  Card number: %u\n", in, r.card_number);
        return;
    }
    if (r.truncated)
        std::fprintf(out, "%sBoard record: \"$HX\" at 0x%04X, but its fields run past the end: taken as none\n", in,
                     r.offset);
    else
        std::fprintf(out, "%sBoard record: none (a legacy image)\n", in);
    // The parts of the legacy answer can be missing one by one: the device ID, the model, the
    // version and the card number each have their own text for "no value".
    LegacyBoard l = legacy_board(ident);
    std::fprintf(out, "%s  Legacy board table: ", in);
    if (l.has_device)
        std::fprintf(out, "device 0x%04X", l.device);
    else
        std::fputs("no device ID", out);
    std::fprintf(out, ", model %s, BIOS version %s, card number ", l.model ? l.model : "(no line)",
                 l.version ? l.version : "(no line)");
    // 0xFF is tested before printing, because it marks the absence of a card number and would
    // otherwise appear as card 255.
    if (l.card_number == NO_CARD_NUMBER)
        std::fputs("none (0xFF)\n", out);
    else
        std::fprintf(out, "%u\n", l.card_number);
}

void sign_on_line(FILE* out, const char* in, Bytes ident)
{
    SignOn s = read_sign_on(ident);
    std::fprintf(out, "%sSign-on message: at 0x%04X%s, ", in, s.offset, s.from_prefix ? " (an \"HX-\"/\"ZT-\" text)" : "");
    // The length bounds the text, but put_text also ends at a NUL inside it, so the printed text
    // can be shorter than s.length.
    put_text(out, s.text, s.length);
    std::fputc('\n', out);
}

void marker_line(FILE* out, const char* in, Bytes ident)
{
    static const char* const MARKERS[] = {"4x16",         "8x16",         "$KQ48RW",      "hv832",
                                          "hv867",        "lcemu1pn.002", "lcemu1pn.hv4", "lcemu1pn.hv5",
                                          "lcemu1pn.hv7", "lcemu1pn.hv8", "lcemu1pn.f01"};
    std::fprintf(out, "%sLegacy markers:", in);
    bool any = false;
    // Each marker gets its own search and at most one entry. `any` puts a comma before every hit
    // but the first and decides whether the line ends with "none".
    for (const char* m : MARKERS) {
        long at = find_legacy_marker(ident, m);
        if (at != NOT_FOUND) {
            std::fprintf(out, "%s %s at 0x%04lX", any ? "," : "", m, at);
            any = true;
        }
    }
    std::fputs(any ? "\n" : " none\n", out);
}

// The cases go from least to most known: a length byte of 0, no length byte at all, a size rule
// that could be followed only in part, and a complete size. Only the last reaches the version and
// the CRC, since both work on the ROM size.
void nvidia_lines(FILE* out, const char* in, Bytes whole)
{
    NvRomSize sz = nv_rom_size(whole);
    std::fprintf(out, "%sNVIDIA ROM size: ", in);
    if (sz.zero_length) {
        std::fputs("none: the length byte is 0 (\"Error: found zero ROM size.\")\n", out);
        return;
    }
    // A length byte of 0 was dealt with above, so a size of 0 here can only mean that the byte
    // could not be read.
    if (!sz.ok && sz.blocks_size == 0) {
        std::fputs("none: the image ends before its length byte\n", out);
        return;
    }
    // The parts of the rule found so far are printed before sz.ok is tested, so a file that ends
    // too early still shows how far the rule got.
    std::fprintf(out, "length byte x 512 = %u", sz.blocks_size);
    if (sz.has_cfg) {
        std::fprintf(out, "; display configuration block at 0x%04X", sz.cfg_offset);
        if (sz.cfg_counted)
            std::fprintf(out, ", %u blocks of 128", sz.cfg_blocks);
        else if (sz.ok)
            std::fputs(", not above the length: not counted", out);
    }
    if (!sz.ok) {
        std::fputs("; the rest of the rule lies past the end of the file\n", out);
        return;
    }
    std::fprintf(out, "; ROM size %u bytes\n", sz.size);

    // The ROM size can exceed the file, and a span must not be cut beyond its end, so the smaller
    // of the two is taken. The version search then works on what is there.
    Bytes rom = whole.first(std::min<size_t>(whole.size(), sz.size));
    NvVersion v = nv_bios_version(rom);
    std::fprintf(out, "%sNVIDIA BIOS version: ", in);
    // The version bytes are stored lowest part first and printed from index 3 down: 11 02 70 05 in
    // hex reads 5.70.02.11. The first part has no leading zero, the others have two digits. A BIT
    // header adds the OEM byte as a fifth part.
    switch (v.kind) {
    case NV_VERSION_NONE:
        std::fputs("none (no control block signature)\n", out);
        break;
    case NV_VERSION_BMP0:
        std::fprintf(out, "BMP block at 0x%04X, version 0: unavailable\n", v.block);
        break;
    case NV_VERSION_BMP:
        std::fprintf(out, "BMP block at 0x%04X, version %u: %X.%02X.%02X.%02X\n", v.block, v.bmp_version,
                     v.bytes[3], v.bytes[2], v.bytes[1], v.bytes[0]);
        break;
    case NV_VERSION_BIT:
        std::fprintf(out, "BIT header at 0x%04X, version bytes at 0x%04X: %X.%02X.%02X.%02X.%02X\n", v.block,
                     v.pointer, v.bytes[3], v.bytes[2], v.bytes[1], v.bytes[0], v.oem);
        break;
    }
    std::fprintf(out, "%sCRC-32 of the ROM size: ", in);
    // BufCrc32 is given the full ROM size, not the size of the slice, so a short file must be
    // turned away first or the read would run past the buffer.
    if (rom.size() < sz.size)
        std::fprintf(out, "none: the file holds %zu of the %u bytes\n", rom.size(), sz.size);
    else
        std::fprintf(out, "%08X\n", ~BufCrc32(rom.data(), sz.size));
}

// The sign-on lines of the NVIDIA road's identity command.
void nvidia_sign_on_lines(FILE* out, const char* in, Bytes ident)
{
    // The newer rule needs "PCIR" for its message but not for its source version. The two lines
    // are therefore decided separately: a newer image can show "none" for the message and still
    // give a version.
    NvSignOn s = nv_sign_on(ident);
    std::fprintf(out, "%sNVIDIA sign-on message: ", in);
    if (s.newer && !s.has_pcir) {
        std::fprintf(out, "none (the newer rule, \"Version\" at 0x%04X; no \"PCIR\" in offsets 0 to 1023)\n",
                     s.version_at);
    } else {
        if (s.newer)
            std::fprintf(out, "at 0x%04X (the newer rule, \"Version\" at 0x%04X), ", s.offset, s.version_at);
        else
            std::fprintf(out, "at 0x%04X (the older rule), ", s.offset);
        put_text(out, s.text, sizeof s.text);
        std::fputc('\n', out);
    }
    // The second line depends on the rule alone: the newer rule has a source version here, the
    // older one a second sign-on line.
    if (s.newer) {
        std::fprintf(out, "%sNVIDIA source BIOS version: ", in);
        put_text(out, s.source_version, sizeof s.source_version);
    } else {
        std::fprintf(out, "%sNVIDIA second sign-on line: ", in);
        put_text(out, s.second, sizeof s.second);
    }
    std::fputc('\n', out);
}

// One image: `whole` runs from its start to the end of the file.
InspectResult image_lines(FILE* out, const char* in, Bytes whole, const InspectOptions& opt)
{
    // The readers get three different slices, and each must keep its own: the header, HDCP length
    // and NVIDIA size readers take `whole`, the part number takes `image`, and the identity
    // readers take `ident`. Swapping them would make the report differ from what the program sees.
    header_lines(out, in, whole);
    // The program reads the part number from the image's declared length,
    // the identity items from at most 64 KB.
    Bytes image = whole.first(std::min<size_t>(whole.size(), image_length(whole)));
    // Both slices are cut to the bytes that exist. A length byte of 0x80 declares 65536 bytes; in
    // a file of 40000 bytes both the image and the identity slice end at 40000.
    Bytes ident = whole.first(std::min<size_t>(whole.size(), IDENTITY_READ));
    pci_lines(out, in, ident);
    hdcp_line(out, in, whole, ident);
    part_number_line(out, in, image);
    board_lines(out, in, ident);
    sign_on_line(out, in, ident);
    marker_line(out, in, ident);
    // The vendor found by pointer decides, not the one found by search; --nvidia shows the lines
    // in either case.
    if (opt.nvidia || pci_ids_by_pointer(ident).vendor == NVIDIA_VENDOR) {
        nvidia_sign_on_lines(out, in, ident);
        nvidia_lines(out, in, whole);
    }
    // Only the image check sets the result. A missing part number, board record or PCI structure
    // is reported but does not make the image invalid.
    return check_image(whole) == IMAGE_OK ? INSPECT_VALID : INSPECT_INVALID;
}

} // namespace

// A container is walked twice: the first pass prints the slot table and judges the offsets, the
// second prints the image of each usable slot. The table thus stands complete before the longer
// reports.
InspectResult inspect_file(FILE* out, const char* name, Bytes file, const InspectOptions& opt)
{
    if (file_kind(file) == FILE_SINGLE) {
        std::fprintf(out, "%s: a single BIOS image, %zu bytes\n", name, file.size());
        return image_lines(out, "", file, opt);
    }

    FILEHEADER h = read_file_header(file);
    std::fprintf(out, "%s: a BIOS file container (\"$HX0\"), %zu bytes\n", name, file.size());
    bool any = false, all_valid = true;
    for (size_t s = 0; s < SLOTS; ++s) {
        uint32_t off = h.MemTypeOffset[s];
        // An offset of 0 marks an unused slot, since the container's own header stands there. An
        // empty slot does not spoil the result.
        if (off == 0) {
            std::fprintf(out, "Slot %zu: empty\n", s);
            continue;
        }
        // An offset equal to the file size is refused too, as no byte is left there. One such slot
        // makes the whole container invalid, even if its other images pass.
        if (off >= file.size()) {
            std::fprintf(out, "Slot %zu: offset 0x%08X, past the end of the file\n", s, off);
            all_valid = false;
            continue;
        }
        uint8_t card = file_card_number(slot_image(file, off));
        std::fprintf(out, "Slot %zu: offset 0x%08X, card number ", s, off);
        if (card == NO_CARD_NUMBER)
            std::fputs("none (0xFF)\n", out);
        else
            std::fprintf(out, "%u\n", card);
        any = true;
    }
    for (size_t s = 0; s < SLOTS; ++s) {
        uint32_t off = h.MemTypeOffset[s];
        // The same tests as in the first pass; subspan must not be given an offset past the end.
        if (off == 0 || off >= file.size())
            continue;
        std::fprintf(out, "\nSlot %zu image:\n", s);
        // The slice runs to the end of the file, not to the next slot, so the byte count in the
        // header line also covers the images stored behind this one.
        if (image_lines(out, "  ", file.subspan(off), opt) != INSPECT_VALID)
            all_valid = false;
    }
    if (!any)
        std::fputs("No image: every slot is empty or lies past the end of the file\n", out);
    // With all slots empty, all_valid is still true, so `any` is needed to report a container
    // without an image as invalid.
    return any && all_valid ? INSPECT_VALID : INSPECT_INVALID;
}
