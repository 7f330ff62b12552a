// Readers of the BIOS image layout. Each one checks with holds() before it
// touches a byte, so a hostile image (pointers past the end, records in the
// last bytes, lengths that wrap) is read as "absent", never past the buffer.
#include "image/layout.h"

#include <cstdio>
#include <cstring>

namespace image {

// Nothing is stored until the bounds test has passed, so a caller may preset its variable and use
// it as the default for a byte that is not held.
bool read_u8(Bytes b, size_t off, uint8_t* out) {
    if (!holds(b, off, 1)) return false;
    *out = b[off];
    return true;
}

// The bytes 40 06 give 0x0640. PartNumSearch ignores the result and relies on its preset 0
// surviving a failed read.
bool read_u16(Bytes b, size_t off, uint16_t* out) {
    if (!holds(b, off, 2)) return false;
    *out = static_cast<uint16_t>(b[off] | (b[off + 1] << 8));
    return true;
}

// Each byte is widened to 32 bits before its shift; as a plain int, a top byte of 0x80 or more
// would be shifted into the sign bit.
bool read_u32(Bytes b, size_t off, uint32_t* out) {
    if (!holds(b, off, 4)) return false;
    *out = static_cast<uint32_t>(b[off]) | (static_cast<uint32_t>(b[off + 1]) << 8) |
           (static_cast<uint32_t>(b[off + 2]) << 16) | (static_cast<uint32_t>(b[off + 3]) << 24);
    return true;
}

long find_bytes(Bytes b, size_t first, size_t last, const void* pat, size_t n) {
    // Keeps the subtraction below from wrapping when the pattern is longer than the buffer, and
    // keeps p[0] from being read out of an empty pattern.
    if (n == 0 || n > b.size()) return NOT_FOUND;
    size_t top = b.size() - n;  // last start at which the pattern still fits
    // The clamp keeps memcmp inside b: with 100 bytes held and n = 4, no start above 96 is tried.
    // If first lies above last, the loop does not run and the result is NOT_FOUND.
    if (last > top) last = top;
    const auto* p = static_cast<const uint8_t*>(pat);
    for (size_t off = first; off <= last; ++off) {
        if (b[off] == p[0] && std::memcmp(&b[off], p, n) == 0) return static_cast<long>(off);
    }
    return NOT_FOUND;
}

long find_text(Bytes b, size_t first, size_t last, const char* text) {
    return find_bytes(b, first, last, text, std::strlen(text));
}

// ---- Expansion-ROM header and PCI data structure -------------------------

bool has_rom_signature(Bytes b) {
    return holds(b, 0, 2) && b[0] == ROM_SIGNATURE_0 && b[1] == ROM_SIGNATURE_1;
}

// This is the declared length, which may exceed the bytes held: a byte of 0x80 gives 65536 and
// 0xFF gives 130560.
uint32_t image_length(Bytes b) {
    uint8_t blocks = 0;
    if (!read_u8(b, OFF_LENGTH, &blocks)) return 0;
    return blocks * static_cast<uint32_t>(BLOCK);
}

// Reads the IDs at +4 and +6. If either is not held, a fresh PciIds goes back, so a vendor already
// read does not appear beside found == false.
static PciIds pci_ids_at(Bytes b, size_t off) {
    PciIds ids;
    if (!read_u16(b, off + 4, &ids.vendor) || !read_u16(b, off + 6, &ids.device)) return PciIds{};
    ids.found = true;
    ids.offset = static_cast<uint32_t>(off);
    ids.signature = holds(b, off, 4) && std::memcmp(&b[off], "PCIR", 4) == 0;
    return ids;
}

PciIds pci_ids_by_pointer(Bytes b) {
    uint16_t ptr = 0;
    if (!read_u16(b, OFF_PCI_POINTER, &ptr) || ptr == 0) return PciIds{};
    return pci_ids_at(b, ptr);
}

long find_pcir(Bytes b) {
    return find_text(b, 0, PCIR_SEARCH_LAST, "PCIR");
}

// A hit here has signature true as well, because the search matched those four bytes;
// pci_ids_by_pointer gives no such assurance.
PciIds pci_ids_by_search(Bytes b) {
    long off = find_pcir(b);
    if (off == NOT_FOUND) return PciIds{};
    return pci_ids_at(b, static_cast<size_t>(off));
}

// ---- ATI ROM header and part number --------------------------------------

int PartNumSearch(Bytes rombuf, char* BiosPartNum, uint16_t* ATiROMpointer) {
    uint16_t ati = 0;
    read_u16(rombuf, OFF_ATI_POINTER, &ati);
    // Stored before the first return, so the caller gets the header pointer even when there is no
    // part number.
    if (ATiROMpointer) *ATiROMpointer = ati;

    uint16_t text = 0;
    if (!read_u16(rombuf, size_t{ati} + ATI_PARTNUM_POINTER, &text)) return 1;

    // The search stops at the text's NUL, or at the end of the bytes held.
    size_t end = text;
    while (end < rombuf.size() && rombuf[end] != 0) ++end;
    // Keeps end - 4 from wrapping. It also catches a text pointer past the buffer: end then still
    // equals text, and rombuf.first(end) would be out of range.
    if (end - text < 4) return 1;
    long hit = find_text(rombuf.first(end), text, end - 4, "113-");
    // The 13 characters are checked against the whole buffer, not the text's end, because a NUL
    // may fall among them.
    if (hit == NOT_FOUND || !holds(rombuf, static_cast<size_t>(hit), PARTNUM_LEN)) return 1;

    // Once a NUL is met, the rest is written as 0, so bytes behind a short part number are not
    // copied. BiosPartNum needs 14 bytes.
    bool ended = false;
    for (size_t i = 0; i < PARTNUM_LEN; ++i) {
        char c = static_cast<char>(rombuf[static_cast<size_t>(hit) + i]);
        if (c == 0) ended = true;
        BiosPartNum[i] = ended ? 0 : c;
    }
    BiosPartNum[PARTNUM_LEN] = 0;
    return 0;
}

// For 113-70342-118 the first seven characters add nothing, '4' and '2' make 42, the '-' counts as
// 0 and makes 420, and the last three digits give 420118. At most six digits count, so v stays
// below a million.
long part_number_version(const char* part) {
    long v = 0;
    for (size_t i = 0; i < PARTNUM_LEN && part[i] != 0; ++i) {
        char c = (i < 7 || part[i] == '-') ? '0' : part[i];
        if (c < '0' || c > '9') break;
        v = v * 10 + (c - '0');
    }
    return v;
}

bool part_numbers_same_board(const char* a, const char* b) {
    return std::strncmp(a, b, 7) == 0;
}

// ---- Board record ----------------------------------------------------------

long find_board_record(Bytes b) {
    return find_text(b, RECORD_SEARCH_FIRST, RECORD_SEARCH_LAST, "$HX");
}

BoardRecord read_board_record(Bytes b) {
    BoardRecord r;
    long at = find_board_record(b);
    if (at == NOT_FOUND) return r;
    size_t off = static_cast<size_t>(at);
    r.offset = static_cast<uint32_t>(off);
    // "$HX" may stand in the last three bytes held, without even a version.
    if (!read_u8(b, off + REC_VERSION, &r.version) || !holds(b, off, record_size(r.version))) {
        // The offset stays set to show where the record begins, while a version that was already
        // read goes back to 0.
        r.truncated = true;
        r.version = 0;
        return r;
    }
    // From here on the whole record is held, so rec is indexed without further tests: 15 bytes
    // below version 18, 40 from 18 and 190 from 22.
    const uint8_t* rec = &b[off];
    size_t parts = r.version >= REC_TWO_PART_NAME ? 2 : 1;
    char name[2 * MODEL_PART] = {};
    std::memcpy(name, rec + REC_MODEL1, MODEL_PART);
    if (parts == 2) std::memcpy(name + MODEL_PART, rec + REC_MODEL2, MODEL_PART);
    // A NUL in the first part ends the name, and the second part is then dropped. At most 16
    // characters are copied, so the zeroed 17th byte of model ends the text.
    for (size_t i = 0; i < parts * MODEL_PART && name[i] != 0; ++i) r.model[i] = name[i];
    r.letter = static_cast<char>(rec[REC_LETTER]);
    r.number = rec[REC_NUMBER];
    r.card_number = rec[REC_CARD];
    r.has_suffix = r.version >= REC_SUFFIX_VERSION;
    // Offset 189 is read only with a suffix, since record_size covers it only from version 22.
    r.suffix = r.has_suffix ? static_cast<char>(rec[REC_SUFFIX]) : 0;
    r.found = true;
    return r;
}

// snprintf cuts the text to cap and ends it with a NUL. The longest form, such as F255a, takes six
// bytes with its NUL.
void format_bios_version(const BoardRecord& r, char* out, size_t cap) {
    if (cap == 0) return;
    if (r.has_suffix)
        std::snprintf(out, cap, "%c%d%c", r.letter, r.number, r.suffix);
    else
        std::snprintf(out, cap, "%c%d", r.letter, r.number);
}

// ---- Sign-on message -------------------------------------------------------

// Copies the text at `start` up to its NUL, at most `max` characters and
// never past offset `last` or the bytes held.
static void take_text(Bytes b, size_t start, size_t last, size_t max, SignOn* s) {
    s->offset = static_cast<uint32_t>(start);
    size_t n = 0;
    // The limits are tested before the byte is read, so a start past the buffer gives an empty
    // text. With max at 128, the 129th byte of text is left for the NUL.
    while (n < max && start + n <= last && start + n < b.size() && b[start + n] != 0) {
        s->text[n] = static_cast<char>(b[start + n]);
        ++n;
    }
    s->text[n] = 0;
    s->length = static_cast<uint32_t>(n);
}

SignOn read_sign_on(Bytes b) {
    SignOn s;
    size_t start = SIGNON_OFFSET;
    // From 130 the text can have 128 characters up to offset 257, but from 133 only 125.
    if (holds(b, SIGNON_OFFSET, 1) && b[SIGNON_OFFSET] == ' ') start += SIGNON_SKIP;
    take_text(b, start, SIGNON_LAST, SIGNON_MAX, &s);

    // A text that begins with a digit, blank, mark, control character or
    // NUL is no sign-on; the maker's "HX-" or "ZT-" text replaces it.
    uint8_t first = holds(b, start, 1) ? b[start] : 0;
    // The comparison is unsigned, so letters, ':' and bytes from 0x80 up count as a sign-on.
    if (first > '9') return s;
    for (size_t off = SIGNON_SEARCH_FIRST; off <= SIGNON_SEARCH_LAST && holds(b, off, 3); ++off) {
        if (std::memcmp(&b[off], "HX-", 3) == 0 || std::memcmp(&b[off], "ZT-", 3) == 0) {
            SignOn p;
            // SIZE_MAX lifts the limit at 257, since a prefix may itself stand as late as 511.
            take_text(b, off, SIZE_MAX, SIGNON_MAX, &p);
            p.from_prefix = true;
            return p;
        }
    }
    // Without a prefix text, the one from the fixed place is returned after all, even if it is
    // empty.
    return s;
}

// ---- Legacy images -----------------------------------------------------------

long find_legacy_marker(Bytes b, const char* marker) {
    return find_text(b, LEGACY_FIRST, LEGACY_LAST, marker);
}

// The first offset of the window at which one of `markers` stands, trying
// them in order at each offset; the index of the hit, or -1.
static int first_marker(Bytes b, const char* const* markers, int n) {
    // The offset loop is the outer one, so position beats list order: with "8x16" at 200 and
    // "4x16" at 300 the result is 1.
    for (size_t off = LEGACY_FIRST; off <= LEGACY_LAST; ++off) {
        for (int i = 0; i < n; ++i) {
            size_t len = std::strlen(markers[i]);
            if (holds(b, off, len) && std::memcmp(&b[off], markers[i], len) == 0) return i;
        }
    }
    return -1;
}

// The device ID picks the case, and some cases then search for marker texts to tell boards apart.
// Fields a case does not set keep their defaults, among them card number 0xFF. The texts are
// literals, so the pointers stay valid after the return.
LegacyBoard legacy_board(Bytes b) {
    LegacyBoard l;
    l.model = "UNKNOWN";
    l.version = "UNKNOWN";
    PciIds ids = pci_ids_by_search(b);
    if (!ids.found) return l;
    l.has_device = true;
    l.device = ids.device;

    switch (ids.device) {
    case 0x5046:
        l.model = "KM16T";
        l.version = "1.0";
        l.card_number = 0;
        break;
    case 0x5159: {
        static constexpr const char* mem[] = {"4x16", "8x16"};
        int hit = first_marker(b, mem, 2);
        if (hit == 0) {
            uint8_t c = 0;
            // This read cannot fail: a marker was found at 128 or later, so offset 0x56 is held.
            read_u8(b, OFF_LEGACY_9, &c);
            l.model = "KQ16RW";
            l.version = "1.0";
            l.card_number = c == '9' ? 1 : 2;
        } else if (hit == 1) {
            l.model = "KQ48RW";
            l.version = find_legacy_marker(b, "$KQ48RW") != NOT_FOUND ? "1.1" : "1.0";
            l.card_number = 0;
        } else {
            l.model = nullptr;
            l.version = nullptr;
        }
        break;
    }
    case 0x514C: {
        static constexpr const char* builds[] = {"lcemu1pn.002", "lcemu1pn.hv4", "lcemu1pn.hv5",
                                                 "lcemu1pn.hv7", "lcemu1pn.hv8", "lcemu1pn.f01"};
        // Runs parallel to builds, so a hit on "lcemu1pn.hv5" (index 2) gives "F2". Both lists and
        // the count passed to first_marker must change together.
        static constexpr const char* versions[] = {"0.1", "F1", "F2", "F3", "F4", "F5"};
        int hit = first_marker(b, builds, 6);
        l.model = "KZ48XN";
        l.version = hit >= 0 ? versions[hit] : "UNKNOWN";
        l.card_number = 1;
        break;
    }
    case 0x5157: {
        static constexpr const char* hv[] = {"hv832", "hv867"};
        int hit = first_marker(b, hv, 2);
        l.card_number = hit == 0 ? 0 : hit == 1 ? 1 : NO_CARD_NUMBER;
        break;
    }
    default:
        break;
    }
    return l;
}

uint8_t GetCardNoForNoTable(Bytes buf) {
    return legacy_board(buf).card_number;
}

// A truncated record also has found false, so such an image is judged by the legacy table.
uint8_t file_card_number(Bytes image) {
    BoardRecord r = read_board_record(image);
    return r.found ? r.card_number : GetCardNoForNoTable(image);
}

// ---- Container ---------------------------------------------------------------

FILEHEADER read_file_header(Bytes file) {
    FILEHEADER h{};
    // Decoding byte by byte makes the result independent of the host's byte order and copes with a
    // file shorter than the header.
    for (size_t i = 0; i < 4; ++i) h.ID[i] = holds(file, i, 1) ? static_cast<char>(file[i]) : 0;
    for (size_t s = 0; s < SLOTS; ++s) {
        uint32_t v = 0;
        for (size_t k = 0; k < 4; ++k) {
            size_t off = 4 + 4 * s + k;
            if (holds(file, off, 1)) v |= static_cast<uint32_t>(file[off]) << (8 * k);
        }
        h.MemTypeOffset[s] = v;
    }
    return h;
}

FileKind file_kind(Bytes file) {
    if (has_rom_signature(file)) return FILE_SINGLE;
    if (holds(file, 0, 4) && std::memcmp(file.data(), "$HX0", 4) == 0) return FILE_CONTAINER;
    return FILE_NOT_BIOS;
}

Bytes slot_image(Bytes file, uint32_t offset) {
    // Must come before the subtraction, which would wrap for an offset past the end.
    if (offset >= file.size()) return {};
    size_t n = file.size() - offset;
    return file.subspan(offset, n < IDENTITY_READ ? n : IDENTITY_READ);
}

ImageChoice choose_image(Bytes file, uint8_t board_card_number, bool uncheck) {
    // When no image is examined, cCardNo keeps its default 0, which also means usable; callers
    // must look at tried first.
    ImageChoice c;
    c.kind = file_kind(file);
    if (c.kind == FILE_SINGLE) {
        Bytes img = slot_image(file, 0);
        c.tried = true;
        c.iSize = static_cast<int32_t>(image_length(img));
        c.cCardNo = card_number_fits(board_card_number, file_card_number(img), uncheck) ? 0 : 1;
        return c;
    }
    if (c.kind != FILE_CONTAINER) return c;

    FILEHEADER h = read_file_header(file);
    for (size_t s = 0; s < SLOTS; ++s) {
        uint32_t off = h.MemTypeOffset[s];
        if (off == 0) continue;
        Bytes img = slot_image(file, off);
        c.tried = true;
        c.slot = static_cast<int>(s);
        c.lPtr = off;
        // Taken from the length byte, so it can reach 130560 although img holds at most 65536
        // bytes.
        c.iSize = static_cast<int32_t>(image_length(img));
        c.cCardNo = card_number_fits(board_card_number, file_card_number(img), uncheck) ? 0 : 1;
        if (c.cCardNo == 0) {
            c.newest = find_board_record(img) != NOT_FOUND;
            return c;
        }
    }
    return c;
}

// ---- Checksums -----------------------------------------------------------------

uint8_t image_checksum(Bytes b) {
    size_t len = image_length(b);
    // Only held bytes are summed, so a sum of 0 does not show that an image is whole; check_image
    // compares the lengths first.
    if (len > b.size()) len = b.size();
    uint8_t sum = 0;
    for (size_t i = 0; i < len; ++i) sum = static_cast<uint8_t>(sum + b[i]);
    return sum;
}

ImageCheck check_image(Bytes b) {
    if (!holds(b, 0, 1) || b[0] != ROM_SIGNATURE_0) return IMAGE_NO_55;
    if (!holds(b, 1, 1) || b[1] != ROM_SIGNATURE_1) return IMAGE_NO_AA;
    uint32_t len = image_length(b);
    if (len == 0) return IMAGE_ZERO_LENGTH;
    if (len > b.size()) return IMAGE_SHORT;
    return image_checksum(b) == 0 ? IMAGE_OK : IMAGE_BAD_SUM;
}

bool rom_checksum(Bytes b, uint16_t* sum) {
    constexpr uint32_t FILL_TO = 0x10000;
    bool complete = holds(b, OFF_LENGTH, 1);
    uint32_t len = image_length(b);
    uint32_t total = 0;
    for (uint32_t i = 0; i < len; ++i) {
        if (i < b.size()) {
            total += b[i];
        } else {
            total += 0xFF;
            complete = false;
        }
    }
    // Adds the fill in one step: a length of 0xC000 leaves 0x4000 bytes of 0xFF, or 0x3FC000. The
    // total stays far below 32 bits even for 130560 bytes of 0xFF.
    if (len < FILL_TO) total += (FILL_TO - len) * 0xFFu;
    *sum = static_cast<uint16_t>(total);
    return complete;
}

} // namespace image
