// SPI flash parts: one command state machine per chip select, reached byte
// by byte (transfer) or bit by bit (clock edges, SPI mode 0). The status
// register's busy bit is computed from the clock when it is shifted out.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/sim/flash/core.h"
#include "platform/sim/flash/part.h"

namespace sim {

enum class SState : uint8_t {
    deselected,
    await_op,       // next byte is the instruction
    address,        // collecting the three address bytes
    skip,           // dummy or address bytes before an answer
    read_data,      // streaming the array
    id_out,         // streaming the identification bytes
    late_id,        // identification one bit late (id90_late_bit)
    status_out,     // RDSR: the status register, again and again
    status_stream,  // status stream, bit 0 = ready
    write_status,   // WRSR: the next byte is the new status
    program_data,   // collecting program data
    erase_confirm,  // confirmed chip erase: waiting for the confirm byte
    complete,       // instruction complete; it runs when CS rises
    ignore,         // refused or unknown: the rest is ignored until CS rises
};

const char* sstate_name(SState s);

class SpiPart final : public SpiFlash {
public:
    SpiPart(const PartInfo& info, const PartFaults& faults, const PartOptions& options, Clock& clock);

    const PartInfo& info() const override { return c_.info; }
    uint32_t size() const override { return c_.info.size; }
    const std::vector<uint8_t>& content() const override { return c_.mem; }
    void load(const std::vector<uint8_t>& bytes) override { c_.load(bytes); }
    uint64_t guest_errors() const override { return c_.guest_errors; }
    bool busy() const override { return c_.busy_now(); }
    void dump_state(StateLines& out) const override;
    void set_guest_error_sink(GuestErrorSink sink) override { c_.sink = std::move(sink); }

    void select(bool asserted) override;
    uint8_t transfer(uint8_t mosi) override;
    void clock_rising(bool mosi) override;
    void clock_falling() override;
    bool miso() const override { return miso_; }

    // The status register as RDSR would show it now (no side effects).
    uint8_t status() const;
    SState state() const { return state_; }

private:
    enum class Action : uint8_t {
        none, wren, wrdi, ewsr, wrsr, chip_erase, sector_erase, confirmed_erase,
    };

    uint8_t on_byte(uint8_t in);  // one byte in; returns the next byte out
    uint8_t begin(uint8_t op);
    uint8_t after_address();
    uint8_t after_skip();
    uint8_t status_out();
    uint8_t next_read();
    uint8_t next_id();
    void finish();  // CS rises
    void run_action();
    void run_program();
    uint32_t program_us() const;  // this program's busy time
    bool may_write();
    bool is_protected_addr(uint32_t addr) const;
    const EraseCommand* erase_for(uint8_t op) const;
    const IdCommand* id_for(uint8_t op) const;
    // Ignores the rest of the instruction until CS rises.
    void refuse_rest(const char* why);
    // The instruction goes on in state `next`: `need` more address or
    // dummy bytes, `action` to run when CS rises. Returns the byte the
    // part drives meanwhile (none).
    uint8_t arm(SState next, Action action = Action::none, int need = 0);

    PartCore c_;
    uint8_t status_bits_ = 0;  // BP and SRWD as written
    bool wel_ = false;
    bool ewsr_armed_ = false;
    bool aai_ = false;
    uint32_t aai_addr_ = 0;

    // Current instruction.
    SState state_ = SState::deselected;
    SState after_skip_ = SState::read_data;
    uint8_t op_ = 0;
    Action action_ = Action::none;
    int need_ = 0;
    uint32_t addr_ = 0;
    uint32_t index_ = 0;
    const IdCommand* id_ = nullptr;
    uint8_t new_status_ = 0;
    bool tail_ok_ = false;     // bytes after a complete instruction are ignored, not an error
    bool suppressed_ = false;  // no_answer already counted for this instruction
    std::vector<int16_t> page_;
    uint32_t loaded_ = 0;

    // Shift registers.
    bool selected_ = false;
    int bits_ = 0;
    uint8_t in_shift_ = 0;
    uint8_t out_shift_ = 0xFF;
    uint8_t next_out_ = 0xFF;
    bool byte_done_ = false;
    bool miso_ = true;
};

} // namespace sim
