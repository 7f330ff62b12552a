// JEDEC-style parallel parts: byte-program flash (SST39, AT49F, AM29LV, ...)
// and page-write EEPROMs with software data protection (SST29EE/LE, AT29C/LV,
// W29C011A). The part sees only its address and data pins; status while
// busy (DQ7 data polling, DQ6 toggle) is computed from the clock when read.
#pragma once

#include <array>
#include <cstdint>

#include "platform/sim/flash/core.h"
#include "platform/sim/flash/part.h"

namespace sim {

enum class PState : uint8_t {
    read,
    unlock1,        // AA at 5555 seen
    unlock2,        // 55 at 2AAA seen
    id_mode,        // software ID: reads give manufacturer/device codes
    id_unlock1,
    id_unlock2,
    byte_program,   // AA/55/A0 seen: next write programs one byte
    erase_setup,    // AA/55/80 seen
    erase_unlock1,
    erase_unlock2,
    page_load,      // page-write EEPROM collecting the bytes of one page
};

const char* pstate_name(PState s);

class ParallelPart final : public ParallelFlash {
public:
    ParallelPart(const PartInfo& info, const PartFaults& faults, const PartOptions& options, Clock& clock);

    const PartInfo& info() const override { return c_.info; }
    uint32_t size() const override { return c_.info.size; }
    const std::vector<uint8_t>& content() const override;
    void load(const std::vector<uint8_t>& bytes) override { c_.load(bytes); }
    uint64_t guest_errors() const override { return c_.guest_errors; }
    bool busy() const override;
    void dump_state(StateLines& out) const override;
    void set_guest_error_sink(GuestErrorSink sink) override { c_.sink = std::move(sink); }

    uint8_t read(uint32_t addr) override;
    void write(uint32_t addr, uint8_t value) override;

    PState state() const;
    bool sdp() const { return sdp_; }
    bool boot_block_locked() const { return boot_locked_; }

private:
    bool is_page_write() const { return c_.info.kind == PartKind::parallel_page_write; }
    // Closes a page load whose byte-load window has run out by now.
    void settle() const;
    void commit_page(ns_t at) const;
    // Whether `addr` is the command address `cmd_addr` on the lines the
    // part's command decoder looks at.
    bool is_cmd(uint32_t addr, uint32_t cmd_addr) const;
    void guest_error(uint32_t addr, uint8_t value, const char* why);
    void plain_write(uint32_t addr, uint8_t value);
    void load_byte(uint32_t addr, uint8_t value);
    bool ignored_or_reset(uint8_t value);
    void three_cycle_command(uint32_t addr, uint8_t value);
    void six_cycle_command(uint32_t addr, uint8_t value);
    void program_byte(uint32_t addr, uint8_t value);
    void enter_id_mode();
    bool in_locked_boot_block(uint32_t addr) const;
    // Erases [base, base + len) but what a locked boot block keeps.
    void erase_around_boot_blocks(uint32_t base, uint32_t len);
    void break_sequence(uint32_t addr, uint8_t value, const char* why);
    void keep_tentative(uint32_t addr, uint8_t value);
    void replay_tentative();

    // Mutable: a page load closes when its window runs out, which a const
    // observer (content, busy, dump) must see too.
    mutable PartCore c_;
    mutable PState state_ = PState::read;
    bool sdp_ = false;         // SDP in force
    bool sdp_wanted_ = false;  // SDP as the commands set it (differs under accepts_plain_writes)
    bool boot_locked_ = false; // boot-block lockout in force (for good, as on the part)
    mutable bool toggle_ = false;     // DQ6 while busy
    mutable uint8_t last_byte_ = 0xFF;  // DQ7 while busy shows its complement

    // Page load.
    mutable std::array<int16_t, 128> page_{};
    mutable uint32_t page_base_ = 0;
    mutable bool page_any_ = false;
    mutable ns_t last_load_ = 0;

    // With SDP off, the bytes of a command sequence are also page data; they
    // are kept until the sequence completes or breaks.
    std::array<std::pair<uint32_t, uint8_t>, 5> tentative_{};
    int n_tentative_ = 0;
};

} // namespace sim
