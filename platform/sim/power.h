// Power loss on the simulated PC: the supply drops after the flash parts
// have taken N writes, or when virtual time reaches T. The cut runs a
// handler once (quorvel-sim's: state dump, content write-back, process
// ends at once), so what the content file holds is what the parts held at
// that moment; a page still loading or a serial command not yet ended by
// its chip-select is lost, as on the board.
//
// "A write a part took": one write cycle on a parallel part; one byte
// shifted into a serial part (a transfer, or eight rising clock edges at
// the bit level within one chip-select).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/sim/clock.h"
#include "platform/sim/flash/part.h"

namespace sim {

struct PowerPlan {
    std::optional<uint64_t> after_writes;  // cut once the parts have taken this many writes
    std::optional<ns_t> at;                // cut when virtual time reaches this
};

// Arms the cut for this process (quorvel-sim calls it before the boot);
// on_cut runs once, when the cut happens, and is not expected to return.
void power_arm(const PowerPlan& plan, void (*on_cut)());
bool power_armed();
// What happened, for the handler's message.
uint64_t power_writes_seen();

// Parts made while the cut is armed (by writes or by time) count their
// writes (make_part wraps them, and their --state lines add
// `power_writes`, the count so far); unarmed, the part comes back as it
// was.
std::unique_ptr<FlashPart> power_watch(std::unique_ptr<FlashPart> part);

// A cut by time stops this clock at the cut's moment (Clock::stop_at):
// the access or wait that would end there or later never ends, so the
// parts hold, and the clock reads, what they did when the supply dropped.
// Unarmed, or armed with a cut by writes only, the clock runs on.
void power_attach_clock(Clock& clock);

// Parses "250us", "40ms", "2s" (a whole number and a unit) into *t.
bool parse_virtual_time(const std::string& text, ns_t* t);

} // namespace sim
