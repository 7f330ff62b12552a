// Which graphics card is this: a scan of PCI configuration space through
// configuration mechanism #1 for display controllers on AGP or PCI Express.
#include "hw/card_scan.h"

#include <array>
#include <cstdint>

#include "facts/pci_config.h"
#include "hw/hw.h"

namespace {

constexpr uint32_t nv_id(uint32_t device) { return (device << 16) | 0x10DE; }

struct IdRange {
    uint32_t first, last;
};

// NVIDIA chips whose host clock the NVIDIA driver must override, by
// device ID in table order (0x009F is deliberately absent).
constexpr IdRange override_ranges[] = {
    {0x00F0, 0x00F7}, {0x02E0, 0x02E7}, {0x00C0, 0x00CF}, {0x0120, 0x012F},
    {0x0140, 0x014F}, {0x0160, 0x016F}, {0x01D0, 0x01DF}, {0x0090, 0x009E},
    {0x0109, 0x0109}, {0x0130, 0x013F}, {0x0240, 0x024F}, {0x0190, 0x019F},
};

constexpr size_t override_count()
{
    size_t n = 0;
    for (const IdRange& r : override_ranges)
        n += r.last - r.first + 1;
    return n;
}
static_assert(override_count() == 160);

// The same chips as PCI identities (device << 16) | vendor, ended by all ones.
constexpr std::array<uint32_t, 161> host_clk_override = [] {
    std::array<uint32_t, 161> t{};
    size_t n = 0;
    for (const IdRange& r : override_ranges)
        for (uint32_t d = r.first; d <= r.last; ++d)
            t[n++] = nv_id(d);
    t[n] = 0xFFFFFFFF;
    return t;
}();

constexpr uint16_t CONFIG_ADDRESS = 0xCF8;
constexpr uint16_t CONFIG_DATA = 0xCFC;
constexpr uint32_t SCAN_FIRST = 0x80000000;  // bus 0, device 0, function 0
constexpr uint32_t SCAN_END = 0x801F0000;    // bus 31 is not scanned
constexpr uint32_t SCAN_STEP = 0x800;        // next device, function 0
constexpr uint8_t CLASS_DISPLAY = 0x03;
constexpr uint8_t CAP_AGP = 0x02;
constexpr uint8_t CAP_PCIE = 0x10;
// A capability list lives in 192 bytes of 4-byte entries, so a longer
// walk means the list loops; give up rather than hang.
constexpr int MAX_CAP_STEPS = 48;

uint8_t config_byte(uint32_t address, uint16_t data_port)
{
    hw::outportl(CONFIG_ADDRESS, address);
    return hw::inp(data_port);
}

bool has_agp_or_pcie(uint32_t address)
{
    uint8_t ptr = config_byte(address + pci::CAPABILITIES, CONFIG_DATA);
    for (int step = 0; ptr != 0 && step < MAX_CAP_STEPS; ++step) {
        uint8_t cap = config_byte(address + ptr, CONFIG_DATA);
        if (cap == CAP_AGP || cap == CAP_PCIE)
            return true;
        ptr = config_byte(address + ptr + 1, CONFIG_DATA + 1);
    }
    return false;
}

} // namespace

int CheckVGABIOS(CardScan* scan)
{
    *scan = CardScan{};
    int found = 0;
    uint32_t kept = 0;
    for (uint32_t address = SCAN_FIRST; address < SCAN_END; address += SCAN_STEP) {
        if (config_byte(address + 0x0B, CONFIG_DATA + 3) != CLASS_DISPLAY)
            continue;
        if (!has_agp_or_pcie(address))
            continue;
        if (++found == 2)
            scan->DualVGA = 1;
        kept = address;
    }
    // No display controller qualified: nothing to classify.
    if (found == 0)
        return 9;

    hw::outportl(CONFIG_ADDRESS, kept);
    switch (hw::inpw(CONFIG_DATA)) {
    case 0x1002:
        return 0;
    case 0x10DE:
        scan->ID = static_cast<long>(hw::inportl(CONFIG_DATA));
        for (size_t i = 0; host_clk_override[i] != 0xFFFFFFFF; ++i) {
            if (static_cast<uint32_t>(scan->ID) == host_clk_override[i]) {
                scan->host_clk_override_flag = 1;
                break;
            }
        }
        return 1;
    case 0x104A:
        return 2;
    case 0x1039:
        return 3;
    default:
        return 9;
    }
}
