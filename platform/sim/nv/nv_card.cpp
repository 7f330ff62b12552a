// The NVIDIA chip model (see nv_card.h).
#include "platform/sim/nv/nv_card.h"

#include <cstdio>

#include "platform/sim/hex.h"
#include "platform/sim/machine.h"

namespace sim {

NvCard::NvCard(const CardSpec& sheet, Machine& machine) : PciCard(sheet, machine)
{
    // A sheet without NVIDIA values starts with strap, host clock and register 0x200 all zero, the
    // defaults of NvidiaSpec.
    const NvidiaSpec nv = sheet.nvidia ? *sheet.nvidia : NvidiaSpec{};
    regs_[NV_STRAP] = nv.strap;
    regs_[NV_HOST_CLOCK] = nv.host_clock;
    reg_200_ = nv.reg_200;
    // Chip select idles high, so the dump shows a released part until the first write to the
    // serial register.
    serial_.reg = NV_SC_CS_HIGH;
    find_interfaces();
}

void NvCard::find_interfaces()
{
    // Both pointers only borrow the part that flash_ owns. A cast that does not fit, or an empty
    // flash_, gives null, and the PROM and serial paths test for that.
    parallel_ = dynamic_cast<ParallelFlash*>(flash_.get());
    serial_.attach(dynamic_cast<SpiFlash*>(flash_.get()));
}

void NvCard::attach_part(std::unique_ptr<FlashPart> part)
{
    // The assignment destroys the previous part, so the borrowed pointers must be looked up again
    // before anything uses them.
    flash_ = std::move(part);
    find_interfaces();
    hear_part();
}

bool NvCard::prom_open() const
{
    // Three things must hold: the enable bit in 0x200 is set, the pins are with the host
    // (prom_access_ is 0) and the card's prom_stuck fault is off.
    return (reg_200_ & NV_PROM_OPEN) && prom_access_ == 0 && !spec_.faults.prom_stuck;
}

uint8_t NvCard::prom_read(uint32_t a)
{
    if (!prom_open()) {
        ++closed_prom_accesses_;
        return 0xFF;
    }
    if (!flash_)
        return fixed_rom_byte(a);
    // This also keeps the modulo below from dividing by zero.
    if (flash_->size() == 0)
        return 0xFF;
    // A part smaller than the window repeats through it: with 0x10000 bytes, offset 0x12345 reads
    // byte 0x2345.
    a %= flash_->size();
    if (parallel_)
        return parallel_->read(a);
    return flash_->content()[a];  // the chip's own array fetch of a serial part
}

void NvCard::prom_write(uint32_t a, uint8_t v)
{
    if (!prom_open()) {
        ++closed_prom_accesses_;
        // The message depends on the 0x200 bit alone, so a stuck PROM with that bit set is
        // reported as pins held by the chip.
        guest_error("prom", (reg_200_ & NV_PROM_OPEN) ? "write while the PROM pins are with the chip"
                                                      : "write while the PROM window is closed (0x200 bit 20)");
        return;
    }
    if (!flash_ || flash_->size() == 0)
        return;
    if (parallel_)
        parallel_->write(a % flash_->size(), v);
    else
        guest_error("prom", "write to a serial part through the PROM window");
}

void SerialPins::attach(SpiFlash* part)
{
    spi = part;
    // With no serial part the data line reads high.
    data_out = !spi || spi->miso();
}

void SerialPins::write(uint32_t value)
{
    // Only the four bits the program drives are kept; the part's output is held apart in data_out.
    reg = value & (NV_SC_BYPASS | NV_SC_CS_HIGH | NV_SC_CLOCK | NV_SC_DATA_OUT);
    bool bypass = reg & NV_SC_BYPASS;
    // Without bypass the chip drives the pins itself: part released.
    bool cs = bypass && !(reg & NV_SC_CS_HIGH);
    bool clk = bypass && (reg & NV_SC_CLOCK);
    bool mosi = reg & NV_SC_DATA_OUT;

    // The order is select, clock edge, release. One write that selects and raises the clock
    // therefore shifts a bit in, and one that drops the clock and releases still delivers the
    // falling edge first.
    if (cs && !cs_asserted) {
        cs_asserted = true;
        ++selects;
        if (spi) {
            spi->select(true);
            data_out = spi->miso();
        }
    }
    // Edges are found against the last level, so writing the same level twice clocks nothing. The
    // level is followed while the part is released too, but the part does not see those edges.
    if (clk != clock_high) {
        clock_high = clk;
        if (spi && cs_asserted) {
            if (clk) {
                spi->clock_rising(mosi);  // the part samples; its output stays
            } else {
                spi->clock_falling();
                data_out = spi->miso();
            }
        }
    }
    if (!cs && cs_asserted) {
        cs_asserted = false;
        if (spi) {
            spi->select(false);
            data_out = spi->miso();
        }
    }
}

uint32_t NvCard::reg_read(uint32_t off)
{
    if (off == NV_SERIAL_CONTROL)
        return serial_.read();
    if (off == NV_REG_200)
        return reg_200_;
    // A stuck PROM reads as 1 whatever was written, in line with prom_open() staying false.
    if (off == NV_PROM_ACCESS)
        return spec_.faults.prom_stuck ? 1 : prom_access_;
    auto it = regs_.find(off);
    return it == regs_.end() ? 0 : it->second;
}

void NvCard::reg_write(uint32_t off, uint32_t value)
{
    if (off == NV_SERIAL_CONTROL) {
        serial_.write(value);
        return;
    }
    if (off == NV_REG_200) {
        reg_200_ = value;
        return;
    }
    if (off == NV_PROM_ACCESS) {
        // A bracket is counted when the pins come back to the host: writing 1 then 0 adds one, a
        // further 0 adds none.
        if (prom_access_ != 0 && value == 0 && !spec_.faults.prom_stuck)
            ++prom_brackets_;
        if (prom_access_ != value)
            trace("nv: PROM pins to %s", value == 0 ? "host" : "chip");
        prom_access_ = value;
        return;
    }
    regs_[off] = value;
}

uint32_t NvCard::mem_read(int bar, uint32_t off, int width)
{
    if (bar == 0 && width == 4) {  // the bit-banging hot path: the pins, and 0x200 between edges
        if (off == NV_SERIAL_CONTROL)
            return serial_.read();
        if (off == NV_REG_200)
            return reg_200_;
    }
    if (bar != 0)
        return PciCard::mem_read(bar, off, width);
    if (off >= NV_PROM_WINDOW && off < NV_PROM_WINDOW + NV_PROM_SPAN) {
        uint32_t v = 0;
        // Bytes are joined lowest address first. Each passes through prom_read, so a 4-byte read
        // of a closed window adds four to closed_prom_accesses_.
        for (int i = 0; i < width; ++i)
            v |= static_cast<uint32_t>(prom_read(off - NV_PROM_WINDOW + i)) << (8 * i);
        return v;
    }
    uint32_t aligned = off & ~3u;
    uint32_t v = reg_read(aligned);
    // A 2-byte read at 0x101002 takes register 0x101000, shifts it right by 16 and keeps 0xFFFF.
    // Width 4 has its own mask because shifting a 32-bit 1 by 32 is undefined.
    return (v >> (8 * (off & 3))) & (width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1);
}

void NvCard::mem_write(int bar, uint32_t off, uint32_t value, int width)
{
    if (bar == 0 && off == NV_SERIAL_CONTROL && width == 4) {
        serial_.write(value);
        return;
    }
    if (bar != 0) {
        PciCard::mem_write(bar, off, value, width);
        return;
    }
    if (off >= NV_PROM_WINDOW && off < NV_PROM_WINDOW + NV_PROM_SPAN) {
        for (int i = 0; i < width; ++i)
            prom_write(off - NV_PROM_WINDOW + i, static_cast<uint8_t>(value >> (8 * i)));
        return;
    }
    uint32_t aligned = off & ~3u;
    if (width == 4 && aligned == off) {
        reg_write(aligned, value);
        return;
    }
    // Narrow writes merge into the register.
    uint32_t shift = 8 * (off & 3);
    // A one-byte write at offset 2 of a register gives shift 16 and mask 0x00FF0000. The result
    // goes through reg_write, so narrow writes also move the serial pins and the PROM access
    // state.
    uint32_t mask = (width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1) << shift;
    uint32_t cur = reg_read(aligned) & ~NV_SC_DATA_IN;
    reg_write(aligned, (cur & ~mask) | ((value << shift) & mask));
}

void NvCard::dump_state(StateLines& out) const
{
    auto reg = [this](uint32_t off) {
        // A lookup with find leaves the map as it is, which this const method needs; a register
        // never set is dumped as 0.
        auto it = regs_.find(off);
        return it == regs_.end() ? 0u : it->second;
    };
    out.push_back({"model", "\"nvidia\""});
    out.push_back({"strap", hex(reg(NV_STRAP), 8)});
    out.push_back({"host_clock", hex(reg(NV_HOST_CLOCK), 8)});
    out.push_back({"reg_200", hex(reg_200_, 8)});
    // This is the value the program would read back, so a stuck PROM shows 1 here too.
    out.push_back({"prom_access", hex(spec_.faults.prom_stuck ? 1u : prom_access_, 8)});
    out.push_back({"serial_control", hex(serial_.reg, 8)});
    out.push_back({"prom_brackets", std::to_string(prom_brackets_)});
    out.push_back({"closed_prom_accesses", std::to_string(closed_prom_accesses_)});
    out.push_back({"serial_selects", std::to_string(serial_.selects)});
}

// The machine reports a part that could not be made (flash_error).
std::unique_ptr<Card> make_nv_card(const CardSpec& sheet, Machine& machine, std::string*)
{
    return std::make_unique<NvCard>(sheet, machine);
}

} // namespace sim
