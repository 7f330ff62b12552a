#include "platform/sim/flash/parallel.h"

namespace sim {

namespace {
constexpr uint32_t CMD1 = 0x5555;
constexpr uint32_t CMD2 = 0x2AAA;
} // namespace

const char* pstate_name(PState s)
{
    switch (s) {
    case PState::read: return "read";
    case PState::unlock1: return "unlock1";
    case PState::unlock2: return "unlock2";
    case PState::id_mode: return "id_mode";
    case PState::id_unlock1: return "id_unlock1";
    case PState::id_unlock2: return "id_unlock2";
    case PState::byte_program: return "byte_program";
    case PState::erase_setup: return "erase_setup";
    case PState::erase_unlock1: return "erase_unlock1";
    case PState::erase_unlock2: return "erase_unlock2";
    case PState::page_load: return "page_load";
    }
    return "?";
}

ParallelPart::ParallelPart(const PartInfo& info, const PartFaults& faults, bool is_protected,
                           Clock& clock)
    : c_(info, faults, clock)
{
    sdp_wanted_ = is_page_write() && is_protected;
    sdp_ = sdp_wanted_ && !faults.accepts_plain_writes;
    page_.fill(-1);
}

void ParallelPart::settle() const
{
    if (state_ != PState::page_load)
        return;
    const ns_t closes = last_load_ + ns_t(c_.info.load_window_us) * US;
    if (c_.clock.now() >= closes)
        commit_page(closes);
}

void ParallelPart::commit_page(ns_t at) const
{
    if (page_any_) {
        c_.program(page_base_, PageBytes(page_.data(), c_.info.page_size), c_.info.page_replaces);
        c_.start_busy(at, c_.info.program_us);
    }
    state_ = PState::read;
    page_any_ = false;
    page_.fill(-1);
}

const std::vector<uint8_t>& ParallelPart::content() const
{
    settle();
    return c_.mem;
}

bool ParallelPart::busy() const
{
    settle();
    return c_.busy_now();
}

PState ParallelPart::state() const
{
    settle();
    return state_;
}

uint8_t ParallelPart::read(uint32_t addr)
{
    settle();
    if (c_.busy_now()) {
        if (c_.faults.stuck_busy)
            ++c_.hits.stuck_busy;
        toggle_ = !toggle_;
        return uint8_t((~last_byte_ & 0x80) | (toggle_ ? 0x40 : 0x00));
    }
    const uint32_t a = c_.wrap(addr);
    if (state_ == PState::id_mode || state_ == PState::id_unlock1 || state_ == PState::id_unlock2)
        return c_.info.ids[0].id[a & 1];
    return c_.mem[a];
}

void ParallelPart::guest_error(uint32_t addr, uint8_t value)
{
    ++c_.guest_errors;
    n_tentative_ = 0;
    state_ = PState::read;
    // A new unlock cycle starts a new sequence at once.
    if ((addr & c_.info.cmd_addr_mask) == CMD1 && value == 0xAA)
        state_ = PState::unlock1;
}

void ParallelPart::load_byte(uint32_t a, uint8_t value)
{
    const uint32_t page = c_.info.page_size;
    const uint32_t base = a & ~(page - 1);
    const ns_t now = c_.clock.now();
    if (state_ != PState::page_load) {
        state_ = PState::page_load;
        page_any_ = false;
    }
    if (page_any_ && base != page_base_) {
        // A byte of another page ends the load: the loaded page is written
        // now and this byte falls into the write cycle.
        commit_page(now);
        ++c_.guest_errors;
        return;
    }
    if (!page_any_) {
        page_base_ = base;
        page_any_ = true;
        page_.fill(-1);
    }
    page_[a - base] = value;
    last_byte_ = value;
    last_load_ = now;
    if (a - base == page - 1)
        commit_page(now);
}

void ParallelPart::plain_write(uint32_t a, uint8_t value)
{
    if (!is_page_write()) {
        guest_error(a, value);  // a flash part takes data only after AA/55/A0
        return;
    }
    if (sdp_) {
        ++c_.refused;  // protected: plain writes are ignored
        return;
    }
    if (sdp_wanted_)
        ++c_.hits.accepts_plain_writes;
    load_byte(a, value);
}

void ParallelPart::replay_tentative()
{
    const int n = n_tentative_;
    n_tentative_ = 0;
    for (int i = 0; i < n; ++i)
        plain_write(tentative_[i].first, tentative_[i].second);
}

void ParallelPart::break_sequence(uint32_t a, uint8_t value)
{
    if (is_page_write() && !sdp_ && n_tentative_ > 0) {
        // Without protection the cycles were page data after all.
        state_ = PState::read;
        replay_tentative();
        if (!c_.busy_now())
            plain_write(a, value);
        return;
    }
    guest_error(a, value);
}

void ParallelPart::keep_tentative(uint32_t a, uint8_t value)
{
    if (is_page_write() && !sdp_ && n_tentative_ < int(tentative_.size()))
        tentative_[n_tentative_++] = {a, value};
}

void ParallelPart::six_cycle_command(uint32_t a, uint8_t value)
{
    const uint32_t ca = a & c_.info.cmd_addr_mask;
    const ns_t now = c_.clock.now();
    for (const EraseCommand& e : c_.info.erases) {
        if (e.op == 0 || e.op != value)
            continue;
        if (e.span == 0 && ca != CMD1)
            continue;
        const uint32_t base = e.span ? (a & ~(e.span - 1)) : 0;
        c_.erase(base, e.span ? e.span : c_.info.size);
        last_byte_ = 0xFF;
        c_.start_busy(now, e.time_us);
        n_tentative_ = 0;
        state_ = PState::read;
        return;
    }
    if (is_page_write() && ca == CMD1 && value == 0x20) {
        sdp_wanted_ = false;
        sdp_ = false;
        n_tentative_ = 0;
        state_ = PState::read;
        return;
    }
    break_sequence(a, value);
}

void ParallelPart::write(uint32_t addr, uint8_t value)
{
    settle();
    if (c_.busy_now()) {
        if (c_.faults.stuck_busy)
            ++c_.hits.stuck_busy;
        return;  // the part ignores the bus while it works
    }
    const uint32_t a = c_.wrap(addr);
    const uint32_t ca = a & c_.info.cmd_addr_mask;
    const bool sequence_state = state_ == PState::unlock1 || state_ == PState::unlock2 ||
                                state_ == PState::erase_setup || state_ == PState::erase_unlock1 ||
                                state_ == PState::erase_unlock2;
    if (sequence_state && value == 0xF0) {  // reset
        n_tentative_ = 0;
        state_ = PState::read;
        return;
    }

    switch (state_) {
    case PState::read:
        if (ca == CMD1 && value == 0xAA) {
            keep_tentative(a, value);
            state_ = PState::unlock1;
        } else if (value == 0xF0 && !(is_page_write() && !sdp_)) {
            // reset: already reading
        } else {
            plain_write(a, value);
        }
        return;
    case PState::unlock1:
        if (ca == CMD2 && value == 0x55) {
            keep_tentative(a, value);
            state_ = PState::unlock2;
            return;
        }
        break_sequence(a, value);
        return;
    case PState::unlock2:
        if (ca != CMD1) {
            break_sequence(a, value);
            return;
        }
        switch (value) {
        case 0xA0:
            n_tentative_ = 0;
            if (is_page_write()) {
                // The unlock-and-A0 sequence turns SDP on; the page follows.
                sdp_wanted_ = true;
                if (c_.faults.accepts_plain_writes)
                    ++c_.hits.accepts_plain_writes;
                else
                    sdp_ = true;
                state_ = PState::page_load;
                page_any_ = false;
                last_load_ = c_.clock.now();
            } else {
                state_ = PState::byte_program;
            }
            return;
        case 0x80:
            keep_tentative(a, value);
            state_ = PState::erase_setup;
            return;
        case 0x90:
            n_tentative_ = 0;
            if (c_.faults.no_answer) {
                ++c_.hits.no_answer;  // keeps showing its array
                state_ = PState::read;
            } else {
                state_ = PState::id_mode;
            }
            return;
        default:
            break_sequence(a, value);
            return;
        }
    case PState::id_mode:
        if (ca == CMD1 && value == 0xAA)
            state_ = PState::id_unlock1;
        else if (value == 0xF0)
            state_ = PState::read;
        else
            guest_error(a, value);
        return;
    case PState::id_unlock1:
        if (ca == CMD2 && value == 0x55)
            state_ = PState::id_unlock2;
        else
            guest_error(a, value);
        return;
    case PState::id_unlock2:
        if (ca == CMD1 && value == 0xF0)
            state_ = PState::read;
        else if (ca == CMD1 && value == 0x90)
            state_ = PState::id_mode;
        else
            guest_error(a, value);
        return;
    case PState::byte_program: {
        const int16_t one[1] = {value};
        c_.program(a, PageBytes(one, 1), false);
        last_byte_ = value;
        c_.start_busy(c_.clock.now(), c_.info.program_us);
        state_ = PState::read;
        return;
    }
    case PState::erase_setup:
        if (ca == CMD1 && value == 0xAA) {
            keep_tentative(a, value);
            state_ = PState::erase_unlock1;
            return;
        }
        break_sequence(a, value);
        return;
    case PState::erase_unlock1:
        if (ca == CMD2 && value == 0x55) {
            keep_tentative(a, value);
            state_ = PState::erase_unlock2;
            return;
        }
        break_sequence(a, value);
        return;
    case PState::erase_unlock2:
        six_cycle_command(a, value);
        return;
    case PState::page_load:
        load_byte(a, value);
        return;
    }
}

void ParallelPart::dump_state(StateLines& out) const
{
    settle();
    const bool b = c_.busy_now();
    c_.dump(out, b ? "busy" : pstate_name(state_), b);
    if (is_page_write())
        out.emplace_back("sdp", sdp_ ? "true" : "false");
}

} // namespace sim
