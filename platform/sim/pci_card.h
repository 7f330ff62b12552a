// The generic display controller of any vendor, and the base of the chip
// models (ATI, NVIDIA), which derive from it and override the accesses.
//
// A PciCard builds its configuration space from the CardSpec and a BAR
// layout, makes its flash part from [card.flash] (if any), and answers
// bus accesses:
//   - memory BARs with nothing behind them read 0 and ignore writes (the
//     generic card: BAR0, 32 MB of memory);
//   - the expansion ROM BAR (128 KB) shows the part's array, mirrored when
//     the window is larger than the part; byte writes reach a parallel
//     part's pins unchanged (plain wiring);
//   - I/O BARs read 0 and ignore writes;
//   - rom_decodes_at is always true.
//
// BAR plan (for each BAR the machine file's `bars` does not give): fixed per slot, so the
// addresses the program prints are the same every run. With s = bus * 32 +
// device:
//   - memory BARs larger than 1 MB: in a 256 MB window at
//     0x80000000 + (s % 7) * 0x10000000, in BAR order, each aligned to its size;
//   - memory BARs of 1 MB or less and the ROM BAR: in a 1 MB window at
//     0xF0000000 + (s % 240) * 0x100000, in BAR order, each aligned to its size;
//   - I/O BARs: in a 256-byte window at 0x8000 + (s % 128) * 0x100.
// Two cards whose ranges overlap stop the boot with a message naming
// `bars`; give explicit values then.
//
// Chip models pass their own BarLayout to the constructor; bar_size and
// bar_is_io answer from it, so the config-space masks always agree.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/sim/card.h"
#include "platform/sim/config_space.h"

namespace sim {

class PciCard : public Card {
public:
    PciCard(const CardSpec& sheet, Machine& machine, const BarLayout& layout = generic_layout());
    ~PciCard() override;

    // BAR0 32 MB memory, ROM BAR 128 KB, nothing else.
    static BarLayout generic_layout();
    // The boot values of BARs by the slot plan (only the BARs the layout
    // has), in the given windows (-1: the slot's own; see slot_plan.h).
    static std::array<uint32_t, 7> planned_bars(uint8_t bus, uint8_t device, const BarLayout& layout,
                                                 const std::array<int, 3>& window = {-1, -1, -1});

    const CardSpec& sheet() const override { return spec_; }
    ConfigSpace& config() override { return config_; }
    const ConfigSpace& config() const override { return config_; }

    uint32_t bar_size(int bar) const override;
    bool bar_is_io(int bar) const override;

    uint32_t mem_read(int bar, uint32_t off, int width) override;
    void mem_write(int bar, uint32_t off, uint32_t value, int width) override;
    uint32_t io_read(int bar, uint32_t off, int width) override;
    void io_write(int bar, uint32_t off, uint32_t value, int width) override;

    bool rom_decodes_at(uint32_t base) const override;
    FlashPart* flash() override { return flash_.get(); }
    const FlashPart* flash() const override { return flash_.get(); }
    void dump_state(StateLines& out) const override;

    // The bytes of a ROM that answers no flash command (a card without a
    // part): the ROM BAR shows them from offset 0, 0xFF past their end,
    // and ignores writes.
    void load_rom(std::vector<uint8_t> bytes) { rom_ = std::move(bytes); }

    // Why the part could not be made (empty when it was, or none was asked).
    const std::string& flash_error() const { return flash_error_; }

protected:
    Machine& machine() const { return machine_; }
    Clock& clock() const;
    // A line in the --trace file (nothing when tracing is off).
    void trace(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
    // The trace line of a command the card's part or interface `who`
    // ignored, with the reason: "guest error 01:00 M25P05: ...".
    void guest_error(const char* who, const char* why) const;
    // Sends the part's reasons to guest_error (again after a part change).
    void hear_part();

    // The ROM array seen by a plain decoder: byte `off` of the part,
    // mirrored; without a part, the fixed ROM's byte.
    uint8_t rom_byte(uint32_t off);
    uint8_t fixed_rom_byte(uint32_t off) const { return off < rom_.size() ? rom_[off] : 0xFF; }
    void rom_write_byte(uint32_t off, uint8_t v);

    CardSpec spec_;
    Machine& machine_;
    BarLayout layout_;
    ConfigSpace config_;
    std::unique_ptr<FlashPart> flash_;
    std::string flash_error_;
    std::vector<uint8_t> rom_;
};

} // namespace sim
