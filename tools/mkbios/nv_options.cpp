// The NVIDIA options of mkbios.
#include "tools/mkbios/nv_options.h"

#include <cstdlib>
#include <cstring>

#include "image/layout.h"

// Turns the NVIDIA command-line options of mkbios into an image spec and hands that spec to the
// image builder. nv_option is called with an index into argv and fills one NvOptions, moving the
// index onto an option's value when it uses one. nv_check and nv_image then merge the common
// options into the same NvOptions before they test or build the image, so parsing has to come
// first.
const char* const NV_USAGE =
    "NVIDIA images (--nvidia; vendor 0x10DE and device 0x00C1 unless given,\n"
    "board record at 0x400, BMP block version 1):\n"
    "  --nvidia            make an NVIDIA image\n"
    "  --bmp V             BMP control block of version V (0: the short block)\n"
    "  --no-bmp            no BMP control block\n"
    "  --bit               a BIT header with its 0x42 entry\n"
    "  --nv-bios A.B.C.D[.O]  BIOS version bytes in hex, most significant first,\n"
    "                      and the OEM byte of the BIT data (05.17.45.00.01)\n"
    "  --nv-version TEXT   the \"Version\" text at 0x280 (none)\n"
    "  --nv-signon TEXT    sign-on text (GeForce 6800 VGA BIOS)\n"
    "  --nv-signon2 TEXT   second sign-on line of older images\n"
    "  --signon-at OFF     offset of the older sign-on text (0x300)\n"
    "  --dsp-cfg OFF:N     display configuration block at OFF with N 128-byte blocks\n";

namespace {

// Base 0 lets the prefix choose the radix: 0x10 is 16, 010 is 8. A null, empty or partly numeric
// string fails, and out is written only on success.
bool number(const char* s, unsigned long max, unsigned long* out)
{
    if (!s || !*s)
        return false;
    char* end = nullptr;
    unsigned long v = std::strtoul(s, &end, 0);
    if (*end != 0 || v > max)
        return false;
    *out = v;
    return true;
}

bool hex_bytes(const char* s, std::vector<unsigned long>* out)
{
    out->clear();
    std::string t = s;
    size_t start = 0;
    // The test is <= so that a trailing dot yields one more, empty part, which is rejected; with <
    // "05.17.45.00." would pass as four bytes.
    while (start <= t.size()) {
        size_t dot = t.find('.', start);
        std::string part = t.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        char* end = nullptr;
        unsigned long v = std::strtoul(part.c_str(), &end, 16);
        if (part.empty() || *end != 0 || v > 0xFF)
            return false;
        out->push_back(v);
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    return out->size() == 4 || out->size() == 5;
}

} // namespace

int nv_option(int argc, char** argv, int* i, NvOptions* o)
{
    std::string a = argv[*i];
    const char* v = *i + 1 < argc ? argv[*i + 1] : nullptr;
    unsigned long n = 0;
    // Stores a copy in o->texts and steps onto the value. The returned pointer refers to that
    // copy, so o has to outlive every use of the spec's texts.
    auto take = [&](const char* text) {
        o->texts.push_back(text);
        ++*i;
        return o->texts.back().c_str();
    };
    if (a == "--nvidia") {
        o->on = true;
    } else if (a == "--bmp") {
        if (!number(v, 255, &n))
            return -1;
        o->nv.bmp = true;
        o->nv.bmp_version = static_cast<uint8_t>(n);
        ++*i;
    } else if (a == "--no-bmp") {
        o->nv.bmp = false;
    } else if (a == "--bit") {
        o->nv.bit = true;
    } else if (a == "--nv-bios") {
        std::vector<unsigned long> b;
        if (!v || !hex_bytes(v, &b))
            return -1;
        for (int k = 0; k < 4; ++k)
            o->nv.bios_version[static_cast<size_t>(k)] = static_cast<uint8_t>(b[static_cast<size_t>(3 - k)]);
        if (b.size() == 5)
            o->nv.oem_version = static_cast<uint8_t>(b[4]);
        ++*i;
    } else if (a == "--nv-version" || a == "--nv-signon" || a == "--nv-signon2") {
        if (!v)
            return -1;
        const char* t = take(v);
        (a == "--nv-version" ? o->nv.nv_version : a == "--nv-signon" ? o->nv.signon : o->nv.signon2) = t;
    } else if (a == "--signon-at") {
        if (!number(v, image::MAX_IMAGE, &n))
            return -1;
        o->nv.signon_at = static_cast<uint32_t>(n);
        ++*i;
    } else if (a == "--dsp-cfg") {
        const char* colon = v ? std::strchr(v, ':') : nullptr;
        unsigned long blocks = 0;
        // The part before the colon is copied so that it ends in a null, as number accepts no
        // trailing characters. For 0x500:2 n becomes 1280 and blocks 2.
        if (!colon || !number(std::string(v, static_cast<size_t>(colon - v)).c_str(), 0xFFFF, &n) ||
            !number(colon + 1, 255, &blocks))
            return -1;
        o->nv.cfg_offset = static_cast<uint16_t>(n);
        o->nv.cfg_blocks = static_cast<uint8_t>(blocks);
        ++*i;
    } else {
        return 0;
    }
    return 1;
}

namespace {

// The NVIDIA image description with size, IDs and board record from the common options.
void merge_common(const image::ImageSpec& common, NvOptions& o)
{
    // A default spec serves as the reference: a common value equal to its default counts as not
    // given and leaves the NVIDIA one in place. Merging the same common options twice gives the
    // same result.
    const image::ImageSpec defaults;
    o.nv.size = common.size;
    if (common.vendor != defaults.vendor)
        o.nv.vendor = common.vendor;
    if (common.device != defaults.device)
        o.nv.device = common.device;
    o.nv.pci_structure = common.pci_structure;
    image::BoardSpec board = common.board;
    if (board.offset == defaults.board.offset)
        board.offset = image::NV_RECORD;
    o.nv.board = board;
}

} // namespace

const char* nv_check(const image::ImageSpec& common, NvOptions& o)
{
    merge_common(common, o);
    return image::check_nv_image(o.nv);
}

std::vector<uint8_t> nv_image(const image::ImageSpec& common, NvOptions& o)
{
    merge_common(common, o);
    return image::build_nv_image(o.nv);
}
