// Fuzz target: the BIOS file readers both roads share, over one hostile
// file: single image or container and the image chosen for each kind of
// board, part number, board record, sign-on rules, legacy markers, the
// PCI data structure by pointer and by search, and both checksums. Beyond
// "no crash", each result must keep the promise its reader documents
// (found items lie inside the bytes held, texts end where they say).
#include <cstdint>
#include <cstring>

#include "fuzz/support.h"
#include "image/layout.h"

using namespace image;

namespace {

// The IDs are the four bytes after the four-byte signature, so a structure at offset 0x40 needs
// bytes 0x44 to 0x47 held. A result that is not found promises nothing about its offset.
void check_pci(Bytes b, const PciIds& ids)
{
    if (ids.found)
        fuzz::check(holds(b, ids.offset + 4, 4), "PCI IDs found past the bytes held");
}

// Runs on the whole input and again on each container slot's image, so it must accept an empty or
// cut-off span.
void check_image_readers(Bytes b)
{
    (void)has_rom_signature(b);
    fuzz::check(image_length(b) <= MAX_IMAGE, "image length above 255 blocks");

    check_pci(b, pci_ids_by_pointer(b));
    // Kept for the legacy board check below, which relies on the search and not on the pointer.
    const PciIds searched = pci_ids_by_search(b);
    check_pci(b, searched);
    // The order of the tests matters: NOT_FOUND is ruled out before the cast to size_t, and
    // holds() comes before the four bytes are compared.
    const long pcir = find_pcir(b);
    if (pcir != NOT_FOUND)
        fuzz::check(pcir <= static_cast<long>(PCIR_SEARCH_LAST) && holds(b, static_cast<size_t>(pcir), 4) &&
                        std::memcmp(&b[static_cast<size_t>(pcir)], "PCIR", 4) == 0,
                    "PCIR search hit is no PCIR inside the window");

    char part[PARTNUM_BUF];
    // The fill value makes a write visible: after a failed search the first byte must still be
    // 0x5A.
    std::memset(part, 0x5A, sizeof part);
    uint16_t ati = 0;
    if (PartNumSearch(b, part, &ati) == 0) {
        fuzz::check(part[PARTNUM_LEN] == 0 && std::strncmp(part, "113-", 4) == 0, "part number not terminated");
        (void)part_number_version(part);
        (void)part_numbers_same_board(part, "113-70342-118");
    } else {
        fuzz::check(static_cast<uint8_t>(part[0]) == 0x5A, "failed part-number search wrote the buffer");
    }

    const BoardRecord r = read_board_record(b);
    if (r.found) {
        fuzz::check(holds(b, r.offset, record_size(r.version)), "board record found past the bytes held");
        fuzz::check(std::strlen(r.model) <= 2 * MODEL_PART, "model name too long");
        char version[8];
        format_bios_version(r, version, sizeof version);
    } else if (r.truncated) {
        fuzz::check(r.card_number == NO_CARD_NUMBER, "truncated record with a card number");
    }

    const SignOn s = read_sign_on(b);
    fuzz::check(s.length <= SIGNON_MAX && s.text[s.length] == 0 && std::strlen(s.text) == s.length,
                "sign-on text and length disagree");
    if (s.length > 0)
        fuzz::check(holds(b, s.offset, s.length), "sign-on text past the bytes held");
    // The limit applies to the last character: a text at offset 100 with length 10 ends at 109.
    // Texts found by prefix are exempt from it.
    if (!s.from_prefix && s.length > 0)
        fuzz::check(s.offset + s.length - 1 <= SIGNON_LAST, "sign-on text past its last offset");

    // Both window limits bound the marker's first byte and are inclusive; holds() covers the rest
    // of its length.
    for (const char* m : {"4x16", "8x16", "$KQ48RW", "hv832", "lcemu1pn.hv4"}) {
        const long at = find_legacy_marker(b, m);
        if (at != NOT_FOUND)
            fuzz::check(at >= static_cast<long>(LEGACY_FIRST) && at <= static_cast<long>(LEGACY_LAST) &&
                            holds(b, static_cast<size_t>(at), std::strlen(m)),
                        "legacy marker outside its window");
    }
    const LegacyBoard l = legacy_board(b);
    fuzz::check(!l.has_device || searched.found, "legacy device without a PCI data structure");
    fuzz::check(GetCardNoForNoTable(b) == l.card_number, "two answers for one legacy card number");
    (void)file_card_number(b);

    // The implication runs one way: a pass demands a zero sum and a complete image, while a
    // refusal is accepted for whatever reason.
    const ImageCheck c = check_image(b);
    if (c == IMAGE_OK)
        fuzz::check(image_checksum(b) == 0 && image_length(b) <= b.size(), "image passed with a bad sum");
    uint16_t sum = 0;
    if (rom_checksum(b, &sum))
        fuzz::check(image_length(b) <= b.size(), "ROM checksum complete over missing bytes");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Bytes file(data, size);
    check_image_readers(file);

    const FILEHEADER h = read_file_header(file);
    const FileKind kind = file_kind(file);
    // Each input is tried with four board numbers, one of them the no-number value, with and
    // without the override, making eight choices.
    for (uint8_t board : {uint8_t{0}, uint8_t{1}, uint8_t{2}, NO_CARD_NUMBER}) {
        for (bool uncheck : {false, true}) {
            const ImageChoice c = choose_image(file, board, uncheck);
            fuzz::check(c.kind == kind, "image choice disagrees with the file kind");
            // A negative slot means none was chosen. The upper bound is tested before the slot
            // indexes the header, and offset 0 marks an unused entry.
            if (c.slot >= 0)
                fuzz::check(c.kind == FILE_CONTAINER && c.slot < static_cast<int>(SLOTS) &&
                                h.MemTypeOffset[c.slot] == c.lPtr && c.lPtr != 0,
                            "image choice names a slot the header does not hold");
            // With the override on, an image that was tried must not be refused over its card
            // number.
            if (uncheck && c.tried)
                fuzz::check(c.cCardNo == 0, "unchecked choice refused an image");
        }
    }
    // Each slot's image as the identity checks read it, and its readers.
    if (kind == FILE_CONTAINER) {
        for (uint32_t off : h.MemTypeOffset) {
            if (off == 0)
                continue;
            const Bytes img = slot_image(file, off);
            // The slot image must point into the input itself; for an empty one the pointer is not
            // looked at.
            fuzz::check(img.size() <= IDENTITY_READ && (img.empty() || img.data() + img.size() <= data + size),
                        "slot image past the file");
            check_image_readers(img);
        }
    }
    return 0;
}
