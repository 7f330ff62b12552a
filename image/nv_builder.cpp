// NVIDIA BIOS images for tests, demos and the simulated cards.
#include "image/nv_builder.h"

#include <cstdio>
#include <cstring>

#include "image/layout.h"

namespace image {

namespace {

std::vector<uint8_t> text_bytes(const char* s, bool nul)
{
    std::vector<uint8_t> v(s, s + std::strlen(s));
    if (nul)
        v.push_back(0);
    return v;
}

// The image of builder.h that carries the NVIDIA fields as extra bytes;
// what[k] names extra[k] for the messages of check_nv_image.
struct NvLayout {
    ImageSpec s;
    std::vector<const char*> what;
    // The one place that appends to both lists. check_nv_image uses one index for the two, so an
    // entry added to s.extra alone would shift the names.
    void put(uint32_t offset, std::vector<uint8_t> bytes, const char* name)
    {
        s.extra.push_back({offset, std::move(bytes)});
        what.push_back(name);
    }
};

NvLayout layout(const NvImageSpec& nv)
{
    NvLayout l;
    ImageSpec& s = l.s;
    s.size = nv.size;
    s.vendor = nv.vendor;
    s.device = nv.device;
    s.pci_structure = nv.pci_structure;
    s.part_text = nullptr;
    // The sign-on goes in as an extra field below, so the spec's own is left null.
    s.signon = nullptr;
    s.board = nv.board;

    // Index 8 is the character after "Version ": "Version 5.40" is newer, "Version 3.11" is not.
    // The length test guards the index, and a null text means the older rule.
    bool newer = nv.nv_version && std::strlen(nv.nv_version) > 8 && nv.nv_version[8] > '3';
    if (nv.nv_version)
        l.put(NV_VERSION_TEXT, text_bytes(nv.nv_version, true), "the \"Version\" text");
    if (nv.signon && newer) {
        std::vector<uint8_t> t = text_bytes(nv.signon, false);
        // Pads or cuts to exactly 30 bytes; a text of 30 or more characters has no NUL.
        t.resize(30, 0);
        l.put(B_PCIR + 24, t, "the sign-on text");
    } else if (nv.signon) {
        uint32_t p = nv.signon_at;
        if (p <= 0x200) {
            l.put(0x90, {static_cast<uint8_t>(p), static_cast<uint8_t>(p >> 8)}, "the sign-on pointer");
        } else {
            // The default 0x300 takes this branch: FF FF at 0x90, then 03 at 0x89 and 00 at 0x8A,
            // high byte first.
            l.put(0x90, {0xFF, 0xFF}, "the sign-on pointer");
            l.put(0x89, {static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p)}, "the sign-on pointer");
        }
        l.put(p, text_bytes(nv.signon, true), "the sign-on text");
        if (nv.signon2)
            l.put(p + 82, text_bytes(nv.signon2, true), "the second sign-on line");
    }
    if (nv.bmp) {
        std::vector<uint8_t> b = {0xFF, 0x7F, 'N', 'V', 0x00, nv.bmp_version, 0, 0};
        // The two filler bytes put the BIOS version at +10, that is 0x50A to 0x50D.
        if (nv.bmp_version != 0) {
            b.push_back(0);  // BIOS checksum
            b.push_back(0);  // features
            b.insert(b.end(), nv.bios_version.begin(), nv.bios_version.end());
        }
        l.put(NV_BMP, b, "the BMP control block");
    }
    if (nv.bit) {
        std::vector<uint8_t> b = {0xFF, 0xB8, 'B', 'I', 'T', 0x00};
        // The entry's last two bytes are the pointer 0x640, stored low byte first as 40 06.
        b.insert(b.end(), {0x42, 0x01, 0x05, 0x00, static_cast<uint8_t>(NV_BIT_VERSION), static_cast<uint8_t>(NV_BIT_VERSION >> 8)});
        l.put(NV_BIT, b, "the BIT header");
        std::vector<uint8_t> v(nv.bios_version.begin(), nv.bios_version.end());
        v.push_back(nv.oem_version);
        l.put(NV_BIT_VERSION, v, "the BIT version bytes");
    }
    if (nv.cfg_offset != 0) {
        l.put(0x34, {0x80, 0x00, static_cast<uint8_t>(nv.cfg_offset), static_cast<uint8_t>(nv.cfg_offset >> 8)},
              "the display configuration pointer");
        // A block that would start past the end is left out while its pointer stays, so
        // check_nv_image does not refuse it.
        if (nv.cfg_offset + 1u < nv.size)
            l.put(nv.cfg_offset + 1u, {nv.cfg_blocks}, "the display configuration block");
    }
    return l;
}

} // namespace

const char* check_nv_image(const NvImageSpec& nv)
{
    // The returned text lives in this shared buffer and is overwritten by a later refusal, so copy
    // it to keep it.
    static char why[96];
    const NvLayout l = layout(nv);
    // A size outside 512 to 130560 is left to check_spec instead of being reported as a misplaced
    // field.
    if (l.s.size >= BLOCK && l.s.size <= MAX_IMAGE) {
        for (size_t k = 0; k < l.s.extra.size(); ++k) {
            const Patch& p = l.s.extra[k];
            if (size_t{p.offset} + p.bytes.size() > l.s.size) {
                std::snprintf(why, sizeof why, "%s lies past the image end", l.what[k]);
                return why;
            }
        }
    }
    return check_spec(l.s);
}

// Uses the same layout() as check_nv_image, so the fields checked there are the ones built here.
std::vector<uint8_t> build_nv_image(const NvImageSpec& nv) { return build_image(layout(nv).s); }

} // namespace image
