/*
 * Answers bus accesses for a display card with no chip-specific registers. Construction settles
 * the BAR sizes first, then the addresses, then the configuration space built from both, and makes
 * the flash part last; a part that cannot be made leaves a text in flash_error_ rather than
 * stopping construction. Accesses to the ROM BAR are cut into single bytes, and the byte helpers
 * decide whether a parallel part, a serial part's array or the fixed ROM answers.
 */
#include "platform/sim/pci_card.h"

#include <cstdio>

#include "platform/sim/flash/catalogue.h"
#include "platform/sim/machine.h"
#include "platform/sim/slot_plan.h"

namespace sim {

namespace {

// The mask works only when a is a power of two. For example, 0xF2000001 aligned to 0x20000 gives
// 0xF2020000, and an aligned value stays as it is.
uint32_t align_up(uint32_t v, uint32_t a) { return a == 0 ? v : (v + a - 1) & ~(a - 1); }

} // namespace

BarLayout PciCard::generic_layout()
{
    BarLayout l;
    l.size[0] = 32u << 20;
    l.size[ROM_BAR] = 128u << 10;
    return l;
}

std::array<uint32_t, 7> PciCard::planned_bars(uint8_t bus, uint8_t device, const BarLayout& layout,
                                              const std::array<int, 3>& window)
{
    std::array<uint32_t, 7> out{};
    // A given window number of 0 or more replaces the slot's own and is used as it stands, without
    // a range check. For bus 1, device 0 the slot's own large window is 32 % 7 = 4, so its base is
    // 0xC0000000.
    auto base = [&](PlanWindow k) {
        const SlotWindows& w = SLOT_WINDOWS[static_cast<int>(k)];
        const int given = window[static_cast<int>(k)];
        const uint32_t n = given >= 0 ? static_cast<uint32_t>(given) : natural_window(bus, device, k);
        return w.base + n * w.size;
    };
    uint32_t big = base(PlanWindow::large), small = base(PlanWindow::small), io = base(PlanWindow::io);
    // Windows overflow only for layouts larger than any chip here has;
    // the machine's overlap check reports it then.
    for (int i = 0; i < 7; ++i) {
        uint32_t size = layout.size[i];
        if (size == 0)
            continue;
        switch (plan_window_of(layout, i)) {
        case PlanWindow::io:
            io = align_up(io, size);
            // Bit 0 marks an I/O BAR in PCI. It goes only into the result, so the cursor io stays
            // a plain address for the next BAR.
            out[i] = io | 0x1;
            io += size;
            break;
        case PlanWindow::large:
            big = align_up(big, size);
            out[i] = big;
            big += size;
            break;
        case PlanWindow::small:
            small = align_up(small, size);
            out[i] = small;
            small += size;
            break;
        }
    }
    return out;
}

PciCard::PciCard(const CardSpec& sheet, Machine& machine, const BarLayout& layout)
    : spec_(sheet), machine_(machine), layout_(layout)
{
    // A ROM BAR smaller than the program's 128 KB ROM window, as many
    // cards have: the window reaches past what the card decodes.
    if (spec_.rom_bar && layout_.size[ROM_BAR])
        layout_.size[ROM_BAR] = spec_.rom_bar;
    // BARs the machine file does not give come from the slot plan.
    auto plan = planned_bars(spec_.bus, spec_.device, layout_, spec_.plan_window);
    // The plan was made over the whole layout, so giving one BAR explicitly leaves the planned
    // addresses of the others where they were.
    for (int i = 0; i < 7; ++i)
        if (layout_.size[i] != 0 && !spec_.bars.count(bar_offset(i)))
            spec_.bars[bar_offset(i)] = plan[i];
    config_.setup(spec_, layout_);

    if (spec_.flash) {
        const FlashSpec& f = *spec_.flash;
        flash_ = make_part(f.part, f.faults, part_options(f), machine_.clock(), &flash_error_);
        // Keeps a missing part from passing silently when make_part returned null without a
        // reason.
        if (!flash_ && flash_error_.empty())
            flash_error_ = "unknown part \"" + f.part + "\"";
        hear_part();
    }
}

void PciCard::guest_error(const char* who, const char* why) const
{
    trace("guest error %02X:%02X %s: %s", spec_.bus, spec_.device, who, why);
}

void PciCard::hear_part()
{
    if (!flash_)
        return;
    const char* name = flash_->info().name;
    // The sink keeps this card's address and the part's name pointer, so the card must not move,
    // and a replaced part needs another hear_part().
    flash_->set_guest_error_sink([this, name](const char* why) { guest_error(name, why); });
}

PciCard::~PciCard() = default;

Clock& PciCard::clock() const { return machine_.clock(); }

void PciCard::trace(const char* fmt, ...) const
{
    if (!machine_.tracing())
        return;
    va_list ap;
    va_start(ap, fmt);
    machine_.vtrace(fmt, ap);
    va_end(ap);
}

uint32_t PciCard::bar_size(int bar) const { return bar >= 0 && bar < 7 ? layout_.size[bar] : 0; }

// Stops at 6 because the expansion ROM BAR is always memory.
bool PciCard::bar_is_io(int bar) const { return bar >= 0 && bar < 6 && layout_.io[bar]; }

uint8_t PciCard::rom_byte(uint32_t off)
{
    if (!flash_)
        return fixed_rom_byte(off);
    // Must come before the modulo, which would divide by zero.
    if (flash_->size() == 0)
        return 0xFF;
    // A 64 KB part repeats in a 128 KB window: offset 0x10005 reads byte 5. The fixed ROM above
    // does not repeat.
    off %= flash_->size();
    if (auto* p = dynamic_cast<ParallelFlash*>(flash_.get()))
        return p->read(off);
    // A serial part behind a plain decoder: the array as the chip fetched it.
    return flash_->content()[off];
}

void PciCard::rom_write_byte(uint32_t off, uint8_t v)
{
    if (!flash_ || flash_->size() == 0)
        return;
    // A serial part fails the cast, so the write is dropped: its pins are not on this path.
    if (auto* p = dynamic_cast<ParallelFlash*>(flash_.get()))
        p->write(off % flash_->size(), v);
}

uint32_t PciCard::mem_read(int bar, uint32_t off, int width)
{
    if (bar != ROM_BAR)
        return 0;
    uint32_t v = 0;
    // Little-endian, lowest address first: bytes 55 AA at off read with width 2 give 0xAA55.
    for (int i = 0; i < width; ++i)
        v |= static_cast<uint32_t>(rom_byte(off + i)) << (8 * i);
    return v;
}

void PciCard::mem_write(int bar, uint32_t off, uint32_t value, int width)
{
    if (bar != ROM_BAR)
        return;
    // A wide write becomes separate byte cycles in ascending order: 0xAA55 with width 2 sends 55
    // to off, then AA to off + 1.
    for (int i = 0; i < width; ++i)
        rom_write_byte(off + i, static_cast<uint8_t>(value >> (8 * i)));
}

uint32_t PciCard::io_read(int, uint32_t, int) { return 0; }

void PciCard::io_write(int, uint32_t, uint32_t, int) {}

bool PciCard::rom_decodes_at(uint32_t) const { return true; }

void PciCard::dump_state(StateLines& out) const { out.push_back({"model", "\"generic\""}); }

} // namespace sim
