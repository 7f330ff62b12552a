// The NVIDIA road's size rule and control-block readers, bounded like the
// other image readers: a field the bytes do not hold is absent.
#include "image/nv_layout.h"

namespace image {

// Computes the ROM size from header fields and finds the BIOS version and sign-on texts by
// signature and fixed offset. Both nv_rom_size forms share this one rule: the callback form reads
// byte by byte from wherever `at` leads, and the buffer form supplies byte_of_span as that
// callback. Results start at their defaults, so a reader that gives up early leaves ok false or
// the kind at NONE.
NvRomSize nv_rom_size(ByteSource at, const void* ctx) {
    NvRomSize r;
    uint8_t blocks = 0;
    if (!at(ctx, OFF_LENGTH, &blocks)) return r;
    if (blocks == 0) {
        r.zero_length = true;
        return r;
    }
    r.blocks_size = blocks * static_cast<uint32_t>(BLOCK);
    // Set before the configuration block is looked at, so a failed read below still leaves the
    // plain size, with ok false.
    r.size = r.blocks_size;
    uint8_t disp = 0;
    if (!at(ctx, NV_OFF_DISP_INFO, &disp)) return r;
    r.has_cfg = (disp & 0x80) != 0;
    if (r.has_cfg) {
        uint8_t lo = 0, hi = 0;
        if (!at(ctx, NV_OFF_CFG_OFFSET, &lo) || !at(ctx, NV_OFF_CFG_OFFSET + 1, &hi)) return r;
        r.cfg_offset = static_cast<uint16_t>(lo | (hi << 8));
        // A block that starts exactly at the size is not counted.
        if (r.cfg_offset > r.blocks_size) {
            // With 0x60 blocks (0xC000 bytes), an offset of 0xD000 and a count of 4, the size
            // becomes 0xD000 + 512 = 0xD200. From 128 blocks up, a 16-bit offset cannot pass
            // blocks_size.
            if (!at(ctx, r.cfg_offset + 1u, &r.cfg_blocks)) return r;
            r.cfg_counted = true;
            r.size = r.cfg_offset + NV_CFG_BLOCK * r.cfg_blocks;
        }
    }
    r.ok = true;
    return r;
}

static bool byte_of_span(const void* ctx, uint32_t offset, uint8_t* out) {
    return read_u8(*static_cast<const Bytes*>(ctx), offset, out);
}

NvRomSize nv_rom_size(Bytes b) { return nv_rom_size(byte_of_span, &b); }

NvVersion nv_bios_version(Bytes b) {
    NvVersion v;
    static const uint8_t BMP_SIG[4] = {0xFF, 0x7F, 'N', 'V'};
    long bmp = find_bytes(b, 0, b.size(), BMP_SIG, sizeof BMP_SIG);
    if (bmp >= 0) {
        size_t s = static_cast<size_t>(bmp);
        uint8_t ver = 0;
        // Version 0 needs no version bytes; other versions must hold four bytes at +10, or the
        // search falls through to the BIT headers.
        if (read_u8(b, s + 5, &ver) && (ver == 0 || holds(b, s + 10, 4))) {
            v.block = static_cast<uint32_t>(s);
            v.bmp_version = ver;
            v.kind = ver == 0 ? NV_VERSION_BMP0 : NV_VERSION_BMP;
            if (ver != 0)
                for (int k = 0; k < 4; ++k) v.bytes[k] = b[s + 10 + k];
            return v;
        }
    }

    static const uint8_t BIT_SIG[6] = {0xFF, 0xB8, 'B', 'I', 'T', 0x00};
    size_t from = 0;
    for (;;) {
        long s = find_bytes(b, from, b.size(), BIT_SIG, sizeof BIT_SIG);
        if (s < 0) break;
        size_t e = static_cast<size_t>(s) + 6;
        while (e < b.size() && b[e] != 0x42) e += 6;
        if (e >= b.size()) {  // the walk ran out of the bytes: no entry here
            from = static_cast<size_t>(s) + 1;
            continue;
        }
        uint16_t p = 0;
        // The five bytes are the four version bytes and the OEM byte. An entry that fails here
        // keeps what an earlier header gave.
        if (read_u16(b, e + 4, &p) && holds(b, p, 5)) {
            v.kind = NV_VERSION_BIT;
            v.block = static_cast<uint32_t>(s);
            v.pointer = p;
            for (int k = 0; k < 4; ++k) v.bytes[k] = b[p + k];
            v.oem = b[p + 4];
        }
        // Resuming past the entry moves the search forward on each round, so the loop ends.
        from = e + 1;
    }
    return v;
}

// Up to `max` characters from `start`, ending at a NUL or the bytes' end.
static void copy_text(Bytes b, size_t start, size_t max, char* out) {
    // `out` needs max + 1 bytes for the closing NUL; a start past the end gives an empty text.
    size_t k = 0;
    for (; k < max && start + k < b.size() && b[start + k] != 0; ++k) out[k] = static_cast<char>(b[start + k]);
    out[k] = '\0';
}

NvSignOn nv_sign_on(Bytes b) {
    NvSignOn s;
    long v = find_text(b, 0x80, 0x7EFF, "Version");
    uint8_t major = 0;
    if (v >= 0 && read_u8(b, static_cast<size_t>(v) + 8, &major) && major > '3') {
        s.newer = true;
        s.version_at = static_cast<uint32_t>(v);
        long pcir = find_pcir(b);
        if (pcir >= 0) {
            s.has_pcir = true;
            s.offset = static_cast<uint32_t>(pcir) + 24;
            copy_text(b, s.offset, 30, s.text);
        }
        copy_text(b, static_cast<size_t>(v) + 8, 13, s.source_version);
        return s;
    }
    uint16_t w = 0;
    read_u16(b, 0x90, &w);
    size_t p = w;
    if (p > 0x200) {
        uint8_t hi = 0, lo = 0;
        read_u8(b, 0x89, &hi);
        read_u8(b, 0x8A, &lo);
        p = hi * 256u + lo;
    }
    // The bounds test must come before b[p], since p is taken from the image and may lie anywhere.
    s.offset = static_cast<uint32_t>(p < b.size() && b[p] == 0x20 ? p + 3 : p);
    copy_text(b, s.offset, 128, s.text);
    bool zero = false;
    // The window counts from p, not from s.offset, so the skip of 3 does not move it.
    for (size_t i = p + 81; i <= p + 336 && i < b.size(); ++i) {
        if (b[i] == 0) {
            copy_text(b, i + 1, 255, s.second);
            zero = true;
            break;
        }
    }
    // A 0 byte followed directly by another leaves the second line empty; only a window without a
    // 0 repeats the first.
    if (!zero) copy_text(b, s.offset, 128, s.second);
    return s;
}

} // namespace image
