/*
 * Builds the configuration header of a simulated card and serves the bus accesses to it, byte by
 * byte. setup() clears values and masks, lays down identity, BAR masks and capabilities, and
 * merges the boot values last, because that merge relies on the masks being in place. Later bus
 * writes use the same merge and then run the decode hook, while setup() and the model-side
 * accessors never call it.
 */
#include "platform/sim/config_space.h"

namespace sim {

ConfigSpace::ConfigSpace() = default;

void ConfigSpace::poke(uint32_t off, uint32_t value, int width)
{
    for (int i = 0; i < width; ++i)
        if (off + i < 256)
            value_[off + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The new mask replaces the old one for these bytes, so bits left out turn read-only; the stored
// value stays as it is.
void ConfigSpace::set_writable(uint32_t off, uint32_t mask, int width)
{
    for (int i = 0; i < width; ++i)
        if (off + i < 256)
            mask_[off + i] = static_cast<uint8_t>(mask >> (8 * i));
}

uint32_t ConfigSpace::read(uint32_t off, int width) const
{
    uint32_t v = 0;
    for (int i = 0; i < width; ++i) {
        // A read that runs off the end still completes: width 4 at 0xFE gives the last two bytes
        // in the low half and 0xFFFF in the high half.
        uint32_t b = off + i < 256 ? value_[off + i] : 0xFF;
        v |= b << (8 * i);
    }
    return v;
}

void ConfigSpace::write(uint32_t off, uint32_t value, int width)
{
    // Collected over the bytes so that a 4-byte BAR write calls the hook once, after the whole new
    // address is stored.
    bool decode = false;
    for (int i = 0; i < width; ++i) {
        uint32_t o = off + i;
        if (o >= 256)
            break;
        uint8_t b = static_cast<uint8_t>(value >> (8 * i));
        // With mask 0x05, old value 0xA0 and written byte 0xFF, the result is 0xA5.
        value_[o] = static_cast<uint8_t>((value_[o] & ~mask_[o]) | (b & mask_[o]));
        if ((o >= pci::COMMAND && o < pci::STATUS) || (o >= pci::BAR0 && o < pci::BARS_END) ||
            (o >= pci::ROM_ADDRESS && o < pci::CAPABILITIES))
            decode = true;
    }
    if (decode && on_decode_change)
        on_decode_change();
}

uint32_t ConfigSpace::bar_base(int i) const
{
    uint32_t v = bar(i);
    if (i == ROM_BAR)
        return v & pci::ROM_ADDRESS_MASK;
    // The kind comes from the layout setup() recorded, not from bit 0 of the register.
    return bar_io_[i] ? (v & pci::BAR_IO_ADDRESS) : (v & pci::BAR_MEMORY_ADDRESS);
}

namespace {

// The header's identity (IDs, class, subsystem, interrupt pin) and its
// writable registers but the BARs.
void setup_header(ConfigSpace& cs, const CardSpec& card)
{
    cs.poke(pci::VENDOR_ID, card.vendor, 2);
    cs.poke(pci::DEVICE_ID, card.device_id, 2);
    cs.poke(pci::REVISION_ID, card.revision, 1);
    cs.poke(pci::PROG_IF, 0x00, 1);
    cs.poke(pci::SUBCLASS, card.subclass, 1);
    cs.poke(pci::CLASS_CODE, card.class_code, 1);
    cs.poke(pci::HEADER_TYPE, 0x00, 1);
    cs.poke(pci::SUBSYSTEM_VENDOR_ID, card.vendor, 2);
    cs.poke(pci::SUBSYSTEM_ID, card.device_id, 2);
    cs.poke(pci::INTERRUPT_PIN, 0x01, 1);

    cs.set_writable(pci::COMMAND, CMD_WRITABLE, 2);
    cs.set_writable(pci::CACHE_LINE_SIZE, 0xFF, 1);
    cs.set_writable(pci::LATENCY_TIMER, 0xFF, 1);
    cs.set_writable(pci::INTERRUPT_LINE, 0xFF, 1);
}

// The capability list. A list from `link` gets a minimal body for its
// capability; an explicit list only its headers (id, next), so closely
// packed entries never overwrite each other.
void setup_caps(ConfigSpace& cs, const CardSpec& card)
{
    std::vector<std::pair<uint8_t, uint8_t>> caps;
    bool with_body = false;
    // An explicit list wins over `link` even when it is empty: then no capability is built and the
    // status bit stays clear.
    if (card.caps) {
        caps = *card.caps;
    } else if (card.link == "agp") {
        caps.push_back({pci::LINK_CAP, pci::CAP_ID_AGP});
        with_body = true;
    } else if (card.link == "pcie") {
        caps.push_back({pci::LINK_CAP, pci::CAP_ID_PCIE});
        with_body = true;
    }
    if (!caps.empty()) {
        cs.poke(pci::STATUS, pci::STATUS_CAP_LIST, 2);
        cs.poke(pci::CAPABILITIES, caps[0].first, 1);
        for (size_t i = 0; i < caps.size(); ++i) {
            uint8_t at = caps[i].first;
            uint8_t next = i + 1 < caps.size() ? caps[i + 1].first : 0;
            cs.poke(at, caps[i].second, 1);
            cs.poke(at + 1u, next, 1);
        }
        if (with_body && caps[0].second == pci::CAP_ID_AGP) {
            cs.poke(pci::LINK_CAP + 2u, 0x30, 1);              // AGP 3.0
            cs.poke(pci::LINK_CAP + 4u, 0x1F000A0Bu, 4);        // status: 4x/8x, SBA, FW
            cs.set_writable(pci::LINK_CAP + 8u, 0x00000F1Fu, 4);  // command: rate, enable
        } else if (with_body) {
            cs.poke(pci::LINK_CAP + 2u, 0x0001, 2);  // PCI Express version 1, endpoint
        }
    }
}

} // namespace

void ConfigSpace::setup(const CardSpec& card, const BarLayout& layout)
{
    value_.fill(0);
    mask_.fill(0);
    setup_header(*this, card);

    for (int i = 0; i < BAR_SLOTS; ++i) {
        uint32_t size = layout.size[i];
        bar_io_[i] = i < NUM_BARS && layout.io[i];
        if (size == 0)
            continue;
        // Works only for a power of two: 0x10000 gives 0xFFFF0000, so the low 16 address bits stay
        // zero.
        uint32_t addr_mask = ~(size - 1);
        uint8_t off = bar_offset(i);
        if (i == ROM_BAR) {
            set_writable(off, (addr_mask & pci::ROM_ADDRESS_MASK) | ROM_ENABLE, 4);
        } else if (bar_io_[i]) {
            set_writable(off, addr_mask & pci::BAR_IO_ADDRESS, 4);
            poke(off, pci::BAR_IO_SPACE, 4);  // read-only
        } else {
            set_writable(off, addr_mask & pci::BAR_MEMORY_ADDRESS, 4);
        }
    }

    setup_caps(*this, card);

    // Boot values through the masks (as firmware would write them).
    poke(pci::COMMAND, card.command & CMD_WRITABLE, 2);
    // An offset that is no BAR slot is ignored, and a BAR of size 0 keeps reading 0 because its
    // mask is empty. For a 64 KB memory BAR, 0xE0001234 is stored as 0xE0000000.
    for (const auto& [off, v] : card.bars) {
        for (int i = 0; i < BAR_SLOTS; ++i) {
            if (bar_offset(i) == off) {
                for (int b = 0; b < 4; ++b) {
                    uint8_t o = static_cast<uint8_t>(off + b);
                    uint8_t byte = static_cast<uint8_t>(v >> (8 * b));
                    value_[o] = static_cast<uint8_t>((value_[o] & ~mask_[o]) | (byte & mask_[o]));
                }
            }
        }
    }
}

} // namespace sim
