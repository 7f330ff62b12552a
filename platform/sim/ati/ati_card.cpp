#include "platform/sim/ati/ati_card.h"

#include <array>
#include <cstdio>
#include <iterator>
#include <map>

#include "facts/ati_private_id.h"
#include "facts/ati_rom_type.h"
#include "facts/ati_seprom.h"
#include "platform/sim/machine.h"

#if __has_include("platform/sim/ati/seprom.h")
#include "platform/sim/ati/seprom.h"
// Without this header an SpiFlash part has no interface: the ROM window then reads 0xFF and
// ignores writes.
#define QV_SIM_HAVE_SEPROM 1
#endif

namespace sim {

namespace {

// How a board wires the chip's ROM window to the part: window offset bit
// k drives part pin A(addr_line[k]) and data bit k pin D(data_line[k]),
// then the low 16 address lines and the data lines pass through the
// inverters of addr_invert / data_invert. Above A15 the lines are plain.
struct WiringTable {
    uint8_t addr_line[16];
    uint8_t data_line[8];
    uint32_t addr_invert;
    uint8_t data_invert;
};

// The rows are picked by the numeric value of Wiring, so their order must follow the enumerators.
constexpr WiringTable WIRINGS[] = {
    // plain
    {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {0, 1, 2, 3, 4, 5, 6, 7}, 0, 0},
    // permuted
    {{1, 2, 3, 4, 5, 6, 7, 12, 14, 13, 0, 8, 15, 10, 11, 9}, {0, 1, 2, 4, 5, 6, 7, 3}, 0, 0},
    // inverted
    {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {0, 1, 2, 3, 4, 5, 6, 7}, 0xFFFFu, 0xFF},
};

// Most boards are plain, and every access of theirs passes the wiring:
// it is passed straight through rather than line by line.
constexpr bool straight(const WiringTable& t)
{
    for (int k = 0; k < 16; ++k)
        if (t.addr_line[k] != k)
            return false;
    for (int k = 0; k < 8; ++k)
        if (t.data_line[k] != k)
            return false;
    return t.addr_invert == 0 && t.data_invert == 0;
}
// The wire_ functions return early for plain without looking at its row. This stops the build if
// that row ever ceases to be straight, when the shortcut would give other results than the table.
static_assert(straight(WIRINGS[static_cast<int>(Wiring::plain)]));

constexpr uint32_t REG_FLASH_STRAP = 0xE8;
constexpr uint32_t FLASH_FITTED = 1u << 16;

constexpr int BAR_APERTURE = 0;
constexpr int BAR_IO = 1;
constexpr int BAR_REGS = 2;

} // namespace

// 128 MiB of aperture, 256 bytes of I/O, 64 KiB of registers and a 128 KiB ROM window. The sizes
// also bound the aperture check in rom_decodes_at.
BarLayout ati_layout()
{
    BarLayout l;
    l.size[BAR_APERTURE] = 128u << 20;
    l.size[BAR_IO] = 256;
    l.io[BAR_IO] = true;
    l.size[BAR_REGS] = 64u << 10;
    l.size[ROM_BAR] = 128u << 10;
    return l;
}

namespace {

// Picks the addressed bytes out of a dword: from 0x12345678, offset 2 and width 2 give 0x1234.
// Width 4 has its own mask because shifting a 32-bit value by 32 is undefined.
uint32_t lanes_read(uint32_t dword, uint32_t off, int width)
{
    const uint32_t shift = 8 * (off & 3);
    const uint32_t ones = width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
    return (dword >> shift) & ones;
}

// The counterpart for writes, keeping the other lanes: 0xAB at offset 1, width 1, turns 0x12345678
// into 0x1234AB78.
uint32_t lanes_merge(uint32_t dword, uint32_t off, uint32_t value, int width)
{
    const uint32_t shift = 8 * (off & 3);
    const uint32_t ones = width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
    return (dword & ~(ones << shift)) | ((value & ones) << shift);
}

class AtiCard : public PciCard {
public:
    AtiCard(const CardSpec& sheet, Machine& machine) : PciCard(sheet, machine, ati_layout())
    {
        const AtiSpec& a = *spec_.ati;
        for (const auto& [off, v] : a.registers)
            regs_[off & ~3u] = v;
        if (spec_.flash) {
            const std::string& w = spec_.flash->wiring;
            wiring_ = w == "permuted" ? Wiring::permuted : w == "inverted" ? Wiring::inverted : Wiring::plain;
        }
        aperture_only_ = a.rom_decode == "aperture";
        aperture_base_ = config_.bar_base(BAR_APERTURE);
        parallel_ = dynamic_cast<ParallelFlash*>(flash_.get());
        part_size_ = parallel_ ? parallel_->size() : 0;
#ifdef QV_SIM_HAVE_SEPROM
        if (auto* spi = dynamic_cast<SpiFlash*>(flash_.get())) {
            seprom_ = std::make_unique<SepromInterface>(*spi, machine.clock(), spec_.faults);
            seprom_->set_guest_error_sink([this](const char* why) { guest_error("seprom", why); });
        }
#endif
    }

    uint32_t mem_read(int bar, uint32_t off, int width) override
    {
        if (bar == BAR_REGS)
            return reg_read(off, width);
        if (bar == ROM_BAR) {
            uint32_t v = 0;
            // Lowest byte first, each wired on its own, because neighbouring window offsets can be
            // far apart in the part.
            for (int i = 0; i < width; ++i)
                v |= static_cast<uint32_t>(window_read(off + i)) << (8 * i);
            return v;
        }
        return 0;  // the aperture has no memory behind it here
    }

    void mem_write(int bar, uint32_t off, uint32_t value, int width) override
    {
        if (bar == BAR_REGS) {
            reg_write(off, value, width);
        } else if (bar == ROM_BAR) {
            // A wide write reaches the part as separate byte writes, in rising offset order.
            for (int i = 0; i < width; ++i)
                window_write(off + i, static_cast<uint8_t>(value >> (8 * i)));
        }
    }

    uint32_t io_read(int bar, uint32_t off, int width) override
    {
        if (bar != BAR_IO)
            return 0;
        uint32_t dword = io_[off & 0xFC];
        if ((off & 0xFC) == ATI_IO_PRIVATE_ID)
            dword = (dword & ~ATI_PRIVATE_ID_MASK) | ((spec_.ati->private_id << ATI_PRIVATE_ID_SHIFT) & ATI_PRIVATE_ID_MASK);
        return lanes_read(dword, off, width);
    }

    void io_write(int bar, uint32_t off, uint32_t value, int width) override
    {
        if (bar == BAR_IO)
            io_[off & 0xFC] = lanes_merge(io_[off & 0xFC], off, value, width);
    }

    bool rom_decodes_at(uint32_t base) const override
    {
        if (!aperture_only_)
            return true;
        const uint32_t size = layout_.size[BAR_APERTURE];
        return base >= aperture_base_ && base - aperture_base_ < size;
    }
    bool rom_decode_by_base() const override { return true; }  // BAR0 as it was at boot

    void dump_state(StateLines& out) const override
    {
        // Text values carry their own quotes; numbers and booleans go out bare.
        out.push_back({"model", "\"ati\""});
        out.push_back({"rom_type", std::to_string(spec_.ati->rom_type)});
        out.push_back({"wiring", wiring_ == Wiring::plain      ? "\"plain\""
                                 : wiring_ == Wiring::permuted ? "\"permuted\""
                                                               : "\"inverted\""});
        out.push_back({"rom_decode", aperture_only_ ? "\"aperture\"" : "\"own\""});
        out.push_back({"write_enabled", writes_enabled() ? "true" : "false"});
        out.push_back({"rom_writes", std::to_string(rom_writes_)});
        out.push_back({"rom_writes_dropped", std::to_string(rom_writes_dropped_)});
        char line[64];
        for (const auto& [off, v] : regs_) {
            std::snprintf(line, sizeof line, "reg_%04X", off);
            char val[16];
            std::snprintf(val, sizeof val, "0x%08X", v);
            out.push_back({line, val});
        }
#ifdef QV_SIM_HAVE_SEPROM
        if (seprom_)
            seprom_->dump_state(out);
#endif
    }

private:
    bool writes_enabled() const
    {
        // Every condition must hold, so an empty list means always enabled, and a register never
        // set counts as 0. With mask 3 and value 1, a register holding 5 passes and one holding 7
        // does not.
        for (const RegCondition& c : spec_.ati->write_enable) {
            const auto it = regs_.find(c.reg & ~3u);
            const uint32_t v = it == regs_.end() ? 0 : it->second;
            if ((v & c.mask) != c.value)
                return false;
        }
        return true;
    }

    // The value a guest sees: the stored dword with the fields fixed by the board laid over it.
    // Writes cannot change those fields, since they are replaced again on each read.
    uint32_t reg_dword(uint32_t off) const
    {
        off &= ~3u;
        const auto it = regs_.find(off);
        uint32_t v = it == regs_.end() ? 0 : it->second;
        if (off == ATI_REG_ROM_TYPE)
            v = (v & ~ATI_ROM_TYPE_MASK) | ((spec_.ati->rom_type & 0xF) << ATI_ROM_TYPE_SHIFT);
        if (off == REG_FLASH_STRAP) {
            // A part object can exist while the fault setting makes the card report none.
            const bool fitted = flash_ && !spec_.faults.no_flash_present;
            v = (v & ~FLASH_FITTED) | (fitted ? FLASH_FITTED : 0);
        }
        return v;
    }

    uint32_t reg_read(uint32_t off, int width)
    {
#ifdef QV_SIM_HAVE_SEPROM
        if (seprom_ && (off & ~3u) == SEPROM_CNTL1)
            return lanes_read(seprom_->read_cntl1(), off, width);
        if (seprom_ && (off & ~3u) == SEPROM_CNTL2)
            return lanes_read(seprom_->read_cntl2(), off, width);
#endif
        return lanes_read(reg_dword(off), off, width);
    }

    void reg_write(uint32_t off, uint32_t value, int width)
    {
#ifdef QV_SIM_HAVE_SEPROM
        if (seprom_ && (off & ~3u) == SEPROM_CNTL1) {
            // Bits 8 and 12 are cleared from the value read back before the merge. A narrow write
            // to another byte therefore does not hand them back as if the guest had set them; a
            // write covering byte 1 supplies its own.
            seprom_->write_cntl1(lanes_merge(seprom_->read_cntl1() & ~0x1100u, off, value, width));
            return;
        }
        if (seprom_ && (off & ~3u) == SEPROM_CNTL2) {
            seprom_->write_cntl2(lanes_merge(seprom_->read_cntl2(), off, value, width));
            return;
        }
#endif
        const uint32_t d = off & ~3u;
        // Merging into reg_dword's value means the fixed fields are stored too, and show up in
        // dump_state after a write.
        regs_[d] = lanes_merge(reg_dword(d), off, value, width);
    }

    uint8_t window_read(uint32_t off)
    {
#ifdef QV_SIM_HAVE_SEPROM
        if (seprom_)
            return seprom_->rom_read(off);
#endif
        if (!flash_)
            return fixed_rom_byte(off);
        if (!parallel_ || part_size_ == 0)
            return 0xFF;
        const uint32_t addr = wire_address(wiring_, off) % part_size_;
        return wire_read_data(wiring_, parallel_->read(addr));
    }

    void window_write(uint32_t off, uint8_t v)
    {
#ifdef QV_SIM_HAVE_SEPROM
        if (seprom_) {
            seprom_->rom_write(off, v);
            return;
        }
#endif
        if (!parallel_ || part_size_ == 0)
            return;
        if (!writes_enabled()) {
            ++rom_writes_dropped_;
            trace("ati %02X:%02X rom write dropped (write enable off) +0x%05X <- 0x%02X", spec_.bus,
                  spec_.device, off, v);
            return;
        }
        ++rom_writes_;
        parallel_->write(wire_address(wiring_, off) % part_size_, wire_write_data(wiring_, v));
    }

    std::map<uint32_t, uint32_t> regs_;
    std::map<uint32_t, uint32_t> io_;
    Wiring wiring_ = Wiring::plain;
    bool aperture_only_ = false;
    uint32_t aperture_base_ = 0;
    ParallelFlash* parallel_ = nullptr;
    uint32_t part_size_ = 0;  // the part's, asked once: every byte access needs it
#ifdef QV_SIM_HAVE_SEPROM
    std::unique_ptr<SepromInterface> seprom_;
#endif
    uint64_t rom_writes_ = 0;
    uint64_t rom_writes_dropped_ = 0;
};

} // namespace

namespace {

// Each wiring as lookup tables, made at compile time from its lines: a
// permuted board's every byte access took a bit loop over 16 address and
// 8 data lines. The low and high byte of a window offset drive disjoint
// pins, so their pins combine by exclusive or, and the address inverters
// are folded into the low byte's table.
struct WiringLookup {
    std::array<uint16_t, 256> addr_low, addr_high;  // pins of offset bits 0-7 / 8-15
    std::array<uint8_t, 256> to_part, to_window;     // data, both ways
};

constexpr WiringLookup make_lookup(const WiringTable& t)
{
    WiringLookup l{};
    for (uint32_t v = 0; v < 256; ++v) {
        uint32_t low = 0, high = 0;
        uint8_t to_part = 0, to_window = 0;
        for (int k = 0; k < 8; ++k) {
            if (v & (1u << k)) {
                low |= 1u << t.addr_line[k];
                high |= 1u << t.addr_line[k + 8];
                to_part = static_cast<uint8_t>(to_part | (1u << t.data_line[k]));
            }
            if ((v ^ t.data_invert) & (1u << t.data_line[k]))
                to_window = static_cast<uint8_t>(to_window | (1u << k));
        }
        l.addr_low[v] = static_cast<uint16_t>(low ^ t.addr_invert);
        l.addr_high[v] = static_cast<uint16_t>(high);
        l.to_part[v] = static_cast<uint8_t>(to_part ^ t.data_invert);
        l.to_window[v] = to_window;
    }
    return l;
}

constexpr WiringLookup LOOKUPS[] = {make_lookup(WIRINGS[0]), make_lookup(WIRINGS[1]), make_lookup(WIRINGS[2])};
static_assert(std::size(LOOKUPS) == std::size(WIRINGS));

const WiringLookup& lookup(Wiring w) { return LOOKUPS[static_cast<int>(w)]; }

} // namespace

uint32_t wire_address(Wiring w, uint32_t off)
{
    if (w == Wiring::plain)
        return off;
    const WiringLookup& l = lookup(w);
    return (off & ~0xFFFFu) | (l.addr_low[off & 0xFF] ^ l.addr_high[(off >> 8) & 0xFF]);
}

uint8_t wire_write_data(Wiring w, uint8_t v)
{
    return w == Wiring::plain ? v : lookup(w).to_part[v];
}

uint8_t wire_read_data(Wiring w, uint8_t v)
{
    return w == Wiring::plain ? v : lookup(w).to_window[v];
}

std::unique_ptr<Card> make_ati_card(const CardSpec& sheet, Machine& machine, std::string* /*err*/)
{
    // A part that could not be made is reported by the machine's boot.
    return std::make_unique<AtiCard>(sheet, machine);
}

} // namespace sim
