/*
 * Simulates a serial flash chip as one state machine that takes a byte at a time, whether whole
 * bytes arrive through transfer or single bits through the clock edges. The opcode picks a state
 * and perhaps an action, later bytes fill in address, data or confirmation, and each byte's reply
 * goes out during the next one. Reads, IDs and status are answered while selected; erases,
 * programs and latch changes wait until chip select rises on a byte boundary. The array, busy
 * clock, fault settings and hit counters live in the shared core, c_.
 */
#include "platform/sim/flash/spi.h"

#include <algorithm>
#include <cstdio>

#include "platform/sim/flash/commands.h"

namespace sim {

using namespace spi;

const char* sstate_name(SState s)
{
    switch (s) {
    case SState::deselected: return "deselected";
    case SState::await_op: return "await_op";
    case SState::address: return "address";
    case SState::skip: return "skip";
    case SState::read_data: return "read_data";
    case SState::id_out: return "id_out";
    case SState::late_id: return "late_id";
    case SState::status_out: return "status_out";
    case SState::status_stream: return "status_stream";
    case SState::write_status: return "write_status";
    case SState::program_data: return "program_data";
    case SState::erase_confirm: return "erase_confirm";
    case SState::complete: return "complete";
    case SState::ignore: return "ignore";
    }
    // Reached only for a value outside the enumerators; with no default label, compilers can warn
    // about a state that lacks a case.
    return "?";
}

// Each page_ slot holds a data byte or -1 for "not loaded", which is why the elements are wider
// than a byte.
SpiPart::SpiPart(const PartInfo& info, const PartFaults& faults, const PartOptions& options, Clock& clock)
    : c_(info, faults, options, clock), page_(info.page_size, -1)
{
    if (options.is_protected && info.protection == Protection::block_protect_bits)
        status_bits_ = SR_BP;
}

// Built afresh on each call, so a guest polling under one chip select sees the busy bit change.
// wel_ is already false once an erase or page program has started, hence the separate test that
// shows WEL until busy_until.
uint8_t SpiPart::status() const
{
    uint8_t s = uint8_t(status_bits_ & (SR_BP | SR_SRWD));
    if (wel_)
        s |= SR_WEL;
    if (aai_)
        s |= SR_AAI;
    if (c_.busy_now())
        s |= SR_WIP;
    if (c_.clock.now() < c_.busy_until)
        s |= SR_WEL;  // the latch clears when the operation ends
    return s;
}

// The BP bits index a table of shifts, and the top size >> shift bytes are protected. With size
// 0x20000 and shift 2 that is 0x8000 bytes, so addresses from 0x18000 up return true; shift 0
// protects the whole array.
bool SpiPart::is_protected_addr(uint32_t addr) const
{
    const uint8_t shift = c_.info.spi.bp_top_shift[(status_bits_ & SR_BP) >> SR_BP_SHIFT];
    if (shift == NOBP)
        return false;
    return addr >= c_.info.size - (c_.info.size >> shift);
}

const EraseCommand* SpiPart::erase_for(uint8_t op) const
{
    // An op of 0 marks an entry that no opcode selects, so a 0x00 byte from the guest must not
    // match it.
    for (const EraseCommand& e : c_.info.erases)
        if (e.op != 0 && e.op == op)
            return &e;
    return nullptr;
}

// The pointer refers into the core's ID list and is kept in id_ while the answer streams, so that
// list must outlive the instruction.
const IdCommand* SpiPart::id_for(uint8_t op) const
{
    for (const IdCommand& i : c_.ids())
        if (i.op != 0 && i.op == op)
            return &i;
    return nullptr;
}

// Leaving for the ignore state also cancels an action already armed, because finish runs actions
// only from the complete state.
void SpiPart::refuse_rest(const char* why)
{
    c_.guest_error(why);
    state_ = SState::ignore;
}

uint8_t SpiPart::arm(SState next, Action action, int need)
{
    state_ = next;
    action_ = action;
    need_ = need;
    return 0xFF;
}

// ---- byte and bit level -----------------------------------------------

void SpiPart::select(bool asserted)
{
    // Repeating the current level changes nothing, so a second assert does not restart an
    // instruction in progress.
    if (asserted == selected_)
        return;
    if (asserted) {
        selected_ = true;
        state_ = SState::await_op;
        bits_ = 0;
        in_shift_ = 0;
        out_shift_ = next_out_ = 0xFF;
        byte_done_ = false;
        miso_ = true;
        return;
    }
    // The eighth rising edge resets bits_ to 0, so chip select may rise before the last falling
    // edge and the instruction still runs.
    if (bits_ != 0) {
        c_.guest_error("chip select rose inside a byte; the instruction is void");
    } else {
        finish();
    }
    selected_ = false;
    state_ = SState::deselected;
    bits_ = 0;
    miso_ = true;
}

uint8_t SpiPart::transfer(uint8_t mosi)
{
    if (!selected_) {
        c_.guest_error("byte shifted while the part is not selected");
        return 0xFF;
    }
    // The byte returned was prepared by the previous call; the reply to mosi comes with the next
    // one. After an opcode with an immediate answer, the guest must therefore shift one more byte
    // to see it.
    const uint8_t out = out_shift_;
    next_out_ = on_byte(mosi);
    out_shift_ = next_out_;
    byte_done_ = false;
    bits_ = 0;
    miso_ = (out_shift_ & 0x80) != 0;
    return out;
}

void SpiPart::clock_rising(bool mosi)
{
    if (!selected_)
        return;
    in_shift_ = uint8_t((in_shift_ << 1) | (mosi ? 1 : 0));
    if (++bits_ == 8) {
        next_out_ = on_byte(in_shift_);
        bits_ = 0;
        in_shift_ = 0;
        byte_done_ = true;
    }
}

void SpiPart::clock_falling()
{
    if (!selected_)
        return;
    if (byte_done_) {
        // The next byte's first bit goes out after the last falling edge
        // of the byte before it.
        out_shift_ = next_out_;
        byte_done_ = false;
        miso_ = (out_shift_ & 0x80) != 0;
    } else if (bits_ > 0) {
        // Bit 7 is already on the pin before the first rising edge. After the third rising edge
        // bits_ is 3, so this falling edge puts out bit 4.
        miso_ = ((out_shift_ >> (7 - bits_)) & 1) != 0;
    }
}

// ---- the command state machine ----------------------------------------

uint8_t SpiPart::on_byte(uint8_t in)
{
    uint8_t out = 0xFF;
    switch (state_) {
    case SState::deselected:
        break;
    case SState::await_op:
        out = begin(in);
        break;
    case SState::address:
        addr_ = (addr_ << 8) | in;
        if (--need_ == 0)
            out = after_address();
        break;
    case SState::skip:
        addr_ = (addr_ << 8) | in;
        if (--need_ == 0)
            out = after_skip();
        break;
    case SState::read_data:
        out = next_read();
        break;
    case SState::id_out:
    case SState::late_id:
        out = next_id();
        break;
    case SState::status_out:
        out = status_out();
        break;
    case SState::status_stream:
        out = sst45_status(c_.busy_now());
        if (c_.faults.stuck_busy)
            ++c_.hits.stuck_busy;
        break;
    case SState::write_status:
        new_status_ = in;
        state_ = SState::complete;
        break;
    case SState::program_data:
        // loaded_ stays at 1 here, so a second byte can neither replace the first nor count as
        // data.
        if (c_.info.page_size == 1 && loaded_ > 0) {
            break;  // byte-wise program: one data byte, the rest is ignored
        }
        // With 256-byte pages and a start at 0x1FE, four bytes land in slots 254, 255, 0 and 1.
        // Loading more than a page overwrites the earliest bytes.
        page_[(addr_ + loaded_) % c_.info.page_size] = in;  // wraps inside the page
        ++loaded_;
        break;
    case SState::erase_confirm:
        if (in == c_.info.spi.erase_confirm) {
            state_ = SState::complete;
            tail_ok_ = true;
        } else {
            refuse_rest("chip erase not confirmed");
        }
        break;
    case SState::complete:
        // A stray byte after WREN, for example, moves to the ignore state, so the latch is not set
        // when chip select rises.
        if (!tail_ok_)
            refuse_rest("bytes after a complete instruction void it");
        break;
    case SState::ignore:
        break;
    }
    // Only bytes that would have shown something other than 0xFF count as a hit; begin clears
    // suppressed_ for the next instruction.
    if (c_.faults.no_answer && out != 0xFF) {
        if (!suppressed_)
            ++c_.hits.no_answer;  // once per instruction
        suppressed_ = true;
        out = 0xFF;
    }
    return out;
}

uint8_t SpiPart::status_out()
{
    if (c_.faults.stuck_busy)
        ++c_.hits.stuck_busy;
    return status();
}

// Order matters: the busy test comes first so that only a status read gets through, then the AAI
// restriction, then the decoding. Parts with a status stream opcode do not get RDSR decoded as a
// status read.
uint8_t SpiPart::begin(uint8_t op)
{
    op_ = op;
    suppressed_ = false;
    action_ = Action::none;
    addr_ = 0;
    index_ = 0;
    loaded_ = 0;
    tail_ok_ = false;
    id_ = nullptr;
    const PartInfo& p = c_.info;
    const SpiFacts& f = p.spi;
    const bool stream = f.status_stream_op != 0;
    const bool is_rdsr = !stream && op == RDSR;
    const bool is_status = is_rdsr || (stream && op == f.status_stream_op);

    if (c_.busy_now() && !is_status) {
        if (c_.faults.stuck_busy)
            ++c_.hits.stuck_busy;
        refuse_rest("instruction while busy; only status reads are served");
        return 0xFF;
    }
    if (aai_ && !(op == f.aai_op || op == RDSR || op == WRDI)) {
        refuse_rest("instruction in AAI mode, which takes AAI, RDSR and WRDI only");
        return 0xFF;
    }
    // Arming for a status write survives only RDSR, WRSR or another EWSR; any other opcode that
    // gets past the tests above drops it.
    if (op != WRSR && op != RDSR && op != f.ewsr_op)
        ewsr_armed_ = false;

    if (is_rdsr) {
        state_ = SState::status_out;
        return status_out();
    }
    if (is_status) {
        state_ = SState::status_stream;
        if (c_.faults.stuck_busy)
            ++c_.hits.stuck_busy;
        return sst45_status(c_.busy_now());
    }
    if (op == WREN)
        return arm(SState::complete, Action::wren);
    if (op == WRDI)
        return arm(SState::complete, Action::wrdi);
    if (f.ewsr_op && op == f.ewsr_op)
        return arm(SState::complete, Action::ewsr);
    if (op == WRSR && p.protection == Protection::block_protect_bits)
        return arm(SState::write_status, Action::wrsr);
    if (op == READ || op == FAST_READ || op == f.program_op || (f.aai_op && op == f.aai_op && !aai_))
        return arm(SState::address, Action::none, 3);
    // The address comes from the previous AAI cycle, so the state goes straight to data. Clearing
    // slot 0 empties the whole buffer when page_size is 1.
    if (f.aai_op && op == f.aai_op) {  // AAI continues: data only
        addr_ = aai_addr_;
        page_[0] = -1;
        return arm(SState::program_data);
    }
    // Must precede the ID lookup, or the part's normal ID entry would answer these opcodes. RES
    // still takes its three bytes, then falls silent.
    if (c_.faults.id90_late_bit && (op == READ_ID_90 || op == RES)) {
        ++c_.hits.id90_late_bit;
        after_skip_ = op == READ_ID_90 ? SState::late_id : SState::ignore;
        return arm(SState::skip, Action::none, 3);
    }
    if (const IdCommand* id = id_for(op)) {
        id_ = id;
        if (id->skip == 0) {
            state_ = SState::id_out;
            return next_id();
        }
        after_skip_ = SState::id_out;
        return arm(SState::skip, Action::none, id->skip);
    }
    if (const EraseCommand* e = erase_for(op)) {
        // Without a confirm byte the opcode alone completes a chip erase; otherwise three address
        // bytes and the confirm byte must follow.
        if (is_chip_erase(*e) && f.erase_confirm == 0)
            return arm(SState::complete, Action::chip_erase);
        return arm(SState::address, Action::none, 3);  // sector address, or the bytes before the confirm
    }
    refuse_rest("instruction the part does not know");
    return 0xFF;
}

uint8_t SpiPart::after_address()
{
    const PartInfo& p = c_.info;
    addr_ = c_.wrap(addr_);
    if (op_ == READ) {
        state_ = SState::read_data;
        return next_read();
    }
    if (op_ == FAST_READ) {
        state_ = SState::skip;
        after_skip_ = SState::read_data;
        need_ = 1;
        return 0xFF;
    }
    if (op_ == p.spi.program_op || (p.spi.aai_op && op_ == p.spi.aai_op)) {
        std::fill(page_.begin(), page_.end(), int16_t(-1));
        loaded_ = 0;
        state_ = SState::program_data;
        tail_ok_ = true;
        return 0xFF;
    }
    if (const EraseCommand* e = erase_for(op_)) {
        if (is_chip_erase(*e)) {
            state_ = SState::erase_confirm;
            action_ = Action::confirmed_erase;
        } else {
            state_ = SState::complete;
            action_ = Action::sector_erase;
        }
    }
    return 0xFF;
}

uint8_t SpiPart::after_skip()
{
    if (after_skip_ == SState::read_data) {
        // The skip state shifted the dummy into addr_ too: address 0x012345 and dummy 0xFF give
        // 0x012345FF, and the shift restores 0x012345.
        addr_ = c_.wrap(addr_ >> 8);  // the last byte was the dummy
        state_ = SState::read_data;
        return next_read();
    }
    state_ = after_skip_;
    // The lowest address bit chooses which of the two codes comes first, but only for ID commands
    // with addr_selects; the others start at index 0.
    index_ = (addr_ & 1) ? 1 : 0;
    if (state_ == SState::late_id) {
        index_ = 0;
        return next_id();
    }
    if (state_ == SState::id_out) {
        if (!id_->addr_selects)
            index_ = 0;
        return next_id();
    }
    return 0xFF;  // answers nothing
}

uint8_t SpiPart::next_read()
{
    const uint8_t b = c_.mem[addr_];
    addr_ = c_.wrap(addr_ + 1);
    return b;
}

uint8_t SpiPart::next_id()
{
    if (state_ == SState::late_id) {
        // One bit late: a 0 bit, the code, then nothing but 0 bits.
        const uint8_t code = (addr_ & 1) ? c_.info.device : c_.info.manufacturer;
        const uint32_t i = index_++;
        // Code 0xA5 goes out as 0x52, then 0x80, then zeros: the same bits moved one place later.
        if (i == 0)
            return uint8_t(code >> 1);
        if (i == 1)
            return uint8_t((code & 1) << 7);
        return 0x00;
    }
    // A one-byte ID repeats for as long as the guest clocks; otherwise the two codes alternate.
    const uint8_t b = id_->id_len == 1 ? id_->id[0] : id_->id[index_ % 2];
    ++index_;
    return b;
}

// Call this once per instruction at most, since it counts a fault hit or reports a refusal
// whenever the latch is needed but clear.
bool SpiPart::may_write()
{
    if (!c_.info.spi.needs_wel || wel_)
        return true;
    if (c_.faults.accepts_plain_writes) {
        ++c_.hits.accepts_plain_writes;
        return true;
    }
    c_.refuse("program, erase or status write without the write-enable latch");
    return false;
}

// Runs before select changes state_, since the state reached tells whether the instruction was
// whole. Reads may stop anywhere, and the ignore state ends without effect.
void SpiPart::finish()
{
    switch (state_) {
    case SState::complete:
        run_action();
        break;
    case SState::program_data:
        if (loaded_ == 0)
            c_.guest_error("program instruction without data");
        else
            run_program();
        break;
    case SState::address:
    case SState::write_status:
    case SState::erase_confirm:
        if (op_ != READ && op_ != FAST_READ)
            c_.guest_error("write instruction cut short does nothing");
        break;
    default:
        break;
    }
}

void SpiPart::run_action()
{
    const ns_t now = c_.clock.now();
    switch (action_) {
    case Action::none:
        break;
    case Action::wren:
        if (c_.faults.ignore_write_enable)
            ++c_.hits.ignore_write_enable;
        else
            wel_ = true;
        break;
    case Action::wrdi:
        wel_ = false;
        aai_ = false;
        break;
    case Action::ewsr:
        ewsr_armed_ = true;
        break;
    case Action::wrsr:
        // The order of the tests keeps may_write from reporting a refusal or counting a hit when
        // either latch already permits the write.
        if (wel_ || ewsr_armed_ || may_write())
            status_bits_ = uint8_t(new_status_ & (SR_BP | SR_SRWD));
        wel_ = false;
        ewsr_armed_ = false;
        break;
    case Action::chip_erase:
    case Action::confirmed_erase: {
        const EraseCommand* e = erase_for(op_);
        if (!may_write())
            break;
        // The latch is used up before the protection test, so a refused erase also needs a new
        // WREN.
        wel_ = false;
        if (status_bits_ & SR_BP) {
            c_.refuse("chip erase while blocks are protected");
            break;
        }
        c_.erase(0, c_.info.size);
        c_.start_busy(now, c_.erase_us(*e));
        break;
    }
    case Action::sector_erase: {
        const EraseCommand* e = erase_for(op_);
        if (!may_write())
            break;
        wel_ = false;
        const Sector s = sector_at(c_.info, *e, addr_);
        // Only the sector's first address is tested, which relies on the protected area starting
        // on a sector boundary.
        if (is_protected_addr(s.base)) {
            c_.refuse("erase of a protected sector");
            break;
        }
        c_.erase(s.base, s.len);
        c_.start_busy(now, c_.erase_us(*e));
        break;
    }
    }
}

uint32_t SpiPart::program_us() const
{
    const uint32_t whole = c_.program_us();
    if (!c_.info.spi.program_by_byte || c_.info.page_size <= 1)
        return whole;
    // Capped because wrapped bytes reuse slots. If a full 256-byte page takes 1000 us, 64 bytes
    // take 250; the 64-bit product avoids overflow.
    const uint32_t bytes = loaded_ < c_.info.page_size ? loaded_ : c_.info.page_size;
    return uint32_t(uint64_t(whole) * bytes / c_.info.page_size);
}

void SpiPart::run_program()
{
    const PartInfo& p = c_.info;
    const ns_t now = c_.clock.now();
    const bool aai = p.spi.aai_op && op_ == p.spi.aai_op;
    if (aai && !aai_) {
        // First AAI: needs the latch, which then stays set until WRDI.
        if (!may_write())
            return;
        aai_ = true;
        wel_ = true;
        aai_addr_ = addr_;
    } else if (!aai) {
        if (!may_write())
            return;
        wel_ = false;
    }
    const uint32_t page = p.page_size;
    // The mask needs page_size to be a power of two; a size of 1 leaves the address unchanged.
    const uint32_t base = (aai ? aai_addr_ : addr_) & ~(page - 1);
    if (is_protected_addr(base)) {
        c_.refuse("program of a protected block");
    } else {
        c_.program(base, PageBytes(page_.data(), page), false);
        c_.start_busy(now, program_us());
    }
    if (aai) {
        // The address advances even when the byte was refused as protected. In a 0x10000-byte
        // part, the cycle at 0xFFFF moves it to 0x10000, which ends AAI and clears the latch.
        aai_addr_ = aai_addr_ + 1;
        if (aai_addr_ >= p.size) {  // AAI ends at the top of the array
            aai_ = false;
            wel_ = false;
        }
    }
}

void SpiPart::dump_state(StateLines& out) const
{
    const bool b = c_.busy_now();
    // Busy takes precedence over AAI mode, and both hide the name of the command state.
    c_.dump(out, b ? "busy" : (aai_ ? "aai" : sstate_name(state_)), b);
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", status());
    out.emplace_back("status", buf);
}

} // namespace sim
