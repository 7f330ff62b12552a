// Builder of BIOS images and containers (see image/builder.h for the layout).
#include "image/builder.h"

#include <cstring>

#include "image/layout.h"

namespace image {

namespace {

constexpr uint32_t PCIR_SIZE = 24;


// Low byte first: 0x0110 is stored as 10 01. There is no bounds check here; build_image relies on
// check_spec having passed.
void put16(std::vector<uint8_t>& v, uint32_t off, uint16_t x) {
    v[off] = static_cast<uint8_t>(x);
    v[off + 1] = static_cast<uint8_t>(x >> 8);
}

// Text cut to `max` bytes, padded with NUL to `max`.
void put_fixed(std::vector<uint8_t>& v, uint32_t off, const char* text, size_t max) {
    // Writes no padding itself: the NULs are the zeros build_image filled the vector with. Null
    // text leaves the field zero.
    for (size_t i = 0; i < max && text && text[i]; ++i) v[off + i] = static_cast<uint8_t>(text[i]);
}

// Must count as build_image places them: each marker takes its length plus one NUL, and a null
// pointer still takes one byte.
size_t markers_bytes(const ImageSpec& s) {
    size_t n = 0;
    for (const char* m : s.markers) n += (m ? std::strlen(m) : 0) + 1;
    return n;
}

}  // namespace

const char* check_spec(const ImageSpec& s) {
    if (s.size < BLOCK || s.size > MAX_IMAGE || s.size % BLOCK != 0)
        return "size must be a multiple of 512 from 512 to 130560";
    // Negative values pass, and build_image then derives the byte from the size.
    if (s.length_byte > 255) return "length byte must be 0 to 255";
    // Everything but the checksum byte must lie below the image's last byte.
    uint32_t room = s.size - 1;
    if (s.pci_structure && B_PCIR + PCIR_SIZE > room) return "image too small for the PCI data structure";
    if (s.part_text) {
        if (std::strlen(s.part_text) > B_PARTNUM_MAX) return "part-number text longer than 79 characters";
        if (B_PARTNUM + std::strlen(s.part_text) + 1 > room) return "image too small for the part-number text";
    }
    if (s.signon && B_SIGNON + SIGNON_MAX > room) return "image too small for the sign-on message";
    if (s.board.present) {
        // Added as size_t so that, where that is 64 bits wide, an offset near the top of uint32_t
        // cannot wrap and slip under room.
        size_t end = size_t{s.board.offset} + record_size(s.board.version);
        if (end > room) return "board record lies past the image end";
    }
    if (markers_bytes(s) > B_MARKERS_END - B_MARKERS) return "legacy markers do not fit in 64 bytes";
    // Compares the end of the whole marker area, not the bytes used: 0x280 is 640, so a 512-byte
    // image can hold no markers.
    if (!s.markers.empty() && B_MARKERS_END > room) return "image too small for legacy markers";
    for (const Patch& p : s.extra) {
        // Measured against size, not room, so a patch may cover the last byte; that value survives
        // only with CHECKSUM_NONE.
        if (size_t{p.offset} + p.bytes.size() > s.size) return "extra bytes lie past the image end";
    }
    return nullptr;
}

std::vector<uint8_t> build_image(const ImageSpec& s) {
    if (check_spec(s)) return {};
    std::vector<uint8_t> v(s.size, 0x00);

    v[0] = ROM_SIGNATURE_0;
    v[1] = ROM_SIGNATURE_1;
    v[OFF_LENGTH] = static_cast<uint8_t>(s.length_byte >= 0 ? s.length_byte : s.size / BLOCK);

    if (s.pci_structure) {
        put16(v, OFF_PCI_POINTER, static_cast<uint16_t>(B_PCIR));
        std::memcpy(&v[B_PCIR], "PCIR", 4);
        put16(v, B_PCIR + 4, s.vendor);
        put16(v, B_PCIR + 6, s.device);
        put16(v, B_PCIR + 10, PCIR_SIZE);                        // structure length
        v[B_PCIR + 15] = 0x03;                                    // class: display controller
        put16(v, B_PCIR + 16, static_cast<uint16_t>(s.size / BLOCK));  // image length
        v[B_PCIR + 20] = 0x00;                                    // code type: x86
        v[B_PCIR + 21] = 0x80;                                    // last image
    }

    if (s.part_text) {
        put16(v, OFF_ATI_POINTER, static_cast<uint16_t>(B_ATI_HEADER));
        put16(v, B_ATI_HEADER + ATI_PARTNUM_POINTER, static_cast<uint16_t>(B_PARTNUM));
        put_fixed(v, B_PARTNUM, s.part_text, B_PARTNUM_MAX);
    }

    if (s.signon) put_fixed(v, B_SIGNON, s.signon, SIGNON_MAX);

    if (s.board.present) {
        const BoardSpec& b = s.board;
        uint32_t o = b.offset;
        std::memcpy(&v[o], "$HX", 3);
        v[o + REC_VERSION] = b.version;
        put_fixed(v, o + REC_MODEL1, b.model1, MODEL_PART);
        v[o + REC_LETTER] = static_cast<uint8_t>(b.letter);
        v[o + REC_NUMBER] = b.number;
        v[o + REC_CARD] = b.card_number;
        if (b.version >= REC_TWO_PART_NAME) put_fixed(v, o + REC_MODEL2, b.model2, MODEL_PART);
        if (b.version >= REC_SUFFIX_VERSION) v[o + REC_SUFFIX] = static_cast<uint8_t>(b.suffix);
    }

    uint32_t m = B_MARKERS;
    for (const char* marker : s.markers) {
        size_t n = marker ? std::strlen(marker) : 0;
        if (n) std::memcpy(&v[m], marker, n);
        m += static_cast<uint32_t>(n + 1);
    }

    for (const Patch& p : s.extra) {
        if (!p.bytes.empty()) std::memcpy(&v[p.offset], p.bytes.data(), p.bytes.size());
    }

    // The checksum byte is the image's last byte; the sum covers all `size`
    // bytes (a hostile length byte changes neither).
    if (s.checksum != CHECKSUM_NONE) {
        uint8_t sum = 0;
        for (uint32_t i = 0; i + 1 < s.size; ++i) sum = static_cast<uint8_t>(sum + v[i]);
        v[s.size - 1] = static_cast<uint8_t>(0x100 - sum + (s.checksum == CHECKSUM_BAD ? 1 : 0));
    }
    return v;
}

bool fix_image_checksum(std::span<uint8_t> img) {
    uint32_t len = image_length(img);
    if (len == 0 || len > img.size()) return false;
    // Cleared first so that the old checksum does not enter the new sum.
    img[len - 1] = 0;
    img[len - 1] = static_cast<uint8_t>(0x100 - image_checksum(img));
    return true;
}

std::vector<uint8_t> inverted_part(std::span<const uint8_t> image) {
    constexpr size_t BLOCK64 = 0x10000;
    // Rounds up to whole blocks: 0x10001 bytes give 0x20000. An empty image still gives one block.
    const size_t n = image.empty() ? BLOCK64 : (image.size() + BLOCK64 - 1) / BLOCK64 * BLOCK64;
    std::vector<uint8_t> part(n);
    for (size_t off = 0; off < n; ++off) {
        const uint8_t view = off < image.size() ? image[off] : 0xFF;
        // The block number is kept and the low 16 bits are flipped: offset 0x10001 lands at
        // 0x1FFFE. Data is complemented too, so 0x55 is stored as 0xAA and the 0xFF filler as
        // 0x00.
        part[(off & ~(BLOCK64 - 1)) | ((off & (BLOCK64 - 1)) ^ 0xFFFF)] = static_cast<uint8_t>(~view);
    }
    return part;
}

std::vector<uint8_t> build_container(const std::array<std::vector<uint8_t>, 8>& slots) {
    std::vector<uint8_t> f(FILEHEADER_SIZE, 0);
    std::memcpy(f.data(), "$HX0", 4);
    for (size_t s = 0; s < SLOTS; ++s) {
        if (slots[s].empty()) continue;
        // Padding comes before the offset is taken, so the table holds the aligned start: after
        // the 36-byte header the first image begins at 48.
        f.resize((f.size() + 15) & ~size_t{15}, 0);
        uint32_t off = static_cast<uint32_t>(f.size());
        // Slot s has its offset at 4 + 4 * s, low byte first; slot 7 fills bytes 32 to 35, the end
        // of the header.
        for (size_t k = 0; k < 4; ++k) f[4 + 4 * s + k] = static_cast<uint8_t>(off >> (8 * k));
        f.insert(f.end(), slots[s].begin(), slots[s].end());
    }
    return f;
}

} // namespace image
