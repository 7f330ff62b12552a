/*
 * Routes port, configuration, PCI BIOS and memory accesses to the card models, and keeps the
 * decoded address map they depend on. boot builds the cards and loads their contents, and add_card
 * then hooks each card's configuration space so that a decode change runs remap, which rebuilds
 * the lists searched by find_mem_slow and find_io. An access advances the shared clock, finds a
 * card and hands it an offset into one of its BARs; trace lines take their time from the same
 * clock. The configuration ports and the PCI BIOS calls meet in config_read and config_write.
 * write_back compares each flash with the copy add_card took, so contents must be loaded before a
 * card is added.
 */
#include "platform/sim/machine.h"

#include <algorithm>
#include <cstdio>
#include <numeric>

#include "platform/sim/config_space.h"
#include "platform/sim/content_file.h"
#include "platform/sim/hex.h"
#include "platform/sim/machine_loader.h"
#include "platform/sim/pci_card.h"
#include "platform/sim/slot_plan.h"

namespace sim {

namespace {

// The widths the hand-built bus lines cover; others take printf.
bool fast_trace(int width) { return width >= 1 && width <= 4; }

// "01:02:03" gives 3600 + 120 + 3 = 3723. On failure *seconds keeps its old value.
bool parse_time_of_day(const std::string& s, uint32_t* seconds)
{
    unsigned h, m, sec;
    // Filled only when text follows the seconds: "12:30:00" makes three conversions, "12:30:00x"
    // makes four and is refused.
    char tail;
    if (std::sscanf(s.c_str(), "%2u:%2u:%2u%c", &h, &m, &sec, &tail) != 3 || h > 23 || m > 59 || sec > 59)
        return false;
    *seconds = h * 3600 + m * 60 + sec;
    return true;
}

} // namespace

// Lower-case hex, so bus 0, device 13 gives "00:0d".
std::string slot_name(const CardSpec& c)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02x:%02x", c.bus, c.device);
    return buf;
}

std::string Screen::row_text(int r) const
{
    std::string s;
    if (r < 0 || r >= SCREEN_ROWS)
        return s;
    for (const Cell& c : cells[r])
        s += static_cast<char>(c.ch);
    // Only trailing blanks go; leading ones stay, so columns still line up. A blank row becomes an
    // empty string, the same result as a row number out of range.
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

Machine::Machine() = default;
Machine::~Machine() = default;

std::string Machine::content_hash(const std::vector<uint8_t>& bytes)
{
    uint64_t h = 0xCBF29CE484222325ull;
    for (uint8_t b : bytes) {
        // The xor must precede the multiply, and the product must wrap modulo 2^64; either change
        // would give different hashes for the same content. Empty content hashes to the starting
        // value.
        h ^= b;
        h *= 0x100000001B3ull;
    }
    char buf[20];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

Card& Machine::add_card(std::unique_ptr<Card> card)
{
    Card& c = *card;
    // The hook holds a pointer to this Machine, which therefore must stay where it is while the
    // card lives; copying is deleted.
    c.config().on_decode_change = [this] { remap(); };
    cards_.push_back(std::move(card));
    std::vector<uint8_t> content;
    if (c.flash())
        content = c.flash()->content();
    // A card without flash gets an empty entry, so that an index into boot_content_ names the same
    // card as in cards_.
    boot_content_.push_back(std::move(content));
    // The hook hears only changes made from now on, so BARs programmed before the card arrived
    // need this first decoding.
    remap();
    return c;
}

// Works through the cards in sheet order and stops at the first problem; cards added by earlier
// turns of the loop then stay in cards_.
bool Machine::boot(const MachineSpec& sheet, std::string* err)
{
    spec_ = sheet;
    plan_machine(spec_.cards);
    if (!parse_time_of_day(spec_.time_of_day, &boot_seconds_)) {
        *err = spec_.source + ": machine.time_of_day: not a time \"HH:MM:SS\"";
        return false;
    }
    for (size_t i = 0; i < spec_.cards.size(); ++i) {
        const CardSpec& cs = spec_.cards[i];
        // Keys in messages count from 1: the first card is card[1].
        std::string key = "card[" + std::to_string(i + 1) + "]";
        std::string why;
        auto card = make_card(cs, *this, &why);
        if (!card) {
            *err = spec_.source + ": " + key + ": " + why;
            return false;
        }
        // A PciCard can be built and still carry a flash error, so a non-null result is not
        // enough. For another kind of card the cast gives null and the test is skipped.
        if (auto* pc = dynamic_cast<PciCard*>(card.get()); pc && !pc->flash_error().empty()) {
            *err = spec_.source + ": " + key + ".flash.part: " + pc->flash_error();
            return false;
        }
        if (FlashPart* part = card->flash(); part && cs.flash) {
            const FlashSpec& f = *cs.flash;
            std::vector<uint8_t> bytes;
            std::string why;
            // A sheet without a content path is treated like a file that does not exist, and ends
            // in one of the two fills below.
            Content got = f.content_path.empty() ? Content::missing
                                                 : read_content(f.content_path, part->size(), &bytes, &why);
            if (got == Content::error) {
                *err = spec_.source + ": " + key + ".flash.content: " + f.content + ": " + why;
                return false;
            }
            if (got == Content::missing) {
                if (f.sample_when_missing) {
                    bytes = default_bios();
                    // Makes the sample fit the part exactly: a shorter one is padded with 0xFF,
                    // the erased state of flash, and a longer one is cut.
                    bytes.resize(part->size(), 0xFF);
                } else {
                    bytes.assign(part->size(), 0xFF);
                }
            }
            // Must come before add_card, which copies the content as the reference for write_back.
            // Loaded later, it would look like a change made during the run.
            part->load(bytes);
        }
        if (auto* pc = dynamic_cast<PciCard*>(card.get()); pc && !cs.rom_path.empty()) {
            std::vector<uint8_t> bytes;
            if (!read_rom_file(cs.rom_path, pc->bar_size(ROM_BAR), &bytes, &why)) {
                *err = spec_.source + ": " + key + ".rom: " + cs.rom + ": " + why;
                return false;
            }
            pc->load_rom(std::move(bytes));
        }
        add_card(std::move(card));
    }
    // Runs once all cards are present, since a conflict involves two of them. remap accepts
    // overlapping ranges and reports nothing.
    return check_overlaps(err);
}

Card* Machine::card_at(uint8_t bus, uint8_t device, uint8_t function)
{
    if (function != 0)
        return nullptr;
    // If two cards share a slot, the one added first answers.
    for (auto& c : cards_)
        if (c->sheet().bus == bus && c->sheet().device == device)
            return c.get();
    return nullptr;
}

// ---- Memory and I/O map ---------------------------------------------------

void Machine::remap()
{
    mem_ranges_.clear();
    io_ranges_.clear();
    // Both point into mem_ranges_, whose elements have just been dropped; left alone they would
    // dangle and find_mem would read through them.
    last_mem_ = before_mem_ = nullptr;
    for (auto& cp : cards_) {
        Card& c = *cp;
        ConfigSpace& cfg = c.config();
        uint16_t cmd = cfg.command();
        // ROM ranges go in during a pass of their own, because find_mem_slow takes the first match
        // and ROM must win over BARs. rom_decodes_at is not asked here: a range is listed even if
        // it does not decode at the moment.
        if ((cmd & CMD_MEMORY) && c.bar_size(ROM_BAR) && cfg.rom_enabled() && cfg.bar_base(ROM_BAR))
            mem_ranges_.push_back({cfg.bar_base(ROM_BAR), c.bar_size(ROM_BAR), &c, ROM_BAR});
    }
    // Splits the list: entries below this index are ROM ranges, the rest are memory BARs.
    size_t roms = mem_ranges_.size();
    for (auto& cp : cards_) {
        Card& c = *cp;
        ConfigSpace& cfg = c.config();
        uint16_t cmd = cfg.command();
        for (int i = 0; i < NUM_BARS; ++i) {
            uint32_t size = c.bar_size(i);
            uint32_t base = cfg.bar_base(i);
            if (size == 0 || base == 0)
                continue;
            if (c.bar_is_io(i)) {
                if (cmd & CMD_IO)
                    io_ranges_.push_back({base, size, &c, i});
            } else if (cmd & CMD_MEMORY) {
                mem_ranges_.push_back({base, size, &c, i});
            }
        }
    }
    auto overlap = [](const Range& a, const Range& b) {
        // Ends are computed in 64 bits because a range may reach 4 GB: 0xFFFF0000 + 0x10000 would
        // wrap to 0 in 32 bits. Ranges that merely touch do not overlap.
        return uint64_t(a.base) < uint64_t(b.base) + b.size && uint64_t(b.base) < uint64_t(a.base) + a.size;
    };
    mem_overlaps_ = false;
    for (size_t i = 0; i < mem_ranges_.size(); ++i) {
        Range& r = mem_ranges_[i];
        // A BAR starts out cacheable. A ROM range does so only if its decoding depends on the base
        // alone and holds now, since a cached hit skips the rom_decodes_at question.
        r.cacheable = i >= roms || (r.card->rom_decode_by_base() && r.card->rom_decodes_at(r.base));
        for (size_t k = 0; k < mem_ranges_.size(); ++k) {
            if (k == i || !overlap(mem_ranges_[k], r))
                continue;
            mem_overlaps_ = true;
            // A cached range answers without a search, so one lying under a ROM range could hide
            // that ROM. An overlapping BAR does not disqualify a ROM range, which wins anyway.
            if (k < roms)
                r.cacheable = false;
        }
    }
    if (tracing())
        trace("memory map decoded: %zu memory ranges, %zu I/O ranges", mem_ranges_.size(), io_ranges_.size());
}

const Machine::Range* Machine::find_mem_slow(uint32_t addr)
{
    for (const Range& r : mem_ranges_) {
        // One unsigned comparison checks both bounds: an address below the base wraps to a huge
        // offset, as 0x1000 - 0x2000 = 0xFFFFF000 does, and fails the size test.
        if (addr - r.base >= r.size)
            continue;
        // A ROM that does not decode now is passed over, so a BAR beneath it can still answer.
        if (r.bar == ROM_BAR && !r.card->rom_decodes_at(r.base))
            continue;
        if (r.cacheable) {
            // The previous hit moves to second place. With overlapping ranges that place stays
            // empty, because a match there would not prove that no earlier range claims the
            // address.
            before_mem_ = mem_overlaps_ ? nullptr : last_mem_;
            last_mem_ = &r;
        }
        return &r;
    }
    return nullptr;
}

const Machine::Range* Machine::find_io(uint16_t port) const
{
    // The same wrapping comparison as in find_mem_slow; the first match wins and nothing is
    // cached.
    for (const Range& r : io_ranges_)
        if (static_cast<uint32_t>(port) - r.base < r.size)
            return &r;
    return nullptr;
}

bool Machine::check_overlaps(std::string* err) const
{
    struct Claim {
        uint64_t base, end;
        size_t card;
        int bar;
        bool io;
    };
    std::vector<Claim> claims;
    for (size_t ci = 0; ci < cards_.size(); ++ci) {
        const Card& c = *cards_[ci];
        const ConfigSpace& cfg = c.config();
        for (int i = 0; i < BAR_SLOTS; ++i) {
            uint32_t size = c.bar_size(i);
            uint32_t base = cfg.bar_base(i);
            // Command bits are ignored here, unlike in remap: two programmed BARs conflict even
            // while their decoding is switched off.
            if (size && base)
                claims.push_back({base, uint64_t(base) + size, ci, i, c.bar_is_io(i)});
        }
    }
    for (size_t a = 0; a < claims.size(); ++a)
        for (size_t b = a + 1; b < claims.size(); ++b) {
            const Claim& x = claims[a];
            const Claim& y = claims[b];
            // Memory and I/O are separate address spaces, and overlaps within one card are
            // allowed. Claims were collected in card order, so y is the later card and its key
            // opens the message.
            if (x.card == y.card || x.io != y.io || x.end <= y.base || y.end <= x.base)
                continue;
            *err = spec_.source + ": card[" + std::to_string(y.card + 1) + "].bars: BAR " +
                   hex(bar_offset(y.bar), 2) + " at " + hex(y.base, 8) + " overlaps card " +
                   slot_name(cards_[x.card]->sheet()) + " BAR " + hex(bar_offset(x.bar), 2);
            // The slot plan reuses its windows every few slots; say so when
            // neither BAR was written in the file, or the key names nothing.
            auto from_file = [this](size_t card, int bar) {
                return card < spec_.cards.size() && spec_.cards[card].bars.count(bar_offset(bar)) != 0;
            };
            if (!from_file(x.card, x.bar) && !from_file(y.card, y.bar))
                *err += " (both placed by the slot plan: give one of them bars)";
            return false;
        }
    return true;
}

uint64_t Machine::rom_end_within(uint32_t addr, uint32_t len) const
{
    for (const auto& cp : cards_) {
        const Card& c = *cp;
        const uint64_t size = c.bar_size(ROM_BAR), base = c.config().bar_base(ROM_BAR);
        // A ROM at 0xE0000000 of size 0x10000, asked for 0x20 bytes at 0xE000FFF0, is passed by
        // 0x10 bytes and returns 0xE0010000. Whether the ROM is enabled plays no part.
        if (size && base && addr >= base && addr < base + size && uint64_t(addr) + len > base + size)
            return base + size;
    }
    return 0;
}

bool Machine::mapping_refused(uint32_t addr, uint32_t len) const
{
    // Refused whatever the cards' faults are. A mapping that ends exactly at 4 GB passes:
    // 0xFFFFF000 + 0x1000 is not above the limit.
    if (len == 0 || uint64_t(addr) + len > 0x100000000ull)
        return true;
    for (const auto& cp : cards_) {
        const Card& c = *cp;
        if (!c.sheet().faults.map_fails)
            continue;
        const ConfigSpace& cfg = c.config();
        for (int i = 0; i < BAR_SLOTS; ++i) {
            uint32_t size = c.bar_size(i);
            uint32_t base = cfg.bar_base(i);
            if (!size || !base || c.bar_is_io(i))
                continue;
            if (uint64_t(addr) < uint64_t(base) + size && uint64_t(base) < uint64_t(addr) + len)
                return true;
        }
    }
    return false;
}

uint32_t Machine::mem_read_edge(uint32_t addr, int width, const Range* r)
{
    // The first byte decides: if no range holds it the whole read is all ones, and later bytes are
    // not looked up.
    if (!r)
        return ones(width);
    uint32_t v = 0;
    for (int i = 0; i < width; ++i) {
        // Each byte is decoded afresh, so the tail may land in a neighbouring range. A 4-byte read
        // starting two bytes before the end, with nothing behind it, gives 0xFFFF in the upper
        // half.
        const Range* rb = find_mem(addr + i);
        uint32_t b = rb ? rb->card->mem_read(rb->bar, addr + i - rb->base, 1) & 0xFF : 0xFF;
        v |= b << (8 * i);
    }
    return v;
}

void Machine::mem_write_straddling(uint32_t addr, uint32_t value, int width)
{
    // Bytes are sent lowest first, each to the range that holds its address; those that hit none
    // are dropped.
    for (int i = 0; i < width; ++i)
        if (const Range* rb = find_mem(addr + i))
            rb->card->mem_write(rb->bar, addr + i - rb->base, (value >> (8 * i)) & 0xFF, 1);
}

// ---- Ports and configuration ----------------------------------------------

uint32_t Machine::config_read(uint8_t bus, uint8_t devfn, uint32_t off, int width)
{
    // devfn holds the device in its upper five bits and the function in the lower three: 0x68 is
    // device 13, function 0.
    Card* c = card_at(bus, devfn >> 3, devfn & 7);
    if (!c)
        return ones(width);
    return c->config().read(off, width);
}

void Machine::config_write(uint8_t bus, uint8_t devfn, uint32_t off, uint32_t value, int width)
{
    if (Card* c = card_at(bus, devfn >> 3, devfn & 7))
        c->config().write(off, value, width);
}

uint32_t Machine::port_in(uint16_t port, int width)
{
    clock_.advance(port == 0xEB ? costs_.port_eb : costs_.port);
    uint32_t v = ones(width);
    // Only a dword access reaches the address latch; a narrower one at this port falls through to
    // the I/O BARs.
    if (port == 0xCF8 && width == 4) {
        v = cf8_;
    } else if (port >= 0xCFC && port <= 0xCFF) {
        v = 0;
        for (int i = 0; i < width; ++i) {
            uint32_t p = port + i;
            uint32_t b = 0xFF;
            // Bit 31 enables the mechanism. With 0x80006804 latched, bus 0, devfn 0x68 and
            // register 4 are read, plus the lane given by the port. Lanes past 0xCFF stay 0xFF, so
            // a dword read at 0xCFE has ones in its upper half.
            if (p <= 0xCFF && (cf8_ & 0x80000000u))
                b = config_read((cf8_ >> 16) & 0xFF, (cf8_ >> 8) & 0xFF, (cf8_ & 0xFC) + (p - 0xCFC), 1);
            v |= b << (8 * i);
        }
    } else if (port == 0x61) {
        v = port61_value();
        if (width > 1)
            v |= ones(width) & ~0xFFu;
    } else if (const Range* r = find_io(port)) {
        v = r->card->io_read(r->bar, port - r->base, width) & ones(width);
    }
    if (tracing())
        trace_port(false, port, width, v);
    return v;
}

void Machine::port_out(uint16_t port, uint32_t value, int width)
{
    clock_.advance(port == 0xEB ? costs_.port_eb : costs_.port);
    value &= ones(width);
    if (tracing())
        trace_port(true, port, width, value);
    if (port == 0xCF8 && width == 4) {
        // The low two bits are dropped because the byte within the dword comes from the data port
        // used.
        cf8_ = value & 0xFFFFFFFCu;
    } else if (port >= 0xCFC && port <= 0xCFF) {
        if (!(cf8_ & 0x80000000u))
            return;
        // Lanes past 0xCFF are cut off: a dword write at 0xCFE becomes two bytes wide.
        int lanes = std::min(width, 0xD00 - port);
        config_write((cf8_ >> 16) & 0xFF, (cf8_ >> 8) & 0xFF, (cf8_ & 0xFC) + (port - 0xCFC), value, lanes);
    } else if (port == 0x61) {
        // Just the two speaker bits are stored; port61_value generates bit 4 when the port is
        // read.
        port61_ = value & 0x03;
    } else if (port == 0xEB) {
        // bus delay only
    } else if (const Range* r = find_io(port)) {
        r->card->io_write(r->bar, port - r->base, value, width);
    }
}

bool Machine::pcibios_read(uint8_t bus, uint8_t devfn, uint8_t index, int width, uint32_t* value)
{
    clock_.advance(costs_.config);
    // The register must be a multiple of the width, which must not be 0: a dword at 0x0E fails
    // since 14 % 4 = 2. The time is charged even then. An absent card is no failure here; the call
    // succeeds with all ones.
    if (index % width != 0 || index + width > 256) {
        *value = ones(width);
        return false;
    }
    *value = config_read(bus, devfn, index, width);
    if (tracing())
        trace_pcibios(false, bus, devfn, index, width, *value);
    return true;
}

bool Machine::pcibios_write(uint8_t bus, uint8_t devfn, uint8_t index, int width, uint32_t value)
{
    clock_.advance(costs_.config);
    value &= ones(width);
    if (tracing())
        trace_pcibios(true, bus, devfn, index, width, value);
    if (index % width != 0 || index + width > 256)
        return false;
    config_write(bus, devfn, index, value, width);
    return true;
}

bool Machine::pcibios_find_device(uint16_t device, uint16_t vendor, uint16_t index, uint8_t* bus,
                                  uint8_t* devfn)
{
    clock_.advance(costs_.config);
    bool found = false;
    // 0xFFFF is what an absent function reads as, so it cannot name a vendor.
    if (vendor != 0xFFFF) {
        std::vector<Card*> order;
        for (auto& c : cards_)
            order.push_back(c.get());
        // Sorted so that index follows bus and device order, whatever order the cards were added
        // in.
        std::sort(order.begin(), order.end(), [](Card* a, Card* b) {
            return std::make_pair(a->sheet().bus, a->sheet().device) < std::make_pair(b->sheet().bus, b->sheet().device);
        });
        uint16_t n = 0;
        for (Card* c : order) {
            if (c->config().read(0x00, 2) != vendor || c->config().read(0x02, 2) != device)
                continue;
            // Counts matches only: index 1 picks the second matching card. Without a match, *bus
            // and *devfn are left untouched.
            if (n++ == index) {
                *bus = c->sheet().bus;
                *devfn = static_cast<uint8_t>(c->sheet().device << 3);
                found = true;
                break;
            }
        }
    }
    if (tracing())
        trace("pcibios find %04X:%04X #%u -> %s", vendor, device, index, found ? "found" : "not found");
    return found;
}

// ---- Time, speaker, trace --------------------------------------------------

uint32_t Machine::bios_ticks() const
{
    // The ticks of the day only depend on the time since midnight; the
    // day's nanoseconds and ticks share a factor (80) and without it their
    // product fits 64 bits, so the count is exact on a 32-bit build too.
    constexpr uint64_t DAY = 86400 * SEC;
    constexpr uint64_t SHARED = std::gcd(uint64_t{BIOS_TICKS_PER_DAY}, DAY);
    constexpr uint64_t TICKS = BIOS_TICKS_PER_DAY / SHARED;
    static_assert((DAY - 1) <= UINT64_MAX / TICKS);
    // Both parts are brought below one day before they are added, and the sum is reduced again,
    // which gives the wrap at midnight: a boot at 23:59:59 plus 2 s is 1 s into the day, tick 18.
    const uint64_t since_midnight = (uint64_t{boot_seconds_} % 86400 * SEC + clock_.now() % DAY) % DAY;
    return static_cast<uint32_t>(since_midnight * TICKS / (DAY / SHARED));
}

void Machine::close_tone()
{
    // Acts only on an open tone, so a second sound(0) does not stretch one that has already ended.
    if (tone_open_ && !tones_.empty())
        tones_.back().length = clock_.now() - tones_.back().start;
    tone_open_ = false;
}

void Machine::sound(uint32_t hz)
{
    // Must run before the new tone is pushed, because it sets the length of the last entry in
    // tones_.
    close_tone();
    if (hz != 0) {
        tones_.push_back({hz, clock_.now(), 0});
        tone_open_ = true;
    }
    if (tracing()) {
        if (hz)
            trace("sound %u Hz", hz);
        else
            trace("sound off");
    }
}

void Machine::emit(const TraceLine& l)
{
    // One call per line and no lock: the trace has one writer.
    fwrite_unlocked(l.text.data(), 1, l.len, trace_);
}

// The bus lines are built by hand for the widths the builders cover and
// by printf, with the same text, for any other.
void Machine::trace_mem(bool write, uint32_t addr, int width, uint32_t value)
{
    if (fast_trace(width)) {
        // line_ is a single buffer shared by the bus trace functions, so each line is emitted
        // before another is built.
        trace_mem_line(line_, clock_.now(), write, addr, width, value);
        emit(line_);
    } else if (write) {
        trace("mem write%d 0x%08X <- 0x%0*X", width * 8, addr, width * 2, value);
    } else {
        trace("mem read%d  0x%08X -> 0x%0*X", width * 8, addr, width * 2, value);
    }
}

void Machine::trace_port(bool out, uint16_t port, int width, uint32_t value)
{
    if (fast_trace(width)) {
        trace_port_line(line_, clock_.now(), out, port, width, value);
        emit(line_);
    } else if (out) {
        trace("port out%d 0x%04X <- 0x%0*X", width * 8, port, width * 2, value);
    } else {
        trace("port in%d  0x%04X -> 0x%0*X", width * 8, port, width * 2, value);
    }
}

void Machine::trace_pcibios(bool write, uint8_t bus, uint8_t devfn, uint8_t index, int width, uint32_t value)
{
    if (fast_trace(width)) {
        trace_pcibios_line(line_, clock_.now(), write, bus, devfn, index, width, value);
        emit(line_);
    } else if (write) {
        trace("pcibios write%d %02X:%02X.%u [0x%02X] <- 0x%0*X", width * 8, bus, devfn >> 3, devfn & 7, index,
              width * 2, value);
    } else {
        trace("pcibios read%d  %02X:%02X.%u [0x%02X] -> 0x%0*X", width * 8, bus, devfn >> 3, devfn & 7, index,
              width * 2, value);
    }
}

void Machine::vtrace(const char* fmt, va_list ap)
{
    if (!trace_)
        return;
    ns_t t = clock_.now();
    // Microseconds with a three-digit fraction: 1234567 ns prints as 1234.567 us.
    std::fprintf(trace_, "%10llu.%03llu us  ", static_cast<unsigned long long>(t / US),
                 static_cast<unsigned long long>(t % US));
    std::vfprintf(trace_, fmt, ap);
    std::fputc('\n', trace_);
}

void Machine::trace(const char* fmt, ...)
{
    if (!trace_)
        return;
    va_list ap;
    va_start(ap, fmt);
    vtrace(fmt, ap);
    va_end(ap);
}

// ---- Exit ------------------------------------------------------------------

bool Machine::write_back(std::string* err)
{
    bool ok = true;
    for (size_t ci = 0; ci < cards_.size(); ++ci) {
        Card& c = *cards_[ci];
        const FlashPart* part = c.flash();
        // Without a content path there is no file to write to, so changes to that flash are not
        // kept.
        if (!part || !c.sheet().flash || c.sheet().flash->content_path.empty())
            continue;
        // Unchanged flash is not written. A fill used for a missing file counts as boot content,
        // so that file is created only if the flash changed afterwards.
        if (ci < boot_content_.size() && part->content() == boot_content_[ci])
            continue;
        std::string why;
        if (!write_content(c.sheet().flash->content_path, part->content(), &why)) {
            // Only the first failure is reported, but the loop goes on so that the other cards'
            // contents still get saved.
            if (ok)
                *err = why;
            ok = false;
            continue;
        }
        // Moves the reference forward, so a second call skips this card, while one whose write
        // failed is tried again.
        boot_content_[ci] = part->content();
    }
    return ok;
}

} // namespace sim
