// Machine files: every key, type, default and allowed value checked; the
// first problem found is the one reported.
#include "platform/sim/machine_loader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string_view>

#include <toml++/toml.h>

#include "image/files.h"
#include "platform/common/out_file.h"
#include "platform/sim/flash/part.h"

namespace sim {

namespace {

// Thrown only inside this file and caught by load_machine_text: the first
// problem ends the load.
struct Bad {
    // key is the dotted path of the offending entry, such as card[1].flash.part, and why is the
    // problem; load_machine_text puts the source name in front of both to form the message.
    std::string key, why;
};

// Never returns, so the callers need no else branch: code after a failed check runs only when the
// check passed, which is what makes the as_table() and as_array() dereferences below valid.
[[noreturn]] void bad(const std::string& key, const std::string& why) { throw Bad{key, why}; }

// An empty where stands for the top level, where the key is reported bare; elsewhere it is
// prefixed, so an entry foo in card[2] is reported as card[2].foo. Tables whose keys are numbers
// (bars, registers) do not come through here but through key_number.
void only_keys(const toml::table& t, const std::string& where, std::initializer_list<std::string_view> keys)
{
    for (auto&& [k, v] : t) {
        bool known = false;
        for (auto allowed : keys)
            known = known || k.str() == allowed;
        if (!known)
            bad(where.empty() ? std::string(k.str()) : where + "." + std::string(k.str()), "unknown key");
    }
}

// Null means the table is absent, which callers take as leave the defaults alone; a key present
// with another type is an error, so it cannot be mistaken for absence.
const toml::table* sub_table(const toml::table& t, std::string_view name, const std::string& key)
{
    const toml::node* n = t.get(name);
    if (!n)
        return nullptr;
    if (!n->is_table())
        bad(key, "must be a table");
    return n->as_table();
}

// max is inclusive, and the returned value is within it, so callers may narrow it to a type that
// holds max.
uint64_t to_uint(const toml::node& n, const std::string& key, uint64_t max)
{
    if (!n.is_integer())
        bad(key, "must be an integer");
    int64_t v = n.as_integer()->get();
    // TOML integers are signed 64-bit: the sign is tested before the cast so that the unsigned
    // comparison sees only non-negative values. With max 0xFF, both -1 and 256 are reported as out
    // of range (0 to 0xFF).
    if (v < 0 || static_cast<uint64_t>(v) > max) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "out of range (0 to 0x%llX)", static_cast<unsigned long long>(max));
        bad(key, buf);
    }
    return static_cast<uint64_t>(v);
}

// When the key is absent *out is left untouched, so the default already in the spec survives. max
// must fit T, because the cast would silently drop higher bits.
template <class T>
void opt_uint(const toml::table& t, std::string_view name, const std::string& where, T* out, uint64_t max)
{
    if (const toml::node* n = t.get(name))
        *out = static_cast<T>(to_uint(*n, where + "." + std::string(name), max));
}

// Presence is tested here and the type and range in opt_uint, so a missing key and a bad value
// give different messages.
template <class T>
void req_uint(const toml::table& t, std::string_view name, const std::string& where, T* out, uint64_t max)
{
    if (!t.get(name))
        bad(where + "." + std::string(name), "missing (required)");
    opt_uint(t, name, where, out, max);
}

void opt_bool(const toml::table& t, std::string_view name, const std::string& where, bool* out)
{
    if (const toml::node* n = t.get(name)) {
        if (!n->is_boolean())
            bad(where + "." + std::string(name), "must be true or false");
        *out = n->as_boolean()->get();
    }
}

// Returns true only when the key was present and a string. Callers use that to validate the value
// they just read, leaving a default in *out unchecked.
bool opt_string(const toml::table& t, std::string_view name, const std::string& where, std::string* out)
{
    const toml::node* n = t.get(name);
    if (!n)
        return false;
    if (!n->is_string())
        bad(where + "." + std::string(name), "must be a string");
    *out = n->as_string()->get();
    return true;
}

// The match is exact, including case. The list for the message is built while searching, and is
// thrown away as soon as a value matches.
void one_of(const std::string& v, const std::string& key, std::initializer_list<std::string_view> allowed)
{
    std::string list;
    for (auto a : allowed) {
        if (v == a)
            return;
        // The first entry gets no comma: for own and aperture the list becomes "own", "aperture".
        list += (list.empty() ? "\"" : ", \"") + std::string(a) + "\"";
    }
    bad(key, "\"" + v + "\" is not one of " + list);
}

// Elements are numbered from 0 in messages, as in weak_bits[0], unlike cards, which are numbered
// from 1. An empty array is accepted and gives an empty vector.
std::vector<uint32_t> uint_list(const toml::node& n, const std::string& key)
{
    if (!n.is_array())
        bad(key, "must be an array of integers");
    std::vector<uint32_t> out;
    const toml::array& a = *n.as_array();
    for (size_t i = 0; i < a.size(); ++i)
        out.push_back(static_cast<uint32_t>(to_uint(a[i], key + "[" + std::to_string(i) + "]", 0xFFFFFFFFu)));
    return out;
}

// A bare key written as a number: 0x60, 96.
uint32_t key_number(std::string_view k, const std::string& key)
{
    // strtoull needs a terminating NUL, which a string_view does not promise, hence the copy.
    std::string s(k);
    if (s.empty())
        bad(key, "not a number");
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would look like a failure.
    errno = 0;
    // Base 0 takes the base from the prefix: 0x60 and 96 give the same number, and a leading zero
    // means octal, so 010 is 8.
    unsigned long long v = std::strtoull(s.c_str(), &end, 0);
    // *end is non-zero when characters are left over, as in 0x6G. A leading sign is refused
    // separately because strtoull accepts one, and a negated value can wrap round to a small
    // number.
    if (errno || *end || s[0] == '-' || s[0] == '+' || v > 0xFFFFFFFFull)
        bad(key, "not a register number");
    return static_cast<uint32_t>(v);
}

// Takes one or two hex digits on each side of the colon: "1:0" is bus 1, device 0, and "0a:1f" is
// bus 10, device 31. On failure *bus and *dev are not written.
bool parse_slot(const std::string& s, uint8_t* bus, uint8_t* dev)
{
    auto colon = s.find(':');
    // s.size() - colon - 1 is the number of characters after the colon. A second colon passes this
    // length test at most, and then fails in hexval as a non-hex character.
    if (colon == std::string::npos || colon == 0 || colon > 2 || s.size() - colon - 1 == 0 || s.size() - colon - 1 > 2)
        return false;
    auto hexval = [](const std::string& h, unsigned* v) {
        *v = 0;
        for (char c : h) {
            if (!std::isxdigit(static_cast<unsigned char>(c)))
                return false;
            *v = *v * 16 + (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10));
        }
        return true;
    };
    // b and d start unset; the || order below ensures d is compared only after both hexval calls
    // have filled them. A PCI device number has five bits, hence the 0x1F limit, while two hex
    // digits cannot exceed the eight bits of a bus.
    unsigned b, d;
    if (!hexval(s.substr(0, colon), &b) || !hexval(s.substr(colon + 1), &d) || d > 0x1F)
        return false;
    *bus = static_cast<uint8_t>(b);
    *dev = static_cast<uint8_t>(d);
    return true;
}

// The fixed length and colon positions come first so that the indexing below stays in bounds.
// 23:59:59 is accepted; 24:00:00, 9:00:00 and a leap second such as 23:59:60 are not.
bool valid_time(const std::string& s)
{
    if (s.size() != 8 || s[2] != ':' || s[5] != ':')
        return false;
    for (int i : {0, 1, 3, 4, 6, 7})
        if (!std::isdigit(static_cast<unsigned char>(s[i])))
            return false;
    int h = (s[0] - '0') * 10 + s[1] - '0', m = (s[3] - '0') * 10 + s[4] - '0', sec = (s[6] - '0') * 10 + s[7] - '0';
    return h < 24 && m < 60 && sec < 60;
}

// Builds the part just to learn whether make_part accepts it, with a throwaway clock, so a bad
// part is reported at load under its key. If no reason comes back, the name is reported as not in
// the catalogue.
void check_part(const FlashSpec& f, const std::string& key)
{
    Clock scratch;
    std::string why;
    if (!make_part(f.part, f.faults, part_options(f), scratch, &why))
        bad(key, why.empty() ? "\"" + f.part + "\" is not in the catalogue of parts" : why);
}

PartFaults parse_part_faults(const toml::table& t, const std::string& w)
{
    only_keys(t, w,
              {"stuck_busy", "busy_ms", "no_answer", "ignore_write_enable", "accepts_plain_writes", "weak_bits",
               "flaky_pages", "erase_leaves", "id90_late_bit", "boot_block_locked"});
    PartFaults f;
    opt_bool(t, "stuck_busy", w, &f.stuck_busy);
    // Goes through a local so that f.busy_ms is assigned only when the key is there, a written 0
    // included. The limit is 3,600,000 ms, one hour.
    if (t.get("busy_ms")) {
        uint32_t ms = 0;
        opt_uint(t, "busy_ms", w, &ms, 3600u * 1000u);
        f.busy_ms = ms;
    }
    opt_bool(t, "no_answer", w, &f.no_answer);
    opt_bool(t, "ignore_write_enable", w, &f.ignore_write_enable);
    opt_bool(t, "accepts_plain_writes", w, &f.accepts_plain_writes);
    if (const toml::node* n = t.get("weak_bits"))
        f.weak_bits = uint_list(*n, w + ".weak_bits");
    opt_uint(t, "flaky_pages", w, &f.flaky_pages, 0xFFFFFFFFu);
    if (const toml::node* n = t.get("erase_leaves"))
        f.erase_leaves = uint_list(*n, w + ".erase_leaves");
    opt_bool(t, "id90_late_bit", w, &f.id90_late_bit);
    opt_bool(t, "boot_block_locked", w, &f.boot_block_locked);
    return f;
}

// An absolute rel ignores base, and a base of "." adds nothing, so the name stays as written.
// Otherwise one slash joins them: "cards" and "a.rom" give "cards/a.rom", while "/" and "a.rom"
// give "/a.rom".
std::string join_path(const std::string& base, const std::string& rel)
{
    if (rel.empty() || rel[0] == '/' || base.empty() || base == ".")
        return rel;
    return base.back() == '/' ? base + rel : base + "/" + rel;
}

// A file the machine file names, resolved against its folder.
std::string file_path(const std::string& name, const std::string& key, const std::string& base_dir)
{
    // An empty content_path is how the file checks recognise a card without a content file, so an
    // explicitly empty name must not get through as that.
    if (name.empty())
        bad(key, "empty file name");
    // The system would read the name only up to a NUL, and a message
    // quoting it would break its line.
    for (unsigned char ch : name)
        if (ch < 0x20 || ch == 0x7F)
            bad(key, "\"" + name + "\": a control character in a file name");
    return join_path(base_dir, name);
}

// Pairs keep the order of the file. A repeated id is allowed, a repeated offset is not.
std::vector<std::pair<uint8_t, uint8_t>> parse_caps(const toml::node& n, const std::string& k)
{
    if (!n.is_array())
        bad(k, "must be an array of [offset, id] pairs");
    std::vector<std::pair<uint8_t, uint8_t>> caps;
    std::set<uint32_t> used;
    const toml::array& a = *n.as_array();
    for (size_t i = 0; i < a.size(); ++i) {
        std::string ki = k + "[" + std::to_string(i) + "]";
        if (!a[i].is_array() || a[i].as_array()->size() != 2)
            bad(ki, "must be a pair [offset, id]");
        const toml::array& p = *a[i].as_array();
        uint32_t off = static_cast<uint32_t>(to_uint(p[0], ki, 0xFF));
        uint32_t id = static_cast<uint32_t>(to_uint(p[1], ki, 0xFF));
        // Capabilities lie after the standard 64-byte PCI header and start on a dword: 0x44
        // passes, 0x3C is too low and 0x42 is not a multiple of 4.
        if (off < 0x40 || off > 0xFC || off % 4)
            bad(ki, "offset must be a dword offset from 0x40 to 0xFC");
        if (!used.insert(off).second)
            bad(ki, "offset used twice");
        caps.push_back({static_cast<uint8_t>(off), static_cast<uint8_t>(id)});
    }
    return caps;
}

CardFaults parse_card_faults(const toml::table& f, const std::string& k)
{
    only_keys(f, k, {"map_fails", "interface_stuck", "prom_stuck", "no_flash_present"});
    CardFaults faults;
    opt_bool(f, "map_fails", k, &faults.map_fails);
    opt_bool(f, "interface_stuck", k, &faults.interface_stuck);
    opt_bool(f, "prom_stuck", k, &faults.prom_stuck);
    opt_bool(f, "no_flash_present", k, &faults.no_flash_present);
    return faults;
}

void parse_bars(const toml::table& b, const std::string& w, CardSpec* c)
{
    for (auto&& [k, v] : b) {
        std::string kk = w + ".bars." + std::string(k.str());
        uint32_t off = key_number(k.str(), kk);
        // 0x10 to 0x24 in steps of 4 are the six base address registers of a PCI header, and 0x30
        // is the expansion ROM's. The modulo test refuses an offset inside a register, such as
        // 0x12.
        if (!(off == 0x30 || (off >= 0x10 && off <= 0x24 && off % 4 == 0)))
            bad(kk, "not a BAR offset (0x10 to 0x24, 0x30)");
        c->bars[off] = static_cast<uint32_t>(to_uint(v, kk, 0xFFFFFFFFu));
    }
}

// Each entry must give all three numbers, as there is no default condition to fall back on. The
// order of the array is kept.
std::vector<RegCondition> parse_write_enable(const toml::node& we, const std::string& kw)
{
    if (!we.is_array())
        bad(kw, "must be an array of { reg, mask, value } tables");
    std::vector<RegCondition> out;
    const toml::array& arr = *we.as_array();
    for (size_t i = 0; i < arr.size(); ++i) {
        std::string ki = kw + "[" + std::to_string(i) + "]";
        if (!arr[i].is_table())
            bad(ki, "must be a table { reg, mask, value }");
        const toml::table& e = *arr[i].as_table();
        only_keys(e, ki, {"reg", "mask", "value"});
        RegCondition rc;
        req_uint(e, "reg", ki, &rc.reg, 0xFFFFFFFFu);
        req_uint(e, "mask", ki, &rc.mask, 0xFFFFFFFFu);
        req_uint(e, "value", ki, &rc.value, 0xFFFFFFFFu);
        out.push_back(rc);
    }
    return out;
}

// rom_type is the one required key; anything else left out keeps the value AtiSpec starts with.
AtiSpec parse_ati(const toml::table& a, const std::string& k)
{
    only_keys(a, k, {"rom_type", "private_id", "rom_decode", "registers", "write_enable"});
    AtiSpec ati;
    req_uint(a, "rom_type", k, &ati.rom_type, 15);
    opt_uint(a, "private_id", k, &ati.private_id, 15);
    if (opt_string(a, "rom_decode", k, &ati.rom_decode))
        one_of(ati.rom_decode, k + ".rom_decode", {"own", "aperture"});
    if (const toml::table* r = sub_table(a, "registers", k + ".registers")) {
        for (auto&& [rk, rv] : *r) {
            std::string kk = k + ".registers." + std::string(rk.str());
            // The key is stored as a number, so registers written in hex or decimal are looked up
            // the same way.
            ati.registers[key_number(rk.str(), kk)] = static_cast<uint32_t>(to_uint(rv, kk, 0xFFFFFFFFu));
        }
    }
    if (const toml::node* we = a.get("write_enable"))
        ati.write_enable = parse_write_enable(*we, k + ".write_enable");
    return ati;
}

NvidiaSpec parse_nvidia(const toml::table& n, const std::string& k)
{
    only_keys(n, k, {"strap", "host_clock", "reg_200"});
    NvidiaSpec nv;
    opt_uint(n, "strap", k, &nv.strap, 0xFFFFFFFFu);
    opt_uint(n, "host_clock", k, &nv.host_clock, 0xFFFFFFFFu);
    opt_uint(n, "reg_200", k, &nv.reg_200, 0xFFFFFFFFu);
    return nv;
}

// content keeps the name as written, for messages, and content_path the name resolved against
// base_dir, for opening and comparing files.
FlashSpec parse_flash(const toml::table& f, const std::string& k, const std::string& base_dir)
{
    only_keys(f, k, {"part", "wiring", "content", "protected", "faults", "timing", "ids"});
    FlashSpec fs;
    if (!f.get("part"))
        bad(k + ".part", "missing (required)");
    opt_string(f, "part", k, &fs.part);
    if (opt_string(f, "wiring", k, &fs.wiring))
        one_of(fs.wiring, k + ".wiring", {"plain", "permuted", "inverted"});
    if (opt_string(f, "content", k, &fs.content))
        fs.content_path = file_path(fs.content, k + ".content", base_dir);
    opt_bool(f, "protected", k, &fs.is_protected);
    // If the card gives no timing, load_machine_text fills an empty one from the machine's after
    // this returns.
    if (opt_string(f, "timing", k, &fs.timing))
        one_of(fs.timing, k + ".timing", {"typical", "worst"});
    std::string ids;
    if (opt_string(f, "ids", k, &ids)) {
        one_of(ids, k + ".ids", {"tables", "silicon"});
        fs.silicon_ids = ids == "silicon";
    }
    if (const toml::table* pf = sub_table(f, "faults", k + ".faults"))
        fs.faults = parse_part_faults(*pf, k + ".faults");
    // Must stay after the faults and options are read, because the trial part is built from them
    // as well as from the name.
    check_part(fs, k + ".part");
    return fs;
}

// The card's place and PCI identity.
void parse_identity(const toml::table& t, const std::string& w, CardSpec* c)
{
    std::string slot;
    if (!t.get("slot"))
        bad(w + ".slot", "missing (required)");
    opt_string(t, "slot", w, &slot);
    if (!parse_slot(slot, &c->bus, &c->device))
        bad(w + ".slot", "\"" + slot + "\" is not \"bb:dd\" (hex bus, device 00 to 1f)");
    req_uint(t, "vendor", w, &c->vendor, 0xFFFF);
    req_uint(t, "device", w, &c->device_id, 0xFFFF);
    // A PCI configuration read of an empty slot returns all ones, so a card with this vendor could
    // not be told from no card.
    if (c->vendor == 0xFFFF)
        bad(w + ".vendor", "0xFFFF means no device");
    opt_uint(t, "revision", w, &c->revision, 0xFF);
    opt_uint(t, "class", w, &c->class_code, 0xFF);
    opt_uint(t, "subclass", w, &c->subclass, 0xFF);
    if (opt_string(t, "link", w, &c->link))
        one_of(c->link, w + ".link", {"agp", "pcie", "pci"});
}

// Parses one [[card]] table; w, such as card[1], prefixes every key it reports. Rules that span
// several cards, on slots and content files, are left to load_machine_text.
CardSpec parse_card(const toml::table& t, const std::string& w, const std::string& base_dir)
{
    only_keys(t, w,
              {"slot", "vendor", "device", "revision", "class", "subclass", "link", "caps", "command", "faults",
               "bars", "rom", "rom_bar", "ati", "nvidia", "flash"});
    CardSpec c;
    parse_identity(t, w, &c);
    if (const toml::node* n = t.get("caps"))
        c.caps = parse_caps(*n, w + ".caps");
    opt_uint(t, "command", w, &c.command, 0xFFFF);
    opt_uint(t, "rom_bar", w, &c.rom_bar, 0x20000);
    // Tested only when the key is given, so the default is not held to it. A power of two shares
    // no bit with itself minus one: 0x1000 & 0xFFF is 0, but 0x1800 & 0x17FF is 0x1000 and is
    // refused. The upper limit is already enforced by opt_uint.
    if (t.get("rom_bar") && (c.rom_bar < 0x800 || (c.rom_bar & (c.rom_bar - 1))))
        bad(w + ".rom_bar", "must be a power of two from 0x800 (2 KB) to 0x20000 (128 KB)");
    if (const toml::table* f = sub_table(t, "faults", w + ".faults"))
        c.faults = parse_card_faults(*f, w + ".faults");
    if (const toml::table* b = sub_table(t, "bars", w + ".bars"))
        parse_bars(*b, w, &c);
    if (const toml::table* a = sub_table(t, "ati", w + ".ati"))
        c.ati = parse_ati(*a, w + ".ati");
    if (const toml::table* n = sub_table(t, "nvidia", w + ".nvidia"))
        c.nvidia = parse_nvidia(*n, w + ".nvidia");
    if (c.ati && c.nvidia)
        bad(w + ".nvidia", "a card has [card.ati] or [card.nvidia], not both");
    if (const toml::table* f = sub_table(t, "flash", w + ".flash"))
        c.flash = parse_flash(*f, w + ".flash", base_dir);
    // Comes after the flash table because it depends on c.flash: a card takes its ROM from a file
    // or from a part, not both.
    if (opt_string(t, "rom", w, &c.rom)) {
        if (c.flash)
            bad(w + ".rom", "the ROM of a card without a part; this card has [card.flash]");
        c.rom_path = file_path(c.rom, w + ".rom", base_dir);
    }
    return c;
}

} // namespace

std::string one_line(const std::string& s)
{
    std::string out;
    // Unsigned, so that bytes of 0x80 and above, as in UTF-8 text, do not turn negative and fall
    // under the 0x20 test; they are copied unchanged.
    for (unsigned char c : s) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            // Room for the four characters of an escape such as \x1B and the NUL.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool load_machine_text(const std::string& text, const std::string& source, const std::string& base_dir,
                       MachineSpec* out, std::string* err)
{
    // Everything is collected in a local and moved to *out at the very end, so a failed load
    // leaves the caller's spec as it was.
    MachineSpec sheet;
    sheet.source = source;
    toml::table root;
    try {
        root = toml::parse(text, source);
    } catch (const toml::parse_error& e) {
        // Newlines in the parser's text become spaces here; one_line would otherwise show them as
        // a literal \n in the message.
        std::string d(e.description());
        for (char& c : d)
            if (c == '\n')
                c = ' ';
        *err = one_line(source + ": line " + std::to_string(e.source().begin.line) + ": " + d);
        return false;
    }
    try {
        only_keys(root, "", {"machine", "card"});
        // Read before the cards, since a flash without its own timing takes sheet.timing in the
        // loop below.
        if (const toml::table* m = sub_table(root, "machine", "machine")) {
            only_keys(*m, "machine", {"time_of_day", "timing"});
            if (opt_string(*m, "timing", "machine", &sheet.timing))
                one_of(sheet.timing, "machine.timing", {"typical", "worst"});
            if (opt_string(*m, "time_of_day", "machine", &sheet.time_of_day) && !valid_time(sheet.time_of_day))
                bad("machine.time_of_day", "\"" + sheet.time_of_day + "\" is not a time \"HH:MM:SS\"");
        }
        // Without any card the load still succeeds, with an empty list of cards.
        if (const toml::node* cards = root.get("card")) {
            if (!cards->is_array_of_tables())
                bad("card", "must be [[card]] tables");
            const toml::array& a = *cards->as_array();
            // Bus and device together identify a slot, so the same device number on two buses is
            // fine.
            std::set<std::pair<uint8_t, uint8_t>> slots;
            for (size_t i = 0; i < a.size(); ++i) {
                std::string w = "card[" + std::to_string(i + 1) + "]";
                CardSpec c = parse_card(*a[i].as_table(), w, base_dir);
                if (c.flash && c.flash->timing.empty())
                    c.flash->timing = sheet.timing;  // the card's own timing, else the machine's
                if (!slots.insert({c.bus, c.device}).second)
                    bad(w + ".slot", "slot used by an earlier card");
                // One content file holds one part: a second card on it would
                // see the first card's flash change under it.
                for (size_t j = 0; c.flash && !c.flash->content_path.empty() && j < sheet.cards.size(); ++j) {
                    // Only earlier cards are in sheet.cards at this point, so a card is not
                    // compared with itself and the later one of a clashing pair gets the blame.
                    // same_file is used because two different spellings can name one file.
                    const auto& other = sheet.cards[j].flash;
                    if (other && !other->content_path.empty() && common::same_file(other->content_path, c.flash->content_path))
                        bad(w + ".flash.content", "\"" + c.flash->content + "\" is the content file of card[" +
                                                      std::to_string(j + 1) + "] too");
                }
                // Done last, after the comparisons above; c is moved from and must not be read
                // afterwards.
                sheet.cards.push_back(std::move(c));
            }
        }
    } catch (const Bad& b) {
        *err = one_line(source + ": " + b.key + ": " + b.why);
        return false;
    }
    *out = std::move(sheet);
    return true;
}

bool load_machine_file(const std::string& path, MachineSpec* out, std::string* err)
{
    // Only a regular file of a sane size, opened without blocking: a
    // device, a pipe or a huge file must not hang the boot.
    image::Input refusal = image::Input::ok;
    std::vector<uint8_t> bytes;
    // errno is put in the message only for cannot_open; the other refusals have fixed texts.
    if (!image::read_input(path.c_str(), image::TEXT_FILE_MAX, &bytes, &refusal)) {
        *err = one_line(refusal == image::Input::cannot_open ? path + ": cannot open: " + std::strerror(errno)
                        : refusal == image::Input::cannot_read ? path + ": cannot read"
                                                               : path + ": not a machine file (a regular file of at most 1 MB)");
        return false;
    }
    const std::string text(bytes.begin(), bytes.end());
    // The folder that relative content and rom names start from: "m.toml" gives ".", "/m.toml"
    // gives "/", and "a/b/m.toml" gives "a/b". The root is a case of its own because cutting at
    // slash 0 would leave an empty string.
    std::string dir = ".";
    auto slash = path.find_last_of('/');
    if (slash != std::string::npos)
        dir = slash == 0 ? "/" : path.substr(0, slash);
    return load_machine_text(text, path, dir, out, err);
}

} // namespace sim
