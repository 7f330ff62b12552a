/*
 * Gives each card an address window for every kind of BAR its machine file leaves out. Cards are
 * taken in bus and device order, each starting from its slot's own window and stepping on past
 * those already used. Only a window that differs from the slot's own is stored in the card.
 */
#include "platform/sim/slot_plan.h"

#include <algorithm>
#include <numeric>
#include <set>

#include "platform/sim/machine.h"

namespace sim {

PlanWindow plan_window_of(const BarLayout& layout, int bar)
{
    // Index 6, the ROM, skips both tests and is small whatever its size; a BAR of exactly 1 MB is
    // small too.
    if (bar < 6 && layout.io[bar])
        return PlanWindow::io;
    if (bar < 6 && layout.size[bar] > SLOT_WINDOWS[static_cast<int>(PlanWindow::small)].size)
        return PlanWindow::large;
    return PlanWindow::small;
}

uint32_t natural_window(uint8_t bus, uint8_t device, PlanWindow k)
{
    // Bus 1, device 0 is slot 32, so its large window is 32 % 7 = 4.
    return (bus * 32u + device) % SLOT_WINDOWS[static_cast<int>(k)].count;
}

void plan_machine(std::vector<CardSpec>& cards)
{
    std::vector<size_t> order(cards.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return std::make_pair(cards[a].bus, cards[a].device) < std::make_pair(cards[b].bus, cards[b].device);
    });
    std::set<uint32_t> used[3];
    for (size_t ci : order) {
        CardSpec& c = cards[ci];
        const BarLayout layout = card_layout(c);
        bool needs[3] = {false, false, false};
        for (int i = 0; i < 7; ++i)
            if (layout.size[i] != 0 && !c.bars.count(bar_offset(i)))
                needs[static_cast<int>(plan_window_of(layout, i))] = true;
        for (int k = 0; k < 3; ++k) {
            if (!needs[k])
                continue;
            const uint32_t count = SLOT_WINDOWS[k].count;
            const uint32_t own = natural_window(c.bus, c.device, static_cast<PlanWindow>(k));
            uint32_t w = own;
            // Devices 0 and 7 on bus 0 both start at large window 0, so device 7 moves to 1.
            for (uint32_t step = 0; step < count && used[k].count(w); ++step)
                w = (w + 1) % count;
            if (used[k].count(w))
                w = own;  // every window taken: the overlap check says so
            used[k].insert(w);
            if (w != own)
                c.plan_window[k] = static_cast<int>(w);
        }
    }
}

} // namespace sim
