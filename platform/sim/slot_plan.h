// The slot plan: where the BARs a machine file leaves out are placed, so
// that every address the program prints is the same from run to run.
//
// Each slot (bus * 32 + device) has a window of its own in each of three
// address ranges: large memory BARs (above 1 MB) in 256 MB windows from
// 0x80000000, small memory BARs and the ROM in 1 MB windows from
// 0xF0000000, I/O BARs in 256-byte windows from 0x8000. A card's BARs of
// one kind are packed, aligned, into its window of that kind.
//
// There are fewer windows than slots (7 large ones), so two slots can
// share one; then the later card in bus order takes the next window no
// earlier card uses (plan_machine). Cards whose windows do not meet keep
// their slot's own, so any machine of up to 7 cards boots without bars.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/sim/config_space.h"
#include "platform/sim/machine_spec.h"

namespace sim {

enum class PlanWindow { large = 0, small = 1, io = 2 };

struct SlotWindows {
    uint32_t base, size, count;
};

constexpr SlotWindows SLOT_WINDOWS[3] = {
    {0x80000000u, 0x10000000u, 7},    // large memory BARs
    {0xF0000000u, 0x100000u, 240},    // small memory BARs and the ROM
    {0x8000u, 0x100u, 128},           // I/O BARs
};

// The kind of window BAR i of the layout goes in.
PlanWindow plan_window_of(const BarLayout& layout, int bar);

// The slot's own window of kind k.
uint32_t natural_window(uint8_t bus, uint8_t device, PlanWindow k);

// Sets CardSpec::plan_window of the cards whose windows an earlier card in
// bus order already uses (only the kinds the card places by the plan).
void plan_machine(std::vector<CardSpec>& cards);

} // namespace sim
