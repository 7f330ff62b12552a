// The --state dump: everything a test may want to assert about what a run
// left behind, as TOML.
#include "platform/sim/machine.h"

#include <cstdio>

#include "platform/sim/config_space.h"
#include "platform/sim/hex.h"
#include "platform/common/toml_text.h"

namespace sim {

namespace {

// The dump's text, one "key = value" line at a time.
struct Lines {
    // Table headers are appended straight to s, and line() adds the keys under them. TOML gives a
    // key to the last header written, so the order of calls decides which table a value lands in.
    std::string s;
    // Only the key is put in TOML form here. The value goes in as it is, so callers quote strings
    // with toml_text first and pass numbers, booleans and arrays ready made.
    void line(const std::string& k, const std::string& v) { s += common::toml_key(k) + " = " + v + "\n"; }
    void table(const char* head, const StateLines& rows)
    {
        // Without rows even the header is left out, so a reader of the dump must allow for a
        // missing table.
        if (rows.empty())
            return;
        s += head;
        for (auto& [k, v] : rows)
            line(k, v);
    }
};

const char* yes(bool b) { return b ? "true" : "false"; }

// A card's configuration space as the program left it, and its faults.
void config_lines(Lines& out, const CardSpec& cs, const ConfigSpace& cfg)
{
    // These values come from the live configuration space, not from the sheet, so what the program
    // wrote there shows.
    out.line("vendor", hex(cfg.read(pci::VENDOR_ID, 2), 4));
    out.line("device", hex(cfg.read(pci::DEVICE_ID, 2), 4));
    out.line("command", hex(cfg.read(pci::COMMAND, 2), 4));
    out.line("status", hex(cfg.read(0x06, 2), 4));
    std::string bars = "{ ";
    for (int i = 0; i < BAR_SLOTS; ++i) {
        if (i)
            bars += ", ";
        bars += hex(bar_offset(i), 2) + " = " + hex(cfg.read(bar_offset(i), 4), 8);
    }
    out.line("bars", bars + " }");
    std::string conf = "[";
    // 64 dwords cover the 256 bytes of configuration space, eight to a line: i = 8 starts the
    // second line with the dword at offset 32.
    for (int i = 0; i < 64; ++i)
        conf += std::string(i ? "," : "") + (i % 8 == 0 ? "\n  " : " ") + hex(cfg.read(i * 4, 4), 8);
    out.line("config", conf + ",\n]");
    const CardFaults& cf = cs.faults;
    out.line("faults", std::string("{ map_fails = ") + yes(cf.map_fails) + ", interface_stuck = " +
                           yes(cf.interface_stuck) + ", prom_stuck = " + yes(cf.prom_stuck) +
                           ", no_flash_present = " + yes(cf.no_flash_present) + " }");
}

// The faults a flash part was given, as an inline table.
std::string part_faults(const PartFaults& pf)
{
    std::string f = std::string("{ stuck_busy = ") + yes(pf.stuck_busy);
    // TOML has no null, so an unset busy_ms leaves its key out.
    if (pf.busy_ms)
        f += ", busy_ms = " + std::to_string(*pf.busy_ms);
    f += std::string(", no_answer = ") + yes(pf.no_answer);
    f += std::string(", ignore_write_enable = ") + yes(pf.ignore_write_enable);
    f += std::string(", accepts_plain_writes = ") + yes(pf.accepts_plain_writes);
    f += ", weak_bits = " + common::toml_list(pf.weak_bits);
    f += ", flaky_pages = " + std::to_string(pf.flaky_pages);
    f += ", erase_leaves = " + common::toml_list(pf.erase_leaves);
    f += std::string(", id90_late_bit = ") + yes(pf.id90_late_bit) + " }";
    return f;
}

// A card's flash part: what it is, its content's hash and whether the run
// changed it, its faults and its model's state.
void flash_lines(Lines& out, const CardSpec& cs, const FlashPart& part, bool changed)
{
    out.s += "[card.flash]\n";
    // The part's name, content path and faults are known only from the sheet. The other values
    // come from the part itself and are written even when the sheet has no flash section.
    if (cs.flash) {
        out.line("part", common::toml_text(cs.flash->part));
        out.line("content", common::toml_text(cs.flash->content));
    }
    out.line("size", std::to_string(part.size()));
    out.line("status", common::toml_text(part.busy() ? "busy" : "ready"));
    out.line("content_hash", common::toml_text(Machine::content_hash(part.content())));
    out.line("changed", yes(changed));
    out.line("guest_errors", std::to_string(part.guest_errors()));
    if (cs.flash)
        out.line("faults", part_faults(cs.flash->faults));
    // The model's rows must come last: their header ends [card.flash], and a later key would fall
    // into the model's table.
    StateLines model;
    part.dump_state(model);
    out.table("[card.flash.model]\n", model);
}

// The text screen: the cursor, each row's characters and their attributes.
void screen_lines(Lines& out, const Screen& screen)
{
    out.s += "\n[screen]\n";
    out.line("cursor", "[" + std::to_string(screen.row) + ", " + std::to_string(screen.col) + "]");
    std::string rows = "[", attrs = "[";
    for (int r = 0; r < SCREEN_ROWS; ++r) {
        std::string text = screen.row_text(r);
        std::string a;
        // i indexes both the row's text and its cells, so row_text must give one char per cell.
        // Two hex digits are added for each, which puts column 5's attribute at characters 10 and
        // 11.
        for (size_t i = 0; i < text.size(); ++i) {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%02X", screen.cells[r][i].attr);
            a += buf;
        }
        rows += "\n  " + common::toml_cells(text) + ",";
        attrs += "\n  " + common::toml_text(a) + ",";
    }
    out.line("rows", rows + "\n]");
    out.line("attrs", attrs + "\n]");
}

} // namespace

std::string Machine::state_toml() const
{
    Lines out;
    out.s += "[machine]\n";
    out.line("source", common::toml_text(spec_.source));
    out.line("time_ns", std::to_string(clock_.now()));
    out.line("bios_ticks", std::to_string(bios_ticks()));

    for (size_t ci = 0; ci < cards_.size(); ++ci) {
        const Card& c = *cards_[ci];
        // Each [[card]] opens a new array element, and the [card.chip] and [card.flash] tables
        // after it belong to that element. The configuration keys are the card's own, so they go
        // before the first of those tables.
        out.s += "\n[[card]]\n";
        out.line("slot", common::toml_text(slot_name(c.sheet())));
        config_lines(out, c.sheet(), c.config());
        StateLines chip;
        c.dump_state(chip);
        out.table("[card.chip]\n", chip);
        // Content is compared with the copy at the same card index in boot_content_. A card with
        // no entry there is reported as unchanged.
        if (const FlashPart* part = c.flash())
            flash_lines(out, c.sheet(), *part, ci < boot_content_.size() && part->content() != boot_content_[ci]);
    }

    screen_lines(out, screen_);
    for (size_t i = 0; i < tones_.size(); ++i) {
        const Tone& t = tones_[i];
        // Only the last tone can still be sounding, and its length runs up to now: started at 1000
        // ns with the clock at 1500 ns, it is dumped as 500.
        ns_t len = (tone_open_ && i + 1 == tones_.size()) ? clock_.now() - t.start : t.length;
        out.s += "\n[[tone]]\n";
        out.line("hz", std::to_string(t.hz));
        out.line("start_ns", std::to_string(t.start));
        out.line("length_ns", std::to_string(len));
    }
    return out.s;
}

} // namespace sim
