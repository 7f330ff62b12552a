// The --state dump: everything a test may want to assert about what a run
// left behind, as TOML.
#include "platform/sim/machine.h"

#include <cstdio>

#include "platform/sim/config_space.h"
#include "platform/sim/hex.h"
#include "platform/sim/toml_text.h"

namespace sim {

// Builds the whole dump as one string; finish() writes it out before the flash write-back. Order
// matters: in TOML a key belongs to the last header above it, so a table's plain keys must precede
// its sub-tables.
std::string Machine::state_toml() const
{
    std::string s;
    // v must already be TOML text, so callers quote strings with toml_string first; just the key
    // is quoted here when needed.
    auto line = [&s](const std::string& k, const std::string& v) { s += toml_key(k) + " = " + v + "\n"; };

    s += "[machine]\n";
    line("source", toml_string(spec_.source));
    line("time_ns", std::to_string(clock_.now()));
    line("bios_ticks", std::to_string(bios_ticks()));

    for (size_t ci = 0; ci < cards_.size(); ++ci) {
        const Card& c = *cards_[ci];
        const CardSpec& cs = c.spec();
        const ConfigSpace& cfg = c.config();
        // Each [[card]] header starts a new array element, and the [card.chip] and [card.flash]
        // headers below attach to the latest one.
        s += "\n[[card]]\n";
        line("slot", toml_string(slot_name(cs)));
        // These values come from the card's config space, not its spec, so they show what the
        // registers read as at the time of the dump.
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
        // 64 dwords cover the 256 bytes of config space, eight to a line. The comma goes before
        // each value but the first; the final one before the bracket is legal in a TOML array.
        std::string conf = "[";
        for (int i = 0; i < 64; ++i)
            conf += std::string(i ? "," : "") + (i % 8 == 0 ? "\n  " : " ") + hex(cfg.read(i * 4, 4), 8);
        line("config", conf + ",\n]");
        // The faults are the ones the machine was given, copied from the spec, not something
        // observed in the run.
        const CardFaults& cf = cs.faults;
        line("faults", std::string("{ map_fails = ") + (cf.map_fails ? "true" : "false") +
                           ", interface_stuck = " + (cf.interface_stuck ? "true" : "false") +
                           ", prom_stuck = " + (cf.prom_stuck ? "true" : "false") +
                           ", no_flash_present = " + (cf.no_flash_present ? "true" : "false") + " }");

        StateLines model;
        c.dump_state(model);
        // The header is left out when the model reports nothing, so no empty table appears.
        if (!model.empty()) {
            s += "[card.chip]\n";
            for (auto& [k, v] : model)
                line(k, v);
        }

        const FlashPart* part = c.flash();
        if (part) {
            s += "[card.flash]\n";
            // part and content come from the spec and are skipped when it has no flash entry; the
            // lines after this block ask the live part itself.
            if (cs.flash) {
                line("part", toml_string(cs.flash->part));
                line("content", toml_string(cs.flash->content));
            }
            line("size", std::to_string(part->size()));
            line("status", toml_string(part->busy() ? "busy" : "ready"));
            line("content_hash", toml_string(content_hash(part->content())));
            // Compares the whole content with the copy in boot_content_. Writing the same bytes
            // back therefore counts as unchanged, and a card without a copy reports false.
            line("changed", ci < boot_content_.size() && part->content() != boot_content_[ci] ? "true" : "false");
            line("guest_errors", std::to_string(part->guest_errors()));
            if (cs.flash) {
                const PartFaults& pf = cs.flash->faults;
                std::string f = std::string("{ stuck_busy = ") + (pf.stuck_busy ? "true" : "false");
                // Printed only when set, so a reader can tell a missing busy_ms from one of 0.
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
            // Comes after the last plain key of [card.flash], since a key written below this
            // header would belong to the model table.
            StateLines pl;
            part->dump_state(pl);
            if (!pl.empty()) {
                s += "[card.flash.model]\n";
                for (auto& [k, v] : pl)
                    line(k, v);
            }
        }
    }

    // A top-level header, which ends the last card's tables; the cursor is given as row, then
    // column.
    s += "\n[screen]\n";
    line("cursor", "[" + std::to_string(screen_.row) + ", " + std::to_string(screen_.col) + "]");
    std::string rows = "[", attrs = "[";
    for (int r = 0; r < SCREEN_ROWS; ++r) {
        std::string text = screen_.row_text(r);
        std::string a;
        // Each character gets two hex digits, so the attribute of column 5 is at positions 10 and
        // 11 of the string in attrs for the same row.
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
        // Only the last tone can still be sounding, and its length is counted up to now: started
        // at 1,000 ns with the clock at 5,000, it reports 4,000.
        ns_t len = (tone_open_ && i + 1 == tones_.size()) ? clock_.now() - t.start : t.length;
        s += "\n[[tone]]\n";
        line("hz", std::to_string(t.hz));
        line("start_ns", std::to_string(t.start));
        line("length_ns", std::to_string(len));
    }
    return s;
}

} // namespace sim
