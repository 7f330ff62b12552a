// Builds BIOS images and BIOS file containers: the inverse of the readers
// in image/layout.h. Used by mkbios, by tests and by the simulator's sample
// BIOS. Fill an ImageSpec (every field has a sensible default), call
// build_image. A default image passes every check of the program on a
// board with the same IDs: signature, length, checksum, PCI IDs, part
// number, board record (card number 0), sign-on message.
//
// Layout of a built image (offsets in the image):
//   0x000  0x55 0xAA, length byte, pointers at 0x18 (PCI data structure)
//          and 0x48 (ATI ROM header)
//   0x060  ATI ROM header (the part-number text pointer at +18)
//   0x082  sign-on message, at most 128 bytes (to 0x101), then a NUL
//   0x110  PCI data structure "PCIR" (24 bytes)
//   0x130  part-number text, NUL-terminated, at most 79 characters
//   0x180  board record "$HX" (up to 190 bytes, to 0x23D)
//   0x240  legacy markers, each followed by a NUL (to 0x27F)
//   0x280  free: nothing is placed here but `extra` patches (e.g. the
//          NVIDIA control blocks)
//   last   the checksum byte (the image's last byte, length - 1)
// Unused bytes are 0x00.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace image {

constexpr uint32_t B_ATI_HEADER = 0x060;
constexpr uint32_t B_SIGNON = 0x082;
constexpr uint32_t B_PCIR = 0x110;
constexpr uint32_t B_PARTNUM = 0x130;
constexpr uint32_t B_PARTNUM_MAX = 0x180 - B_PARTNUM - 1;  // characters
constexpr uint32_t B_RECORD = 0x180;
constexpr uint32_t B_MARKERS = 0x240;
constexpr uint32_t B_MARKERS_END = 0x280;
constexpr uint32_t B_FREE = 0x280;

struct BoardSpec {
    bool present = true;             // false: a legacy image without "$HX"
    uint32_t offset = B_RECORD;      // where "$HX" goes (hostile images: near the end)
    uint8_t version = 22;            // record version
    const char* model1 = "R9700PRO"; // first 8 bytes of the model name (cut, NUL-padded)
    const char* model2 = "-128MB";   // second 8 bytes (written for version 18 or more)
    char letter = 'F';
    uint8_t number = 1;
    char suffix = 'a';               // written for version 22 or more
    uint8_t card_number = 0;
};

// Raw bytes placed at an offset after everything else (before the checksum).
struct Patch {
    uint32_t offset = 0;
    std::vector<uint8_t> bytes;
};

// The checksum byte is the image's last byte (size - 1); the sum covers
// all `size` bytes, whatever the length byte says.
enum ChecksumMode {
    CHECKSUM_FIX = 0,   // the 8-bit sum is 0
    CHECKSUM_BAD = 1,   // the 8-bit sum is 1
    CHECKSUM_NONE = 2,  // the last byte is left as the layout put it
};

struct ImageSpec {
    uint32_t size = 0x10000;         // bytes; a multiple of 512, 512 to 130560
    int length_byte = -1;            // -1: size / 512; 0..255: written as is (hostile images)
    uint16_t vendor = 0x1002;
    uint16_t device = 0x4E44;
    bool pci_structure = true;       // false: no "PCIR" and a 0 pointer at 0x18
    const char* part_text = "113-70342-118";  // null: no ATI ROM header (pointer 0)
    const char* signon = "HX-R9700PRO 128MB DDR VGA BIOS\n";  // raw bytes at 130; null: none
    BoardSpec board;
    std::vector<const char*> markers;  // legacy markers, placed from 0x240
    std::vector<Patch> extra;          // raw bytes, placed last
    ChecksumMode checksum = CHECKSUM_FIX;
};

// Why the image `sheet` describes cannot be built (a message naming the field), or null.
const char* check_spec(const ImageSpec& sheet);
// The image; empty when check_spec reports a problem.
std::vector<uint8_t> build_image(const ImageSpec& sheet);

// Sets the last byte of the image (length - 1, by its length byte) so that
// its 8-bit sum is 0; for callers that patch a built image. False when the
// length byte is 0 or the image is shorter than its length.
bool fix_image_checksum(std::span<uint8_t> image);

// What a parallel part behind inverted address (A0-A15) and data lines
// must hold for the ROM window to show `image`: the image filled with 0xFF
// to whole 64 KB blocks, each block in reverse byte order and complemented.
// This is the content of such a board's part, not a file to flash.
std::vector<uint8_t> inverted_part(std::span<const uint8_t> image);

// A BIOS file container: the 36-byte "$HX0" header, then each non-empty
// slot's image, in slot order, at 16-byte aligned offsets. Empty slots get
// offset 0. Eight empty slots give the bare header.
std::vector<uint8_t> build_container(const std::array<std::vector<uint8_t>, 8>& slots);

} // namespace image
