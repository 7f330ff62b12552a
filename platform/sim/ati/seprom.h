// The ATI chip's serial-EEPROM interface: the decoder between the chip's
// registers seprom_cntl1 (0x1C0), seprom_cntl2 (0x1C4), its ROM window and
// the SPI byte stream of the serial part.
//
// The program never drives the part's pins. It arms a command word in
// seprom_cntl1 (optionally with an instruction byte in bits 16-23 of
// seprom_cntl2) and starts the transaction by an access to the ROM window;
// this class turns that into select / transfer / deselect on the part.
//
// Command words (bits 0-23 of seprom_cntl1; bits 24-31 are not decoded):
//   0x000000  read mode: window reads are flash data (READ 0x03); a byte
//             written is sent as a one-byte program (0x02) at its offset,
//             with no write enable of its own
//   0x000001  one-byte instruction (own: WREN 0x06) on a write to offset 0
//   0x000002  write disable (own: WRDI 0x04) on a write to offset 0
//   0x000008  write status (own: WRSR 0x01); the byte written to offset 0
//             is the new status
//   0x000010  instruction with answer (own: RDSR 0x05), performed at once;
//             window offset k reads byte k of the part's answer. With the
//             own instruction the answer is the interface's status layout:
//             bit 7 busy, bit 4 write enabled
//   0xNN0200  page write: the next NN+1 bytes written into the window,
//             from the first one's offset, are sent as one page program
//             (own: WREN 0x06 first, then PP 0x02)
// While a transaction is shifting, seprom_cntl1 reads with 0x1100 set.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "platform/sim/clock.h"
#include "platform/sim/flash/part.h"
#include "platform/sim/machine_spec.h"

namespace sim {

class SepromInterface {
public:
    SepromInterface(SpiFlash& part, Clock& clock, const CardFaults& faults);

    uint32_t read_cntl1();
    void write_cntl1(uint32_t v);
    uint32_t read_cntl2();
    void write_cntl2(uint32_t v);

    // An access of the chip's ROM window at byte offset off.
    uint8_t rom_read(uint32_t off);
    void rom_write(uint32_t off, uint8_t v);

    void dump_state(StateLines& out) const;

    // Where the reasons for ignored words and accesses go (the trace).
    void set_guest_error_sink(GuestErrorSink sink) { sink_ = std::move(sink); }

    // Counters for tests and the state dump.
    uint64_t transactions() const { return transactions_; }
    uint64_t guest_errors() const { return guest_errors_; }

    // Virtual time one byte on the serial line costs.
    static constexpr ns_t BYTE_TIME = 2 * US;
    // Bytes of the answer buffered by the 0x000010 word (offsets 0-4).
    static constexpr int ANSWER_LEN = 5;

private:
    void guest_error(const char* why);
    enum class Mode { Read, OneByte, WriteDisable, WriteStatus, Answer, PageWrite, Unknown };

    // The instruction of the armed word: bits 16-23 of seprom_cntl2, or own.
    uint8_t instruction(uint8_t own) const;
    bool own_instruction() const { return ((cntl2_ >> 16) & 0xFF) == 0; }
    // One select..deselect on the part; `in` (empty, or as long as `out`)
    // gets what the part drove for each byte.
    // Transactions go out of fixed arrays: one runs for every byte the
    // ROM window reads or writes.
    void shift(std::span<const uint8_t> out, std::span<uint8_t> in = {});
    // A transaction whose answer nobody reads.
    void send(std::initializer_list<uint8_t> out);
    void start(ns_t length_bytes);
    bool shifting() const;
    void wait_idle();
    void answer_now();
    void send_page();

    SpiFlash& part_;
    Clock& clock_;
    bool stuck_;

    uint32_t cntl1_ = 0;
    uint32_t cntl2_ = 0;
    Mode mode_ = Mode::Read;
    uint8_t answer_[ANSWER_LEN] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

    // Page write collection.
    uint32_t page_len_ = 0;
    uint32_t page_addr_ = 0;
    std::vector<uint8_t> page_;

    ns_t busy_until_ = 0;
    uint64_t transactions_ = 0;
    uint64_t guest_errors_ = 0;
    GuestErrorSink sink_;
};

} // namespace sim
