#include "platform/linux/bars.h"

#include "facts/pci_config.h"

namespace linuxp {

namespace {


struct Base {
    bool used = false;
    bool io = false;
    uint64_t base = 0;
};

// The layout by header type: a device has six BARs and its ROM BAR at
// 0x30, a PCI-to-PCI bridge two BARs and its ROM BAR at 0x38, a CardBus
// bridge one BAR and no ROM BAR.
struct Layout {
    int bars;
    int rom;  // offset, 0: none
};
Layout layout(const ConfigHeader& h)
{
    switch (h[pci::HEADER_TYPE] & pci::HEADER_LAYOUT) {
    case 0: return {pci::BAR_COUNT, pci::ROM_ADDRESS};
    case 1: return {2, pci::BRIDGE_ROM_ADDRESS};
    case 2: return {1, 0};
    default: return {0, 0};
    }
}

// Base of BAR i (0-5) or of the ROM; a 64-bit BAR's upper half is unused.
std::array<Base, 7> bases(const ConfigHeader& h)
{
    std::array<Base, 7> out{};
    const Layout l = layout(h);
    for (int i = 0; i < l.bars; ++i) {
        const uint32_t v = header_dword(h, pci::bar(i));
        if (v & pci::BAR_IO_SPACE) {
            out[i] = {true, true, v & pci::BAR_IO_ADDRESS};
            continue;
        }
        uint64_t base = v & pci::BAR_MEMORY_ADDRESS;
        if (((v >> 1) & 3) == 2 && i + 1 < l.bars) {
            base |= static_cast<uint64_t>(header_dword(h, pci::bar(i + 1))) << 32;
            out[i] = {true, false, base};
            ++i;
            continue;
        }
        out[i] = {true, false, base};
    }
    if (l.rom)
        out[ROM_RESOURCE] = {true, false, header_dword(h, l.rom) & pci::ROM_ADDRESS_MASK};
    return out;
}

uint64_t size_of(const std::vector<Resource>& res, int i)
{
    return static_cast<size_t>(i) < res.size() ? res[static_cast<size_t>(i)].size() : 0;
}

} // namespace

uint32_t header_dword(const ConfigHeader& h, int off)
{
    return static_cast<uint32_t>(h[static_cast<size_t>(off)]) | static_cast<uint32_t>(h[static_cast<size_t>(off) + 1]) << 8 |
           static_cast<uint32_t>(h[static_cast<size_t>(off) + 2]) << 16 | static_cast<uint32_t>(h[static_cast<size_t>(off) + 3]) << 24;
}

std::vector<Decode> decoded_ranges(const ConfigHeader& h, const std::vector<Resource>& res)
{
    std::vector<Decode> out;
    const auto b = bases(h);
    for (int i = 0; i < 7; ++i) {
        const uint64_t size = size_of(res, i);
        if (b[static_cast<size_t>(i)].used && b[static_cast<size_t>(i)].base != 0 && size != 0)
            out.push_back(Decode{i, b[static_cast<size_t>(i)].io, b[static_cast<size_t>(i)].base, size});
    }
    return out;
}

ConfigHeader header_after(const ConfigHeader& h, int off, int width, uint32_t value)
{
    ConfigHeader out = h;
    for (int i = 0; i < width; ++i)
        if (off + i >= 0 && off + i < static_cast<int>(out.size()))
            out[static_cast<size_t>(off + i)] = static_cast<uint8_t>(value >> (8 * i));
    return out;
}

std::vector<Decode> moved_bars(const ConfigHeader& before, const ConfigHeader& after, const std::vector<Resource>& res)
{
    // The kind bits of a BAR are read-only: the device keeps them whatever
    // is written, so a write of all ones cannot turn memory into I/O.
    ConfigHeader kept = after;
    for (int i = 0; i < layout(before).bars; ++i) {
        const size_t off = static_cast<size_t>(pci::bar(i));
        const uint8_t ro = (before[off] & pci::BAR_IO_SPACE) ? 0x03 : 0x0F;
        kept[off] = static_cast<uint8_t>((after[off] & ~ro) | (before[off] & ro));
    }
    std::vector<Decode> out;
    const auto a = bases(before), b = bases(kept);
    for (int i = 0; i < 7; ++i) {
        // Address bits left as they are move nothing: the kernel's size may
        // be larger than the BAR's own (a VGA card's ROM resource is the
        // firmware's 128 KB shadow copy, its BAR often 64 KB), and aligning
        // the unchanged base to it would name a range the BAR never decodes.
        if (!b[static_cast<size_t>(i)].used || b[static_cast<size_t>(i)].base == a[static_cast<size_t>(i)].base)
            continue;
        const uint64_t size = size_of(res, i);
        // The device drops the address bits below its size.
        const uint64_t base = size ? b[static_cast<size_t>(i)].base & ~(size - 1) : b[static_cast<size_t>(i)].base;
        if (base == a[static_cast<size_t>(i)].base)
            continue;
        out.push_back(Decode{i, b[static_cast<size_t>(i)].io, base, size ? size : UNKNOWN_BAR_SIZE});
    }
    return out;
}

} // namespace linuxp
