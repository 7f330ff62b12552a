// The simulated PC: the clock, the cards on the PCI bus, the bus itself
// (configuration mechanism #1 and the PCI BIOS over the same configuration
// spaces), the physical memory map that decodes BARs where they are
// programmed, the text screen, the speaker log and the trace.
//
// Every bus entry point below charges its virtual time (costs()) before
// the access reaches a device, so a model that reads the clock sees the
// access's own time included. Models learn the costs from costs().
//
// Decoding rules:
//   - a memory BAR decodes while the memory-space bit is set and its base
//     is not 0; an I/O BAR likewise with the I/O-space bit;
//   - the ROM BAR decodes while its enable bit AND the memory-space bit are
//     set AND card.rom_decodes_at(base) holds (asked at each access, or
//     once per decoding of the map when card.rom_decode_by_base()); a ROM
//     range wins over an overlapping BAR of the same card;
//   - physical memory nothing decodes reads all ones; ports nothing decodes
//     read all ones;
//   - configuration reads of absent functions (no card, function not 0)
//     read all ones, writes to them vanish.
#pragma once

#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/sim/card.h"
#include "platform/sim/clock.h"
#include "platform/sim/config_space.h"
#include "platform/sim/machine_spec.h"
#include "platform/sim/trace_line.h"

namespace sim {

// Virtual time each kind of access costs.
struct BusCosts {
    ns_t port = 1 * US;           // an ISA port access
    ns_t port_eb = 1 * US;        // the bus-delay write to port 0xEB
    ns_t config = 1 * US;         // a configuration access (either mechanism)
    ns_t mem = 150 * NS;          // a memory-mapped access
    ns_t bios_ticks = 2 * US;     // reading the BIOS tick
    ns_t key = 1 * US;            // getch / kbhit
    ns_t video = 5 * US;          // a video service call
    ns_t refresh_period = 15 * US;  // port 0x61 bit 4 toggles this often
};

constexpr int SCREEN_ROWS = 25;
constexpr int SCREEN_COLS = 80;

struct Screen {
    struct Cell {
        uint8_t ch = ' ';
        uint8_t attr = 0x07;
    };
    std::array<std::array<Cell, SCREEN_COLS>, SCREEN_ROWS> cells{};
    uint8_t row = 0, col = 0;
    std::string row_text(int r) const;  // characters of row r, trailing blanks cut
};

struct Tone {
    uint32_t hz = 0;
    ns_t start = 0;
    ns_t length = 0;  // up to the sound(0) or the next tone; at exit: up to then
};

constexpr uint32_t BIOS_TICKS_PER_DAY = 0x1800B0;

class Machine {
public:
    Machine();
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Builds the cards (card factory), loads the flash contents and
    // decodes the memory map. On failure *err holds one line naming the
    // machine file, the key and the problem.
    bool boot(const MachineSpec& sheet, std::string* err);

    Clock& clock() { return clock_; }
    const Clock& clock() const { return clock_; }
    const BusCosts& costs() const { return costs_; }
    const MachineSpec& sheet() const { return spec_; }

    size_t card_count() const { return cards_.size(); }
    Card& card(size_t i) { return *cards_[i]; }
    const Card& card(size_t i) const { return *cards_[i]; }
    // Adds a card by hand (tests); it is wired like a booted one.
    Card& add_card(std::unique_ptr<Card> card);
    Card* card_at(uint8_t bus, uint8_t device, uint8_t function);

    // ---- I/O ports: 0xCF8 (dword: config address), 0xCFC-0xCFF (data,
    // byte lanes), 0x61 (bit 4 refresh toggle), 0xEB (bus delay), I/O BARs.
    uint32_t port_in(uint16_t port, int width);
    // port_in(0x61, 1), inline for the refresh waits that make millions.
    uint32_t port61_read()
    {
        clock_.advance(costs_.port);
        uint32_t v = port61_value();
        if (tracing())
            trace_port(false, 0x61, 1, v);
        return v;
    }
    void port_out(uint16_t port, uint32_t value, int width);

    // ---- Configuration space of one function (no time cost: the callers
    // below charge it).
    uint32_t config_read(uint8_t bus, uint8_t devfn, uint32_t off, int width);
    void config_write(uint8_t bus, uint8_t devfn, uint32_t off, uint32_t value, int width);

    // ---- PCI BIOS (int 1Ah B1xx). false: the service reports failure
    // (misaligned register for the width, offset past 0xFF, device not found).
    bool pcibios_read(uint8_t bus, uint8_t devfn, uint8_t index, int width, uint32_t* value);
    bool pcibios_write(uint8_t bus, uint8_t devfn, uint8_t index, int width, uint32_t value);
    bool pcibios_find_device(uint16_t device, uint16_t vendor, uint16_t index, uint8_t* bus,
                             uint8_t* devfn);

    // ---- Physical memory. Inline: the bit-banged serial roads make
    // millions; an access that straddles the end of a range, or that no
    // range holds, goes out of line.
    uint32_t mem_read(uint32_t addr, int width)
    {
        clock_.advance(costs_.mem);
        uint32_t v;
        const Range* r = find_mem(addr);
        if (r && addr - r->base + width <= r->size) [[likely]]
            v = r->card->mem_read(r->bar, addr - r->base, width) & ones(width);
        else
            v = mem_read_edge(addr, width, r);
        if (tracing())
            trace_mem(false, addr, width, v);
        return v;
    }
    void mem_write(uint32_t addr, uint32_t value, int width)
    {
        clock_.advance(costs_.mem);
        value &= ones(width);
        if (tracing())
            trace_mem(true, addr, width, value);
        const Range* r = find_mem(addr);
        if (r && addr - r->base + width <= r->size) [[likely]]
            r->card->mem_write(r->bar, addr - r->base, value, width);
        else if (r)
            mem_write_straddling(addr, value, width);
    }
    // Where the ROM BAR of a card that holds addr ends, when [addr,
    // addr+len) reaches past it; 0 otherwise.
    uint64_t rom_end_within(uint32_t addr, uint32_t len) const;
    // A mapping of [addr, addr+len) is refused when it overlaps a programmed
    // BAR or ROM BAR range of a card with the map_fails fault.
    bool mapping_refused(uint32_t addr, uint32_t len) const;
    // Decodes the memory and I/O map again (the config hook calls it).
    void remap();

    // ---- Time of day: the BIOS tick count since midnight, from the boot
    // time of day plus virtual time, wrapping at midnight.
    uint32_t bios_ticks() const;

    // ---- Console devices.
    Screen& screen() { return screen_; }
    const Screen& screen() const { return screen_; }
    void sound(uint32_t hz);  // records the tone; 0 ends the current one
    const std::vector<Tone>& tones() const { return tones_; }

    // ---- Trace: one line per event, prefixed with the virtual time.
    void set_trace(FILE* f) { trace_ = f; }
    bool tracing() const { return trace_ != nullptr; }
    void trace(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void vtrace(const char* fmt, va_list ap);

    // ---- Exit: the --state dump, and flash contents written back
    // atomically where they changed. Returns false with *err on a failed write.
    std::string state_toml() const;
    bool write_back(std::string* err);

    // Content hash used in the --state dump (FNV-1a 64, 16 hex digits).
    static std::string content_hash(const std::vector<uint8_t>& bytes);

private:
    struct Range {
        uint32_t base = 0, size = 0;
        Card* card = nullptr;
        int bar = 0;
        // A BAR no ROM range overlaps; a ROM range that decodes by its base
        // alone, does now, and overlaps no other ROM range.
        bool cacheable = false;
    };
    // The last range hit answers again when it is cacheable (a ROM whose
    // decode is asked at every access could cover part of another, or
    // stop decoding), and so does the one hit before it when no two
    // ranges overlap (a driver's polls alternate between the registers
    // and the ROM). Inline: every memory access asks.
    const Range* find_mem(uint32_t addr)
    {
        if (last_mem_ && addr - last_mem_->base < last_mem_->size) [[likely]]
            return last_mem_;
        if (before_mem_ && addr - before_mem_->base < before_mem_->size) {
            std::swap(last_mem_, before_mem_);
            return last_mem_;
        }
        return find_mem_slow(addr);
    }
    const Range* find_mem_slow(uint32_t addr);
    static constexpr uint32_t ones(int width) { return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1; }
    // mem_read and mem_write past the end of range r (or, for a read, of
    // no range): byte by byte.
    uint32_t mem_read_edge(uint32_t addr, int width, const Range* r);
    void mem_write_straddling(uint32_t addr, uint32_t value, int width);
    // The low byte of port 0x61: the speaker bits as written, and bit 4,
    // which toggles every refresh period.
    uint32_t port61_value() { return (port61_ & 0x03) | (refresh_bit() << 4); }
    uint32_t refresh_bit()
    {
        ns_t now = clock_.now();
        if (now < refresh_from_ || now >= refresh_to_) {
            ns_t period = costs_.refresh_period;
            refresh_from_ = now - now % period;
            refresh_to_ = refresh_from_ + period;
            refresh_level_ = (now / period) & 1;
        }
        return refresh_level_;
    }
    const Range* find_io(uint16_t port) const;
    bool check_overlaps(std::string* err) const;
    void close_tone();
    void emit(const TraceLine& l);
    // One bus access into the trace (the caller checks tracing()).
    void trace_mem(bool write, uint32_t addr, int width, uint32_t value);
    void trace_port(bool out, uint16_t port, int width, uint32_t value);
    void trace_pcibios(bool write, uint8_t bus, uint8_t devfn, uint8_t index, int width, uint32_t value);

    Clock clock_;
    BusCosts costs_;
    MachineSpec spec_;
    std::vector<std::unique_ptr<Card>> cards_;
    std::vector<std::vector<uint8_t>> boot_content_;  // per card: content at boot
    std::vector<Range> mem_ranges_;  // ROM ranges first
    std::vector<Range> io_ranges_;
    const Range* last_mem_ = nullptr;
    const Range* before_mem_ = nullptr;  // stays null while ranges overlap
    bool mem_overlaps_ = false;
    uint32_t cf8_ = 0;
    uint8_t port61_ = 0;  // the writable low bits (speaker gate and data)
    // The refresh period the clock was last in, [from, to), and its bit
    // (drivers poll it millions of times within one period after another).
    ns_t refresh_from_ = 0, refresh_to_ = 0;
    uint32_t refresh_level_ = 0;
    uint32_t boot_seconds_ = 12 * 3600;
    Screen screen_;
    std::vector<Tone> tones_;
    bool tone_open_ = false;
    FILE* trace_ = nullptr;
    TraceLine line_;  // the bus access being traced
};

// "bb:dd" of the card's slot, as messages and the state dump name it.
std::string slot_name(const CardSpec& c);

// Builds the card a CardSpec describes: the ATI or NVIDIA chip model when
// the CardSpec has [card.ati] / [card.nvidia] (and the model is built in),
// otherwise a generic PciCard. Null with *err on failure.
std::unique_ptr<Card> make_card(const CardSpec& sheet, Machine& machine, std::string* err);
// The BARs of the card make_card would build.
BarLayout card_layout(const CardSpec& card);

} // namespace sim
