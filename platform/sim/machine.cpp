#include "platform/sim/machine.h"
#include "platform/sim/hex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/sim/config_space.h"
#include "platform/sim/machine_loader.h"
#include "platform/sim/pci_card.h"
#include "platform/sim/slot_plan.h"

namespace sim {

namespace {

uint32_t ones(int width) { return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1; }

std::string slot_name(const CardSpec& c)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02x:%02x", c.bus, c.device);
    return buf;
}

// A TOML basic string; bytes outside printable ASCII as \u00XX.
std::string toml_string(const std::string& s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

bool bare_key(const std::string& k)
{
    if (k.empty())
        return false;
    for (char c : k)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'))
            return false;
    return true;
}

std::string toml_key(const std::string& k) { return bare_key(k) ? k : toml_string(k); }

std::string toml_list(const std::vector<uint32_t>& v)
{
    std::string s = "[";
    for (size_t i = 0; i < v.size(); ++i)
        s += (i ? ", " : "") + hex(v[i], 1);
    return s + "]";
}

// Reads a content file of exactly `size` bytes. Only a regular file is
// read, and only after its size is known to fit, so a device or a huge
// file can neither hang the boot nor exhaust memory.
enum class Content { missing, ok, error };
Content read_content(const std::string& path, uint32_t size, std::vector<uint8_t>* out, std::string* why)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return Content::missing;
        *why = std::string("cannot read: ") + std::strerror(errno);
        return Content::error;
    }
    if (!S_ISREG(st.st_mode)) {
        *why = "not a regular file";
        return Content::error;
    }
    if (static_cast<uint64_t>(st.st_size) != size) {
        *why = "has " + std::to_string(static_cast<uint64_t>(st.st_size)) + " bytes, the part holds " +
               std::to_string(size);
        return Content::error;
    }
    errno = 0;
    std::ifstream f(path, std::ios::binary);
    out->assign(size, 0xFF);
    if (!f || !f.read(reinterpret_cast<char*>(out->data()), size) || f.gcount() != static_cast<std::streamsize>(size)) {
        *why = std::string("cannot read: ") + std::strerror(errno ? errno : EIO);
        return Content::error;
    }
    return Content::ok;
}

// Writes bytes to path through a temporary file in the same folder, so a
// crash leaves the old content or the new one, never half of each.
bool write_atomic(const std::string& path, const std::vector<uint8_t>& bytes, std::string* err)
{
    std::string dir = ".";
    auto slash = path.find_last_of('/');
    if (slash != std::string::npos)
        dir = slash == 0 ? "/" : path.substr(0, slash);
    std::string tmpl = path + ".tmpXXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0) {
        *err = path + ": cannot create a temporary file: " + std::strerror(errno);
        return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *err = path + ": write failed: " + std::strerror(errno);
            ::close(fd);
            ::unlink(name.data());
            return false;
        }
        done += static_cast<size_t>(n);
    }
    struct stat old;
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : (0666 & ~mask));
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        *err = path + ": write failed: " + std::strerror(errno);
        ::unlink(name.data());
        return false;
    }
    if (::rename(name.data(), path.c_str()) != 0) {
        *err = path + ": rename failed: " + std::strerror(errno);
        ::unlink(name.data());
        return false;
    }
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

// Rewrites a file that has other names (hard links) where it is, so that
// every name keeps seeing it; the size is the part's, unchanged.
bool write_in_place(const std::string& path, const std::string& target, const std::vector<uint8_t>& bytes,
                    std::string* err)
{
    int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        *err = path + ": cannot write: " + std::strerror(errno);
        return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *err = path + ": write failed: " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0 || ::fsync(fd) != 0 || ::close(fd) != 0) {
        *err = path + ": write failed: " + std::strerror(errno);
        return false;
    }
    return true;
}

// The content goes to the file the name leads to: through a symbolic link
// to its target (replaced in the target's folder), and in place when the
// file has hard links, so no name is cut loose from the card.
bool write_content(const std::string& path, const std::vector<uint8_t>& bytes, std::string* err)
{
    char real[PATH_MAX];
    const std::string target = ::realpath(path.c_str(), real) ? real : path;
    struct stat st;
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1)
        return write_in_place(path, target, bytes, err);
    return write_atomic(target, bytes, err);
}

bool parse_time_of_day(const std::string& s, uint32_t* seconds)
{
    unsigned h, m, sec;
    char tail;
    if (std::sscanf(s.c_str(), "%2u:%2u:%2u%c", &h, &m, &sec, &tail) != 3 || h > 23 || m > 59 || sec > 59)
        return false;
    *seconds = h * 3600 + m * 60 + sec;
    return true;
}

} // namespace

std::string Screen::row_text(int r) const
{
    std::string s;
    if (r < 0 || r >= SCREEN_ROWS)
        return s;
    for (const Cell& c : cells[r])
        s += static_cast<char>(c.ch);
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
    c.config().on_decode_change = [this] { remap(); };
    cards_.push_back(std::move(card));
    std::vector<uint8_t> content;
    if (c.flash())
        content = c.flash()->content();
    boot_content_.push_back(std::move(content));
    remap();
    return c;
}

bool Machine::boot(const MachineSpec& spec, std::string* err)
{
    spec_ = spec;
    plan_machine(spec_.cards);
    if (!parse_time_of_day(spec_.time_of_day, &boot_seconds_)) {
        *err = spec_.source + ": machine.time_of_day: not a time \"HH:MM:SS\"";
        return false;
    }
    for (size_t i = 0; i < spec_.cards.size(); ++i) {
        const CardSpec& cs = spec_.cards[i];
        std::string key = "card[" + std::to_string(i + 1) + "]";
        std::string why;
        auto card = make_card(cs, *this, &why);
        if (!card) {
            *err = spec_.source + ": " + key + ": " + why;
            return false;
        }
        if (auto* pc = dynamic_cast<PciCard*>(card.get()); pc && !pc->flash_error().empty()) {
            *err = spec_.source + ": " + key + ".flash.part: " + pc->flash_error();
            return false;
        }
        if (FlashPart* part = card->flash(); part && cs.flash) {
            const FlashSpec& f = *cs.flash;
            std::vector<uint8_t> bytes;
            std::string why;
            Content got = f.content_path.empty() ? Content::missing
                                                 : read_content(f.content_path, part->size(), &bytes, &why);
            if (got == Content::error) {
                *err = spec_.source + ": " + key + ".flash.content: " + f.content + ": " + why;
                return false;
            }
            if (got == Content::missing) {
                if (f.sample_when_missing) {
                    bytes = default_bios();
                    bytes.resize(part->size(), 0xFF);
                } else {
                    bytes.assign(part->size(), 0xFF);
                }
            }
            part->load(bytes);
        }
        add_card(std::move(card));
    }
    return check_overlaps(err);
}

Card* Machine::card_at(uint8_t bus, uint8_t device, uint8_t function)
{
    if (function != 0)
        return nullptr;
    for (auto& c : cards_)
        if (c->spec().bus == bus && c->spec().device == device)
            return c.get();
    return nullptr;
}

// ---- Memory and I/O map ---------------------------------------------------

void Machine::remap()
{
    mem_ranges_.clear();
    io_ranges_.clear();
    last_mem_ = nullptr;
    for (auto& cp : cards_) {
        Card& c = *cp;
        ConfigSpace& cfg = c.config();
        uint16_t cmd = cfg.command();
        if ((cmd & CMD_MEMORY) && c.bar_size(ROM_BAR) && cfg.rom_enabled() && cfg.bar_base(ROM_BAR))
            mem_ranges_.push_back({cfg.bar_base(ROM_BAR), c.bar_size(ROM_BAR), &c, ROM_BAR});
    }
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
    for (size_t i = roms; i < mem_ranges_.size(); ++i) {
        Range& r = mem_ranges_[i];
        r.cacheable = true;
        for (size_t k = 0; k < roms; ++k) {
            const Range& rom = mem_ranges_[k];
            if (uint64_t(rom.base) < uint64_t(r.base) + r.size && uint64_t(r.base) < uint64_t(rom.base) + rom.size)
                r.cacheable = false;
        }
    }
    if (tracing())
        trace("memory map decoded: %zu memory ranges, %zu I/O ranges", mem_ranges_.size(), io_ranges_.size());
}

const Machine::Range* Machine::find_mem(uint32_t addr)
{
    // The last BAR hit answers again unless a ROM range could cover part
    // of it (the ROM's decode is asked at every access).
    if (last_mem_ && addr - last_mem_->base < last_mem_->size)
        return last_mem_;
    for (const Range& r : mem_ranges_) {
        if (addr - r.base >= r.size)
            continue;
        if (r.bar == ROM_BAR && !r.card->rom_decodes_at(r.base))
            continue;
        if (r.cacheable)
            last_mem_ = &r;
        return &r;
    }
    return nullptr;
}

const Machine::Range* Machine::find_io(uint16_t port) const
{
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
        const ConfigSpace& cfg = const_cast<Card&>(c).config();
        for (int i = 0; i < BAR_SLOTS; ++i) {
            uint32_t size = c.bar_size(i);
            uint32_t base = cfg.bar_base(i);
            if (size && base)
                claims.push_back({base, uint64_t(base) + size, ci, i, c.bar_is_io(i)});
        }
    }
    for (size_t a = 0; a < claims.size(); ++a)
        for (size_t b = a + 1; b < claims.size(); ++b) {
            const Claim& x = claims[a];
            const Claim& y = claims[b];
            if (x.card == y.card || x.io != y.io || x.end <= y.base || y.end <= x.base)
                continue;
            *err = spec_.source + ": card[" + std::to_string(y.card + 1) + "].bars: BAR " +
                   hex(bar_offset(y.bar), 2) + " at " + hex(y.base, 8) + " overlaps card " +
                   slot_name(cards_[x.card]->spec()) + " BAR " + hex(bar_offset(x.bar), 2);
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

bool Machine::mapping_refused(uint32_t addr, uint32_t len) const
{
    if (len == 0 || uint64_t(addr) + len > 0x100000000ull)
        return true;
    for (const auto& cp : cards_) {
        const Card& c = *cp;
        if (!c.spec().faults.map_fails)
            continue;
        const ConfigSpace& cfg = const_cast<Card&>(c).config();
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

uint32_t Machine::mem_read(uint32_t addr, int width)
{
    clock_.advance(costs_.mem);
    uint32_t v;
    const Range* r = find_mem(addr);
    if (r && addr - r->base + width <= r->size) {
        v = r->card->mem_read(r->bar, addr - r->base, width) & ones(width);
    } else if (!r) {
        v = ones(width);
    } else {
        v = 0;  // straddles the end of a range: byte by byte
        for (int i = 0; i < width; ++i) {
            const Range* rb = find_mem(addr + i);
            uint32_t b = rb ? rb->card->mem_read(rb->bar, addr + i - rb->base, 1) & 0xFF : 0xFF;
            v |= b << (8 * i);
        }
    }
    if (tracing())
        trace("mem read%d  0x%08X -> 0x%0*X", width * 8, addr, width * 2, v);
    return v;
}

void Machine::mem_write(uint32_t addr, uint32_t value, int width)
{
    clock_.advance(costs_.mem);
    value &= ones(width);
    if (tracing())
        trace("mem write%d 0x%08X <- 0x%0*X", width * 8, addr, width * 2, value);
    const Range* r = find_mem(addr);
    if (r && addr - r->base + width <= r->size) {
        r->card->mem_write(r->bar, addr - r->base, value, width);
    } else if (r) {
        for (int i = 0; i < width; ++i)
            if (const Range* rb = find_mem(addr + i))
                rb->card->mem_write(rb->bar, addr + i - rb->base, (value >> (8 * i)) & 0xFF, 1);
    }
}

// ---- Ports and configuration ----------------------------------------------

uint32_t Machine::config_read(uint8_t bus, uint8_t devfn, uint32_t off, int width)
{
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
    if (port == 0xCF8 && width == 4) {
        v = cf8_;
    } else if (port >= 0xCFC && port <= 0xCFF) {
        v = 0;
        for (int i = 0; i < width; ++i) {
            uint32_t p = port + i;
            uint32_t b = 0xFF;
            if (p <= 0xCFF && (cf8_ & 0x80000000u))
                b = config_read((cf8_ >> 16) & 0xFF, (cf8_ >> 8) & 0xFF, (cf8_ & 0xFC) + (p - 0xCFC), 1);
            v |= b << (8 * i);
        }
    } else if (port == 0x61) {
        uint32_t toggle = (clock_.now() / costs_.refresh_period) & 1;
        v = (port61_ & 0x03) | (toggle << 4);
        if (width > 1)
            v |= ones(width) & ~0xFFu;
    } else if (const Range* r = find_io(port)) {
        v = r->card->io_read(r->bar, port - r->base, width) & ones(width);
    }
    if (tracing())
        trace("port in%d  0x%04X -> 0x%0*X", width * 8, port, width * 2, v);
    return v;
}

void Machine::port_out(uint16_t port, uint32_t value, int width)
{
    clock_.advance(port == 0xEB ? costs_.port_eb : costs_.port);
    value &= ones(width);
    if (tracing())
        trace("port out%d 0x%04X <- 0x%0*X", width * 8, port, width * 2, value);
    if (port == 0xCF8 && width == 4) {
        cf8_ = value & 0xFFFFFFFCu;
    } else if (port >= 0xCFC && port <= 0xCFF) {
        if (!(cf8_ & 0x80000000u))
            return;
        int lanes = std::min(width, 0xD00 - port);
        config_write((cf8_ >> 16) & 0xFF, (cf8_ >> 8) & 0xFF, (cf8_ & 0xFC) + (port - 0xCFC), value, lanes);
    } else if (port == 0x61) {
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
    if (index % width != 0 || index + width > 256) {
        *value = ones(width);
        return false;
    }
    *value = config_read(bus, devfn, index, width);
    if (tracing())
        trace("pcibios read%d  %02X:%02X.%u [0x%02X] -> 0x%0*X", width * 8, bus, devfn >> 3, devfn & 7, index,
              width * 2, *value);
    return true;
}

bool Machine::pcibios_write(uint8_t bus, uint8_t devfn, uint8_t index, int width, uint32_t value)
{
    clock_.advance(costs_.config);
    value &= ones(width);
    if (tracing())
        trace("pcibios write%d %02X:%02X.%u [0x%02X] <- 0x%0*X", width * 8, bus, devfn >> 3, devfn & 7, index,
              width * 2, value);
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
    if (vendor != 0xFFFF) {
        std::vector<Card*> order;
        for (auto& c : cards_)
            order.push_back(c.get());
        std::sort(order.begin(), order.end(), [](Card* a, Card* b) {
            return std::make_pair(a->spec().bus, a->spec().device) < std::make_pair(b->spec().bus, b->spec().device);
        });
        uint16_t n = 0;
        for (Card* c : order) {
            if (c->config().read(0x00, 2) != vendor || c->config().read(0x02, 2) != device)
                continue;
            if (n++ == index) {
                *bus = c->spec().bus;
                *devfn = static_cast<uint8_t>(c->spec().device << 3);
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
    unsigned __int128 ns = static_cast<unsigned __int128>(boot_seconds_) * SEC + clock_.now();
    unsigned __int128 ticks = ns * BIOS_TICKS_PER_DAY / (static_cast<unsigned __int128>(86400) * SEC);
    return static_cast<uint32_t>(ticks % BIOS_TICKS_PER_DAY);
}

void Machine::close_tone()
{
    if (tone_open_ && !tones_.empty())
        tones_.back().length = clock_.now() - tones_.back().start;
    tone_open_ = false;
}

void Machine::sound(uint32_t hz)
{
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

void Machine::vtrace(const char* fmt, va_list ap)
{
    if (!trace_)
        return;
    ns_t t = clock_.now();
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

std::string Machine::state_toml() const
{
    std::string s;
    auto line = [&s](const std::string& k, const std::string& v) { s += toml_key(k) + " = " + v + "\n"; };

    s += "[machine]\n";
    line("source", toml_string(spec_.source));
    line("time_ns", std::to_string(clock_.now()));
    line("bios_ticks", std::to_string(bios_ticks()));

    for (size_t ci = 0; ci < cards_.size(); ++ci) {
        const Card& c = *cards_[ci];
        const CardSpec& cs = c.spec();
        const ConfigSpace& cfg = const_cast<Card&>(c).config();
        s += "\n[[card]]\n";
        line("slot", toml_string(slot_name(cs)));
        line("vendor", hex(cfg.read(pci::VENDOR_ID, 2), 4));
        line("device", hex(cfg.read(pci::DEVICE_ID, 2), 4));
        line("command", hex(cfg.read(pci::COMMAND, 2), 4));
        line("status", hex(cfg.read(0x06, 2), 4));
        std::string bars = "{ ";
        for (int i = 0; i < BAR_SLOTS; ++i) {
            if (i)
                bars += ", ";
            bars += hex(bar_offset(i), 2) + " = " + hex(cfg.read(bar_offset(i), 4), 8);
        }
        line("bars", bars + " }");
        std::string conf = "[";
        for (int i = 0; i < 64; ++i)
            conf += std::string(i ? "," : "") + (i % 8 == 0 ? "\n  " : " ") + hex(cfg.read(i * 4, 4), 8);
        line("config", conf + ",\n]");
        const CardFaults& cf = cs.faults;
        line("faults", std::string("{ map_fails = ") + (cf.map_fails ? "true" : "false") +
                           ", interface_stuck = " + (cf.interface_stuck ? "true" : "false") +
                           ", prom_stuck = " + (cf.prom_stuck ? "true" : "false") +
                           ", no_flash_present = " + (cf.no_flash_present ? "true" : "false") + " }");

        StateLines model;
        c.dump_state(model);
        if (!model.empty()) {
            s += "[card.chip]\n";
            for (auto& [k, v] : model)
                line(k, v);
        }

        const FlashPart* part = const_cast<Card&>(c).flash();
        if (part) {
            s += "[card.flash]\n";
            if (cs.flash) {
                line("part", toml_string(cs.flash->part));
                line("content", toml_string(cs.flash->content));
            }
            line("size", std::to_string(part->size()));
            line("status", toml_string(part->busy() ? "busy" : "ready"));
            line("content_hash", toml_string(content_hash(part->content())));
            line("changed", ci < boot_content_.size() && part->content() != boot_content_[ci] ? "true" : "false");
            line("guest_errors", std::to_string(part->guest_errors()));
            if (cs.flash) {
                const PartFaults& pf = cs.flash->faults;
                std::string f = std::string("{ stuck_busy = ") + (pf.stuck_busy ? "true" : "false");
                if (pf.busy_ms)
                    f += ", busy_ms = " + std::to_string(*pf.busy_ms);
                f += std::string(", no_answer = ") + (pf.no_answer ? "true" : "false");
                f += std::string(", ignore_write_enable = ") + (pf.ignore_write_enable ? "true" : "false");
                f += std::string(", accepts_plain_writes = ") + (pf.accepts_plain_writes ? "true" : "false");
                f += ", weak_bits = " + toml_list(pf.weak_bits);
                f += ", flaky_pages = " + std::to_string(pf.flaky_pages);
                f += ", erase_leaves = " + toml_list(pf.erase_leaves);
                f += std::string(", id90_late_bit = ") + (pf.id90_late_bit ? "true" : "false") + " }";
                line("faults", f);
            }
            StateLines pl;
            part->dump_state(pl);
            if (!pl.empty()) {
                s += "[card.flash.model]\n";
                for (auto& [k, v] : pl)
                    line(k, v);
            }
        }
    }

    s += "\n[screen]\n";
    line("cursor", "[" + std::to_string(screen_.row) + ", " + std::to_string(screen_.col) + "]");
    std::string rows = "[", attrs = "[";
    for (int r = 0; r < SCREEN_ROWS; ++r) {
        std::string text = screen_.row_text(r);
        std::string a;
        for (size_t i = 0; i < text.size(); ++i) {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%02X", screen_.cells[r][i].attr);
            a += buf;
        }
        rows += "\n  " + toml_string(text) + ",";
        attrs += "\n  " + toml_string(a) + ",";
    }
    line("rows", rows + "\n]");
    line("attrs", attrs + "\n]");

    for (size_t i = 0; i < tones_.size(); ++i) {
        const Tone& t = tones_[i];
        ns_t len = (tone_open_ && i + 1 == tones_.size()) ? clock_.now() - t.start : t.length;
        s += "\n[[tone]]\n";
        line("hz", std::to_string(t.hz));
        line("start_ns", std::to_string(t.start));
        line("length_ns", std::to_string(len));
    }
    return s;
}

bool Machine::write_back(std::string* err)
{
    bool ok = true;
    for (size_t ci = 0; ci < cards_.size(); ++ci) {
        Card& c = *cards_[ci];
        const FlashPart* part = c.flash();
        if (!part || !c.spec().flash || c.spec().flash->content_path.empty())
            continue;
        if (ci < boot_content_.size() && part->content() == boot_content_[ci])
            continue;
        std::string why;
        if (!write_content(c.spec().flash->content_path, part->content(), &why)) {
            if (ok)
                *err = why;
            ok = false;
            continue;
        }
        boot_content_[ci] = part->content();
    }
    return ok;
}

} // namespace sim
