#include "platform/sim/ati/seprom.h"

#include "facts/ati_seprom.h"
#include "facts/spi_flash.h"

#include <array>
#include <cstdio>
#include <string>

#include "platform/sim/hex.h"

namespace sim {

SepromInterface::SepromInterface(SpiFlash& part, Clock& clock, const CardFaults& faults)
    : part_(part), clock_(clock), stuck_(faults.interface_stuck)
{
}

uint8_t SepromInterface::instruction(uint8_t own) const
{
    uint8_t b = static_cast<uint8_t>(cntl2_ >> SEPROM_INSTR_SHIFT);
    return b != 0 ? b : own;
}

bool SepromInterface::shifting() const { return stuck_ || clock_.now() < busy_until_; }

void SepromInterface::start(ns_t length_bytes)
{
    ++transactions_;
    // Begins at the end of the transaction still on the line, if any: two 5-byte ones started at
    // time 0 end at 10 and 20 us.
    ns_t begin = busy_until_ > clock_.now() ? busy_until_ : clock_.now();
    busy_until_ = begin + length_bytes * BYTE_TIME;
}

// A read must wait for the line to be free before it can return data.
void SepromInterface::wait_idle() { clock_.advance_to(busy_until_); }

void SepromInterface::shift(std::span<const uint8_t> out, std::span<uint8_t> in)
{
    part_.select(true);
    for (size_t i = 0; i < out.size(); ++i) {
        const uint8_t got = part_.transfer(out[i]);
        if (i < in.size())
            in[i] = got;
    }
    part_.select(false);
    start(out.size());
}

void SepromInterface::send(std::initializer_list<uint8_t> out)
{
    shift(std::span<const uint8_t>(out.begin(), out.size()));
}

void SepromInterface::guest_error(const char* why)
{
    ++guest_errors_;
    if (sink_)
        sink_(why);
}

uint32_t SepromInterface::read_cntl1() { return cntl1_ | (shifting() ? SEPROM_BUSY : 0); }

void SepromInterface::write_cntl1(uint32_t v)
{
    cntl1_ = v;
    page_.clear();
    uint32_t word = v & SEPROM_WORD;
    if (word == SEPROM_READ)
        mode_ = Mode::Read;
    else if (word == SEPROM_ONE_BYTE)
        mode_ = Mode::OneByte;
    else if (word == SEPROM_WRITE_DISABLE)
        mode_ = Mode::WriteDisable;
    else if (word == SEPROM_WRITE_STATUS)
        mode_ = Mode::WriteStatus;
    else if (word == SEPROM_ANSWER)
        mode_ = Mode::Answer;
    else if ((word & 0xFFFF) == SEPROM_PAGE_WRITE) {
        mode_ = Mode::PageWrite;
        page_len_ = ((word >> SEPROM_PAGE_LEN_SHIFT) & 0xFF) + 1;
    } else {
        mode_ = Mode::Unknown;
        guest_error("a control word the interface does not know");
    }
    if (mode_ == Mode::Answer)
        answer_now();
}

uint32_t SepromInterface::read_cntl2() { return cntl2_; }
void SepromInterface::write_cntl2(uint32_t v) { cntl2_ = v; }

void SepromInterface::answer_now()
{
    // A stuck interface leaves these 0xFF bytes, which have the busy bit of the own layout set, so
    // a status poll never sees the part ready.
    for (uint8_t& a : answer_)
        a = 0xFF;
    if (stuck_)
        return;
    bool own = own_instruction();
    // Address and dummy bytes go out as zeros (an ID read at address 0
    // starts with the manufacturer byte).
    std::array<uint8_t, 1 + ANSWER_LEN> out{}, in{};
    out[0] = instruction(spi::RDSR);
    shift(out, in);
    for (int k = 0; k < ANSWER_LEN; ++k) {
        uint8_t b = in[1 + k];
        if (own)  // the interface's own status layout
            b = static_cast<uint8_t>(((b & spi::SR_WIP) ? SEPROM_OWN_BUSY : 0) |
                                       ((b & spi::SR_WEL) ? SEPROM_OWN_WRITE_ENABLED : 0));
        answer_[k] = b;
    }
}

void SepromInterface::send_page()
{
    if (own_instruction())
        send({spi::WREN});
    std::vector<uint8_t> out;
    out.reserve(4 + page_.size());
    out.push_back(instruction(spi::PP));
    out.push_back(static_cast<uint8_t>(page_addr_ >> 16));
    out.push_back(static_cast<uint8_t>(page_addr_ >> 8));
    out.push_back(static_cast<uint8_t>(page_addr_));
    out.insert(out.end(), page_.begin(), page_.end());
    shift(out);
    page_.clear();
}

uint8_t SepromInterface::rom_read(uint32_t off)
{
    wait_idle();
    switch (mode_) {
    case Mode::Answer:
        return off < ANSWER_LEN ? answer_[off] : 0xFF;
    case Mode::Read: {
        // The chip's ROM read path keeps working even when the command
        // engine is stuck: that is how the BIOS is read at boot.
        const uint8_t out[] = {spi::READ, static_cast<uint8_t>(off >> 16), static_cast<uint8_t>(off >> 8),
                               static_cast<uint8_t>(off), 0xFF};
        uint8_t in[sizeof out];
        // The part drives the data during the fifth byte, after the opcode and the 24-bit address.
        // The wait that follows charges the caller for this read: 5 bytes, 10 us.
        shift(out, in);
        wait_idle();
        return in[4];
    }
    default:
        guest_error("a ROM read while a command word is armed reads nothing");
        return 0xFF;
    }
}

void SepromInterface::rom_write(uint32_t off, uint8_t v)
{
    if (stuck_)
        return;  // a stuck engine starts nothing
    switch (mode_) {
    case Mode::Read:
        send({spi::PP, static_cast<uint8_t>(off >> 16), static_cast<uint8_t>(off >> 8),
              static_cast<uint8_t>(off), v});
        return;
    case Mode::OneByte:
    case Mode::WriteDisable:
        if (off != 0) {
            guest_error("a one-byte command word is started at offset 0 only");
            return;
        }
        send({instruction(mode_ == Mode::OneByte ? spi::WREN : spi::WRDI)});
        return;
    case Mode::WriteStatus:
        if (off != 0) {
            guest_error("a status write is started at offset 0 only");
            return;
        }
        send({instruction(spi::WRSR), v});
        return;
    case Mode::PageWrite:
        if (page_.empty())
            page_addr_ = off;
        else if (off != page_addr_ + page_.size())
            guest_error("a page byte out of sequence; the data stream goes on");
        page_.push_back(v);
        if (page_.size() == page_len_)
            send_page();
        return;
    case Mode::Answer:
    case Mode::Unknown:
        // The answer was taken when the word was armed; a write here
        // starts nothing (drivers write a 0 here before their next word).
        return;
    }
}

void SepromInterface::dump_state(StateLines& out) const
{
    out.emplace_back("seprom_cntl1", hex(cntl1_, 8));
    out.emplace_back("seprom_cntl2", hex(cntl2_, 8));
    out.emplace_back("seprom_transactions", std::to_string(transactions_));
    out.emplace_back("seprom_guest_errors", std::to_string(guest_errors_));
    out.emplace_back("seprom_stuck", stuck_ ? "true" : "false");
}

} // namespace sim
