// Readers of the fields only the NVIDIA road looks at: the ROM size rule
// (length byte and display configuration block) and the BIOS version in
// the NVIDIA control block (BMP block or BIT header). The EEPROM engine
// reads a board's PROM through them and the BIOS inspector reads files
// through them, so the two can never disagree.
#pragma once

#include <cstdint>

#include "image/layout.h"

namespace image {

constexpr size_t NV_OFF_DISP_INFO = 0x34;     // bit 7: display configuration block present
constexpr size_t NV_OFF_CFG_OFFSET = 0x36;    // its image offset, 16 bits
constexpr uint32_t NV_CFG_BLOCK = 128;        // unit of its length byte (at offset + 1)

// One byte of the image at `offset`; false when it cannot be had (a buffer
// that does not hold it). The PROM window always answers.
using ByteSource = bool (*)(const void* ctx, uint32_t offset, uint8_t* out);

struct NvRomSize {
    bool ok = false;           // a size could be had (length byte not 0, every byte read)
    bool zero_length = false;  // the length byte is 0
    uint32_t blocks_size = 0;  // length byte x 512
    bool has_cfg = false;      // bit 7 of 0x34
    uint16_t cfg_offset = 0;
    bool cfg_counted = false;  // the block lies above blocks_size and extends the size
    uint8_t cfg_blocks = 0;
    uint32_t size = 0;
};

// The size rule, reading in the program's order: byte 2; then, unless it
// is 0, byte 0x34; with its bit 7, the offset at 0x36; when that offset is
// above length x 512, the block count at offset + 1 and the size becomes
// offset + 128 x count.
NvRomSize nv_rom_size(ByteSource at, const void* ctx);
// The same over bytes held; a byte the rule needs but the buffer lacks
// leaves ok false.
NvRomSize nv_rom_size(Bytes b);

enum NvVersionKind { NV_VERSION_NONE = 0, NV_VERSION_BMP0 = 1, NV_VERSION_BMP = 2, NV_VERSION_BIT = 3 };

struct NvVersion {
    NvVersionKind kind = NV_VERSION_NONE;
    uint32_t block = 0;       // offset of the BMP block or of the BIT header that gave the version
    uint8_t bmp_version = 0;  // CTL_Version of a BMP block
    uint32_t pointer = 0;     // BIT: offset of the version bytes
    uint8_t bytes[4] = {};    // BIOS version, least significant first
    uint8_t oem = 0;          // BIT: OEM version byte
};

// The version as the program finds it: the first FF 7F "NV" (a BMP block
// whose fields lie past the bytes counts as absent); else the BIT headers
// FF B8 "BIT" 00, each walked in 6-byte steps to its first 0x42 entry,
// the last usable one winning.
NvVersion nv_bios_version(Bytes b);

// The sign-on texts the NVIDIA road's identity command shows. A "Version"
// text in 0x80..0x7EFF whose major digit (8 bytes on) is above '3' selects
// the newer rule: 30 bytes 24 after the "PCIR" in 0..1023, and the 13
// bytes 8 after "Version" as the source BIOS version. Otherwise the older
// rule: P = the word at 0x90 (above 0x200: byte 0x89 x 256 + byte 0x8A),
// the text at P (P + 3 after a space, up to 128), and the text after the
// first 0 byte in P + 81 .. P + 336 (up to 255) as the second line, which
// repeats the first when there is none. Each text ends at its NUL or at
// the end of the bytes held.
struct NvSignOn {
    bool newer = false;
    uint32_t version_at = 0;        // newer rule: offset of "Version"
    bool has_pcir = false;          // newer rule: "PCIR" found
    uint32_t offset = 0;            // where the first line starts
    char text[129] = {};            // the first line
    char second[256] = {};          // older rule: the second line
    char source_version[14] = {};   // newer rule
};

NvSignOn nv_sign_on(Bytes b);

} // namespace image
