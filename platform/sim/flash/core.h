// What every flash model shares: the array, the busy interval on the
// virtual clock, NOR/EEPROM programming semantics with the data-level
// faults (weak bits, flaky pages, erase leftovers), and the state dump.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/sim/clock.h"
#include "platform/sim/flash/catalogue.h"
#include "platform/sim/flash/part.h"
#include "platform/sim/machine_spec.h"

namespace sim {

// How often each configured fault changed what the part did.
struct FaultHits {
    uint64_t stuck_busy = 0;            // status reads answered busy because of it
    uint64_t busy_ms = 0;               // operations timed by it
    uint64_t no_answer = 0;             // bytes not driven because of it
    uint64_t ignore_write_enable = 0;   // write enables dropped
    uint64_t accepts_plain_writes = 0;  // writes taken that protection should have refused
    uint64_t weak_bits = 0;             // bytes that kept their value
    uint64_t flaky_pages = 0;           // programs that came out with one byte wrong
    uint64_t erase_leaves = 0;          // bytes left non-0xFF by an erase
    uint64_t id90_late_bit = 0;         // identification answers given late or not at all
    uint64_t boot_block_locked = 0;     // programs and erases the locked boot block kept out
};

// Page data being programmed: value per offset of the unit, or -1 when
// that offset was not loaded.
using PageBytes = std::span<const int16_t>;

class PartCore {
public:
    PartCore(const PartInfo& info, const PartFaults& faults, const PartOptions& options, Clock& clock);

    uint32_t wrap(uint32_t addr) const { return addr & (info.size - 1); }
    bool busy_at(ns_t t) const { return faults.stuck_busy || t < busy_until; }
    bool busy_now() const { return busy_at(clock.now()); }
    // Starts an erase or program at `from` that takes `time_us` (or the
    // busy_ms fault's time).
    void start_busy(ns_t from, uint32_t time_us);
    // Busy times under the part's timing choice.
    uint32_t program_us() const { return program_time_us(info, timing); }
    uint32_t erase_us(const EraseCommand& e) const { return erase_time_us(e, timing); }
    // The identification commands the part answers.
    const std::array<IdCommand, 2>& ids() const;
    // Programs the unit starting at `base` (page-aligned). With `replace`
    // the whole unit is rewritten and unloaded bytes read 0xFF; otherwise
    // programming only clears bits.
    void program(uint32_t base, PageBytes page, bool replace);
    void erase(uint32_t base, uint32_t len);
    void load(const std::vector<uint8_t>& bytes);
    // An ignored command: counted as a guest error or a refused write, and
    // its reason goes to the sink. `ignored` only reports (a write while
    // busy is not counted).
    void guest_error(const char* why);
    void refuse(const char* why);
    void ignored(const char* why) const;
    // Lines common to all models; `state` is the model's named state.
    void dump(StateLines& out, const char* state, bool busy) const;

    const PartInfo& info;
    const PartFaults faults;
    const Timing timing;
    const bool silicon_ids;
    Clock& clock;
    std::vector<uint8_t> mem;
    uint64_t guest_errors = 0;
    uint64_t refused = 0;  // program/erase/WRSR refused (no WEL, protected, SDP)
    ns_t busy_until = 0;
    mutable FaultHits hits;
    GuestErrorSink sink;

private:
    bool is_weak(uint32_t addr) const;
    bool leaves(uint32_t addr) const;
    std::vector<uint32_t> weak_;    // sorted copies of the fault lists
    std::vector<uint32_t> leaves_;
    // Units whose first program has happened, by base address, and how
    // many: a byte-program part makes every byte a unit, and a list
    // searched at each program grew quadratic.
    std::vector<bool> flaky_seen_;
    uint32_t flaky_units_ = 0;
    std::vector<uint8_t> program_next_;  // program()'s work buffer
};

uint32_t crc32_of(std::span<const uint8_t> bytes);

} // namespace sim
