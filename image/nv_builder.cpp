// NVIDIA BIOS images for tests, demos and the simulated cards.
#include "image/nv_builder.h"

#include <cstring>

namespace image {

namespace {

std::vector<uint8_t> text_bytes(const char* s, bool nul)
{
    std::vector<uint8_t> v(s, s + std::strlen(s));
    if (nul)
        v.push_back(0);
    return v;
}

} // namespace

std::vector<uint8_t> build_nv_image(const NvImageSpec& nv)
{
    ImageSpec s;
    s.size = nv.size;
    s.vendor = nv.vendor;
    s.device = nv.device;
    s.pci_structure = nv.pci_structure;
    s.part_text = nullptr;
    s.signon = nullptr;
    s.board = nv.board;

    bool newer = nv.nv_version && std::strlen(nv.nv_version) > 8 && nv.nv_version[8] > '3';
    if (nv.nv_version)
        s.extra.push_back({NV_VERSION_TEXT, text_bytes(nv.nv_version, true)});
    if (nv.signon && newer) {
        std::vector<uint8_t> t = text_bytes(nv.signon, false);
        t.resize(30, 0);
        s.extra.push_back({B_PCIR + 24, t});
    } else if (nv.signon) {
        uint32_t p = nv.signon_at;
        if (p <= 0x200) {
            s.extra.push_back({0x90, {static_cast<uint8_t>(p), static_cast<uint8_t>(p >> 8)}});
        } else {
            s.extra.push_back({0x90, {0xFF, 0xFF}});
            s.extra.push_back({0x89, {static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p)}});
        }
        s.extra.push_back({p, text_bytes(nv.signon, true)});
        if (nv.signon2)
            s.extra.push_back({p + 82, text_bytes(nv.signon2, true)});
    }
    if (nv.bmp) {
        std::vector<uint8_t> b = {0xFF, 0x7F, 'N', 'V', 0x00, nv.bmp_version, 0, 0};
        if (nv.bmp_version != 0) {
            b.push_back(0);  // BIOS checksum
            b.push_back(0);  // features
            b.insert(b.end(), nv.bios_version.begin(), nv.bios_version.end());
        }
        s.extra.push_back({NV_BMP, b});
    }
    if (nv.bit) {
        std::vector<uint8_t> b = {0xFF, 0xB8, 'B', 'I', 'T', 0x00};
        b.insert(b.end(), {0x42, 0x01, 0x05, 0x00, static_cast<uint8_t>(NV_BIT_VERSION), static_cast<uint8_t>(NV_BIT_VERSION >> 8)});
        s.extra.push_back({NV_BIT, b});
        std::vector<uint8_t> v(nv.bios_version.begin(), nv.bios_version.end());
        v.push_back(nv.oem_version);
        s.extra.push_back({NV_BIT_VERSION, v});
    }
    if (nv.cfg_offset != 0) {
        s.extra.push_back({0x34, {0x80, 0x00, static_cast<uint8_t>(nv.cfg_offset), static_cast<uint8_t>(nv.cfg_offset >> 8)}});
        if (nv.cfg_offset + 1u < nv.size)
            s.extra.push_back({nv.cfg_offset + 1u, {nv.cfg_blocks}});
    }
    return build_image(s);
}

} // namespace image
