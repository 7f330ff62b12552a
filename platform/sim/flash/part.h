// Flash parts of the simulated cards. A part sees only its own address
// and data lines (parallel) or its SPI pins / byte stream (serial); the
// decoders on the cards (ATI ROM window with its wiring, ATI serial-EEPROM
// interface, NVIDIA PROM window and pin register) drive these interfaces.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/sim/clock.h"
#include "platform/sim/flash/catalogue.h"
#include "platform/sim/machine_spec.h"

namespace sim {

// Key/value lines a model adds to the --state dump (value already TOML).
using StateLines = std::vector<std::pair<std::string, std::string>>;

// Hears why a part ignored what the guest sent (a broken unlock sequence,
// a write while busy or protected, an instruction it does not know): one
// short reason per ignored command, for the trace.
using GuestErrorSink = std::function<void(const char* reason)>;

class FlashPart {
public:
    virtual ~FlashPart() = default;
    virtual const PartInfo& info() const = 0;
    virtual uint32_t size() const = 0;
    // The array as it is now (for write-back and tests).
    virtual const std::vector<uint8_t>& content() const = 0;
    virtual void load(const std::vector<uint8_t>& bytes) = 0;  // at boot
    // Cycles the part did not expect (returned to read mode); tests read it.
    virtual uint64_t guest_errors() const = 0;
    // Busy with an erase or program at this moment.
    virtual bool busy() const = 0;
    virtual void dump_state(StateLines& out) const = 0;
    // Where the reasons go; none is set at first (the part only counts).
    virtual void set_guest_error_sink(GuestErrorSink sink) { (void)sink; }
};

// A JEDEC-style parallel part on address and data pins.
class ParallelFlash : public FlashPart {
public:
    virtual uint8_t read(uint32_t addr) = 0;
    virtual void write(uint32_t addr, uint8_t value) = 0;
};

// An SPI part. Byte level (transfer) and bit level (clock edges) reach
// the same command state machine.
class SpiFlash : public FlashPart {
public:
    // Chip select: true = asserted (CS# low). Deasserting ends a command.
    virtual void select(bool asserted) = 0;
    // One byte in, MSB first; returns what the part drove (0xFF: not driving).
    virtual uint8_t transfer(uint8_t mosi) = 0;
    // Bit level, SPI mode 0: the part samples MOSI on the rising edge and
    // changes its output after the falling edge; miso() is its output now.
    virtual void clock_rising(bool mosi) = 0;
    virtual void clock_falling() = 0;
    virtual bool miso() const = 0;
};

// How a part is set up at boot, besides its faults.
struct PartOptions {
    bool is_protected = false;
    Timing timing = Timing::typical;  // which busy times it takes
    bool silicon_ids = false;           // answer IDs as the silicon does, not as the tables expect
};

// The options a machine file's [card.flash] gives (`protected`, `timing`,
// `ids`).
PartOptions part_options(const FlashSpec& f);

// Makes the catalogue part `name` with its faults and protection state,
// or returns null with a reason in *err.
//
// `is_protected`: page-write EEPROMs boot with software data protection on;
// SPI parts with block protection boot with BP1 and BP0 set (all blocks);
// other parts have no protection to set.
//
// Faults, as each kind of part shows them (each counted in the dump's
// `faults_fired`):
//   stuck_busy           busy from boot and never ready. Parallel: every read
//                        is the toggling status, writes are ignored. SPI: WIP
//                        stays set and every instruction but the status read
//                        is refused.
//   busy_ms              every erase and program takes this long; status
//                        reads, WREN and status writes stay instant.
//   no_answer            SPI: the output is never driven (all 0xFF, status
//                        included). Parallel: the software ID is not entered,
//                        so the ID reads show the array.
//   ignore_write_enable  SPI only: WREN is dropped, so nothing that needs the
//                        latch programs or erases.
//   accepts_plain_writes page-write EEPROM: SDP never turns on, plain writes
//                        load pages. SPI: programs, erases and status writes
//                        go ahead without the latch.
//   weak_bits            listed addresses keep their value when programmed
//                        (an erase still clears them).
//   flaky_pages N        the first program of each of the first N distinct
//                        pages (bytes on byte-wise parts) that changes
//                        anything leaves one byte wrong; programming it
//                        again comes out right.
//   erase_leaves         listed addresses keep their value through an erase
//                        (0x00 if it was 0xFF), so they read non-0xFF.
//   id90_late_bit        SPI only: 0xAB is not answered; 0x90 with its three
//                        address bytes answers a 0 bit, the code (address bit
//                        0 picks manufacturer or device), then 0 bits.
//   boot_block_locked    parts with a boot block: it is locked out, so
//                        programs into it are refused and erases keep it.
// Faults that cannot apply to the part's kind, and addresses outside it,
// are refused with a reason.
std::unique_ptr<FlashPart> make_part(const std::string& name, const PartFaults& faults,
                                     const PartOptions& options, Clock& clock, std::string* err);
std::unique_ptr<FlashPart> make_part(const std::string& name, const PartFaults& faults,
                                     bool is_protected, Clock& clock, std::string* err);

} // namespace sim
