// Builds NVIDIA BIOS images: an image of image/builder.h with the NVIDIA
// road's own fields placed in its free area.
//
// Layout added to a built image (offsets in the image):
//   0x034  bit 7: display configuration block present; 0x036 its offset
//   0x090  sign-on pointer (older images): the offset itself when it is at
//          most 0x200, else 0xFFFF with the offset's high and low byte at
//          0x089 and 0x08A
//   0x128  newer images: the 30-byte sign-on text 24 bytes after "PCIR"
//   0x280  the "Version" text of the NVIDIA source BIOS
//   0x300  default place of the older sign-on text; its second line
//          starts 82 bytes after it
//   0x400  the board record "$HX" (moved here from the builder's default)
//   0x500  BMP control block (FF 7F "NV" 00, version, ..., BIOS version)
//   0x600  BIT header (FF B8 "BIT" 00) with one 0x42 entry at +6 whose
//          pointer leads to 0x640: the 4 version bytes, then the OEM byte
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "image/builder.h"

namespace image {

constexpr uint32_t NV_VERSION_TEXT = 0x280;
constexpr uint32_t NV_SIGNON = 0x300;
constexpr uint32_t NV_RECORD = 0x400;
constexpr uint32_t NV_BMP = 0x500;
constexpr uint32_t NV_BIT = 0x600;
constexpr uint32_t NV_BIT_VERSION = 0x640;

struct NvImageSpec {
    uint32_t size = 0x10000;
    uint16_t vendor = 0x10DE;
    uint16_t device = 0x00C1;
    bool pci_structure = true;
    BoardSpec board = {true, NV_RECORD, 22, "GF6800", "-128MB", 'N', 3, 'b', 0};
    // Control blocks; both may be present (the BMP block wins).
    bool bmp = true;
    uint8_t bmp_version = 1;                         // 0: the short version-0 block
    std::array<uint8_t, 4> bios_version = {0x00, 0x45, 0x17, 0x05};  // least significant first
    bool bit = false;
    uint8_t oem_version = 0x01;
    // "Version" text at 0x280 (null: none). A major digit above 3 selects
    // the newer sign-on rule.
    const char* nv_version = nullptr;
    const char* signon = "GeForce 6800 VGA BIOS";
    const char* signon2 = "Copyright (C) Halvorn";  // older rule: second line (null: none)
    uint32_t signon_at = NV_SIGNON;
    // Display configuration block (size rule): 0 offset: none.
    uint16_t cfg_offset = 0;
    uint8_t cfg_blocks = 0;
};

// Why the image these options describe cannot be built (a field that lies
// past the image end, or a reason of check_spec), or null when it can.
const char* check_nv_image(const NvImageSpec& nv);
// The image, or an empty one when check_nv_image refuses the options.
std::vector<uint8_t> build_nv_image(const NvImageSpec& sheet);

} // namespace image
