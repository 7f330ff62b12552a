/*
 * Decodes the write cycles of a parallel part: write() steps state_ through unlock, command and
 * data cycles, and a completed program or erase changes the array in c_ and starts its busy time.
 * No timer runs, so settle() closes an expired page load when the part is next accessed, and it
 * must run before state_ or the busy time is looked at. On a page-write part without protection an
 * unlock cycle may also be plain data, so such cycles are kept in tentative_ and replayed if the
 * sequence breaks. sdp_wanted_ holds the protection the guest asked for, sdp_ the protection
 * enforced.
 */
#include "platform/sim/flash/parallel.h"

#include "platform/sim/flash/commands.h"

namespace sim {

using namespace jedec;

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

ParallelPart::ParallelPart(const PartInfo& info, const PartFaults& faults, const PartOptions& options,
                           Clock& clock)
    : c_(info, faults, options, clock)
{
    sdp_wanted_ = is_page_write() && options.is_protected;
    boot_locked_ = faults.boot_block_locked;
    // Under the accepts_plain_writes fault sdp_ stays off while sdp_wanted_ is on; that difference
    // is how plain_write() recognises the writes the fault let in.
    sdp_ = sdp_wanted_ && !faults.accepts_plain_writes;
    page_.fill(-1);
}

// Commits the page as of the moment the window closed, not the moment someone looked. With a 200
// us window and the last byte at 100 us, a read at 1000 us starts the write cycle at 300 us, so it
// may already be over. A byte arriving exactly at the closing time is too late for the page.
void ParallelPart::settle() const
{
    if (state_ != PState::page_load)
        return;
    const ns_t closes = last_load_ + ns_t(c_.info.parallel.load_window_us) * US;
    if (c_.clock.now() >= closes)
        commit_page(closes);
}

void ParallelPart::commit_page(ns_t at) const
{
    // A load opened by AA/55/A0 that received no byte ends without a program or busy time.
    if (page_any_) {
        c_.program(page_base_, PageBytes(page_.data(), c_.info.page_size), c_.info.parallel.page_replaces);
        c_.start_busy(at, c_.program_us());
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
    // An open page load does not count as busy; the write cycle starts only once the load is
    // committed.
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
        // Two successive busy reads differ in DQ6: after the byte 0x12 they alternate between 0x80
        // and 0xC0. The array and the ID bytes are not visible until the part is ready.
        toggle_ = !toggle_;
        return uint8_t(dq7_data_polling(last_byte_) | dq6_toggle(toggle_));
    }
    const uint32_t a = c_.wrap(addr);
    // The ID stays readable during the unlock cycles of the exit sequence, and only address bit 0
    // picks the byte.
    if (state_ == PState::id_mode || state_ == PState::id_unlock1 || state_ == PState::id_unlock2)
        return c_.ids()[0].id[a & 1];
    return c_.mem[a];
}

bool ParallelPart::is_cmd(uint32_t addr, uint32_t cmd_addr) const
{
    // Address bits outside the mask are ignored: with 0x7FFF, a write to 0xD555 counts as one to
    // 0x5555.
    const uint32_t mask = c_.info.parallel.cmd_addr_mask;
    return (addr & mask) == (cmd_addr & mask);
}

bool ParallelPart::in_locked_boot_block(uint32_t addr) const
{
    if (!boot_locked_)
        return false;
    // One unsigned comparison covers both ends: an address below b.base wraps to a huge difference
    // and fails the test.
    for (const Sector& b : c_.info.parallel.boot_blocks)
        if (b.len && addr - b.base < b.len)
            return true;
    return false;
}

// Erases the stretches between locked blocks and counts one hit per locked stretch, not per byte.
// With 0x2000 bytes locked at each end of a 0x20000-byte part, a chip erase clears 0x2000 to
// 0x1DFFF and adds two hits.
void ParallelPart::erase_around_boot_blocks(uint32_t base, uint32_t len)
{
    uint32_t from = base;
    const uint32_t end = base + len;
    while (from < end) {
        if (in_locked_boot_block(from)) {
            ++c_.hits.boot_block_locked;
            while (from < end && in_locked_boot_block(from))
                ++from;
            continue;
        }
        uint32_t to = from;
        while (to < end && !in_locked_boot_block(to))
            ++to;
        c_.erase(from, to - from);
        from = to;
    }
}

void ParallelPart::enter_id_mode()
{
    n_tentative_ = 0;
    if (c_.faults.no_answer) {
        ++c_.hits.no_answer;  // keeps showing its array
        state_ = PState::read;
    } else {
        state_ = PState::id_mode;
    }
}

void ParallelPart::guest_error(uint32_t addr, uint8_t value, const char* why)
{
    c_.guest_error(why);
    n_tentative_ = 0;
    state_ = PState::read;
    // A new unlock cycle starts a new sequence at once.
    if (is_cmd(addr, UNLOCK_ADDR1) && value == UNLOCK_DATA1)
        state_ = PState::unlock1;
}

void ParallelPart::load_byte(uint32_t a, uint8_t value)
{
    const uint32_t page = c_.info.page_size;
    // The mask works only for a page size that is a power of two: with 128 bytes, 0x1234 gives
    // base 0x1200 and offset 0x34.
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
        // Goes to the core's counter directly, since this class's guest_error() could take the
        // lost byte as the start of a new unlock sequence.
        c_.guest_error("a byte of another page ends the page load; it falls into the write cycle");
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
        // A flash part takes data only after AA/55/A0.
        guest_error(a, value, "data write without the byte-program sequence");
        return;
    }
    if (sdp_) {
        c_.refuse("write while software data protection is on");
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

// Ends a sequence on a cycle that does not fit. With sdp_ off on a page-write part, AA at 5555
// followed by 12 at 5556 turns out to be two data bytes: the first is replayed, then the second is
// written. Otherwise the cycles count as one guest error.
void ParallelPart::break_sequence(uint32_t a, uint8_t value, const char* why)
{
    if (is_page_write() && !sdp_ && n_tentative_ > 0) {
        // Without protection the cycles were page data after all.
        state_ = PState::read;
        replay_tentative();
        // The replay itself may have committed a page, if the kept cycles lie in different pages,
        // and a busy part takes no further byte.
        if (!c_.busy_now())
            plain_write(a, value);
        return;
    }
    guest_error(a, value, why);
}

void ParallelPart::keep_tentative(uint32_t a, uint8_t value)
{
    // With protection on, or on a flash part, these cycles cannot be data, so nothing is kept.
    if (is_page_write() && !sdp_ && n_tentative_ < int(tentative_.size()))
        tentative_[n_tentative_++] = {a, value};
}

// The command cycle after the two unlock cycles (at 5555): a byte
// program, a page load (a page-write part), the erase setup or the ID
// entry.
void ParallelPart::three_cycle_command(uint32_t a, uint8_t value)
{
    if (!is_cmd(a, UNLOCK_ADDR1)) {
        break_sequence(a, value, "command cycle is not at 5555");
        return;
    }
    switch (value) {
    case BYTE_PROGRAM:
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
            // The window runs from the command until a first byte comes; with an older last_load_,
            // settle() could close the load before any data arrived.
            last_load_ = c_.clock.now();
        } else {
            state_ = PState::byte_program;
        }
        return;
    case ERASE_SETUP:
        keep_tentative(a, value);
        state_ = PState::erase_setup;
        return;
    case ID_ENTRY:
        if (c_.silicon_ids && c_.info.silicon_six_cycle_id_only) {
            break_sequence(a, value, "this stepping enters the software ID only by the six-cycle sequence");
            return;
        }
        enter_id_mode();
        return;
    default:
        break_sequence(a, value, "unknown command after the unlock cycles");
        return;
    }
}

// The byte a byte-program command writes.
void ParallelPart::program_byte(uint32_t a, uint8_t value)
{
    state_ = PState::read;
    if (in_locked_boot_block(a)) {
        ++c_.hits.boot_block_locked;
        c_.refuse("program of the locked boot block");
        return;
    }
    // Widened to int16_t because PageBytes marks an unloaded offset with -1; 0xFF stays 255.
    const int16_t one[1] = {value};
    c_.program(a, PageBytes(one, 1), false);
    last_byte_ = value;
    c_.start_busy(c_.clock.now(), c_.program_us());
}

void ParallelPart::six_cycle_command(uint32_t a, uint8_t value)
{
    const ns_t now = c_.clock.now();
    for (const EraseCommand& e : c_.info.erases) {
        if (e.op == 0 || e.op != value)
            continue;
        // A chip erase must be given at 5555, whereas for a sector erase the address selects the
        // sector.
        if (is_chip_erase(e) && !is_cmd(a, UNLOCK_ADDR1))
            continue;
        const Sector s = sector_at(c_.info, e, a);
        n_tentative_ = 0;
        state_ = PState::read;
        // A sector erase that starts in a locked block is refused whole and starts no busy time; a
        // chip erase goes ahead and spares the locked blocks.
        if (!is_chip_erase(e) && in_locked_boot_block(s.base)) {
            ++c_.hits.boot_block_locked;
            c_.refuse("sector erase in the locked boot block");
            return;
        }
        erase_around_boot_blocks(s.base, s.len);
        // Makes DQ7 read 0 during the erase, the complement of the 1 in an erased byte.
        last_byte_ = 0xFF;
        c_.start_busy(now, c_.erase_us(e));
        return;
    }
    if (is_cmd(a, UNLOCK_ADDR1) && value == BOOT_BLOCK_LOCK && c_.info.parallel.boot_blocks[0].len) {
        boot_locked_ = true;
        n_tentative_ = 0;
        state_ = PState::read;
        return;
    }
    if (is_cmd(a, UNLOCK_ADDR1) && value == ID_ENTRY6 && c_.info.parallel.six_cycle_id) {
        enter_id_mode();
        return;
    }
    if (is_page_write() && is_cmd(a, UNLOCK_ADDR1) && value == SDP_DISABLE) {
        sdp_wanted_ = false;
        sdp_ = false;
        n_tentative_ = 0;
        state_ = PState::read;
        return;
    }
    break_sequence(a, value, "unknown command after the erase unlock cycles");
}

// A write cycle that ends before the command states: any while the part
// is busy (it ignores the bus while it works), and the reset (F0) amid a
// command sequence.
bool ParallelPart::ignored_or_reset(uint8_t value)
{
    if (c_.busy_now()) {
        if (c_.faults.stuck_busy)
            ++c_.hits.stuck_busy;
        c_.ignored("write while busy");
        return true;
    }
    // byte_program and page_load are left out because F0 is data there; the ID states handle F0 in
    // write().
    const bool sequence_state = state_ == PState::unlock1 || state_ == PState::unlock2 ||
                                state_ == PState::erase_setup || state_ == PState::erase_unlock1 ||
                                state_ == PState::erase_unlock2;
    if (sequence_state && value == ID_EXIT) {  // reset
        n_tentative_ = 0;
        state_ = PState::read;
        return true;
    }
    return false;
}

void ParallelPart::write(uint32_t addr, uint8_t value)
{
    // An expired load must be committed first, or this byte would join the old page instead of
    // meeting the write cycle.
    settle();
    if (ignored_or_reset(value))
        return;
    const uint32_t a = c_.wrap(addr);
    switch (state_) {
    case PState::read:
        if (is_cmd(a, UNLOCK_ADDR1) && value == UNLOCK_DATA1) {
            keep_tentative(a, value);
            state_ = PState::unlock1;
        } else if (value == ID_EXIT && !(is_page_write() && !sdp_)) {
            // reset: already reading
        } else {
            // F0 also comes here on a page-write part with sdp_ off, where it is an ordinary data
            // byte.
            plain_write(a, value);
        }
        return;
    case PState::unlock1:
        if (is_cmd(a, UNLOCK_ADDR2) && value == UNLOCK_DATA2) {
            keep_tentative(a, value);
            state_ = PState::unlock2;
            return;
        }
        break_sequence(a, value, "second unlock cycle is not 55 at 2AAA");
        return;
    case PState::unlock2:
        three_cycle_command(a, value);
        return;
    case PState::id_mode:
        // A single F0 leaves ID mode at any address; after the two unlock cycles it must be at
        // 5555.
        if (is_cmd(a, UNLOCK_ADDR1) && value == UNLOCK_DATA1)
            state_ = PState::id_unlock1;
        else if (value == ID_EXIT)
            state_ = PState::read;
        else
            guest_error(a, value, "write in software ID mode that is neither an unlock nor the ID exit");
        return;
    case PState::id_unlock1:
        if (is_cmd(a, UNLOCK_ADDR2) && value == UNLOCK_DATA2)
            state_ = PState::id_unlock2;
        else
            guest_error(a, value, "second unlock cycle is not 55 at 2AAA");
        return;
    case PState::id_unlock2:
        if (is_cmd(a, UNLOCK_ADDR1) && value == ID_EXIT)
            state_ = PState::read;
        else if (is_cmd(a, UNLOCK_ADDR1) && value == ID_ENTRY)
            state_ = PState::id_mode;
        else
            guest_error(a, value, "command in software ID mode is not F0 or 90 at 5555");
        return;
    case PState::byte_program:
        program_byte(a, value);
        return;
    case PState::erase_setup:
        if (is_cmd(a, UNLOCK_ADDR1) && value == UNLOCK_DATA1) {
            keep_tentative(a, value);
            state_ = PState::erase_unlock1;
            return;
        }
        break_sequence(a, value, "fourth cycle is not AA at 5555");
        return;
    case PState::erase_unlock1:
        if (is_cmd(a, UNLOCK_ADDR2) && value == UNLOCK_DATA2) {
            keep_tentative(a, value);
            state_ = PState::erase_unlock2;
            return;
        }
        break_sequence(a, value, "fifth cycle is not 55 at 2AAA");
        return;
    case PState::erase_unlock2:
        six_cycle_command(a, value);
        return;
    case PState::page_load:
        // No commands are decoded during a load: even AA at 5555 is stored as page data.
        load_byte(a, value);
        return;
    }
}

void ParallelPart::dump_state(StateLines& out) const
{
    // Settling first makes an expired load show as its write cycle or as finished, not as
    // page_load. The sdp line gives the enforced state, so it is false under accepts_plain_writes.
    settle();
    const bool b = c_.busy_now();
    c_.dump(out, b ? "busy" : pstate_name(state_), b);
    if (is_page_write())
        out.emplace_back("sdp", sdp_ ? "true" : "false");
    if (boot_locked_)
        out.emplace_back("boot_block_locked", "true");
}

} // namespace sim
