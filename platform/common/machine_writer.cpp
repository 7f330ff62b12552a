// The machine-file writer: keys in the order and form the machine file
// reference gives them, numbers in hex where the reference writes hex.
#include "platform/common/machine_writer.h"

#include <cstdio>
#include <cstring>

#include "platform/common/toml_text.h"

namespace qv {

namespace {

// digits is a minimum width filled with zeros, never a cut: hex(0x3, 2) gives 0x03, while
// hex(0x1234, 2) still gives 0x1234.
std::string hex(uint32_t v, int digits)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%0*X", digits, v);
    return b;
}

std::string comment_lines(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& l : lines)
        out += common::toml_comment(l);
    return out;
}

} // namespace

std::string machine_toml(const std::vector<std::string>& head, const std::vector<WrittenCard>& cards,
                         const std::string& time_of_day)
{
    std::string t = comment_lines(head);
    t += "[machine]\ntime_of_day = " + common::toml_text(time_of_day) + "\n";
    for (const WrittenCard& c : cards) {
        t += "\n" + comment_lines(c.comments);
        char slot[16];
        std::snprintf(slot, sizeof slot, "%02x:%02x", c.bus, c.device);
        t += "[[card]]\nslot = " + common::toml_text(slot) + "\n";
        t += "vendor = " + hex(c.vendor, 4) + "\ndevice = " + hex(c.device_id, 4) + "\n";
        if (c.revision)
            t += "revision = " + hex(c.revision, 2) + "\n";
        if (c.class_code)
            t += "class = " + hex(*c.class_code, 2) + "\n";
        if (c.subclass)
            t += "subclass = " + hex(*c.subclass, 2) + "\n";
        if (!c.link.empty())
            t += "link = " + common::toml_text(c.link) + "\n";
        if (c.caps) {
            t += "caps = [";
            for (size_t i = 0; i < c.caps->size(); ++i)
                t += (i ? ", [" : "[") + hex((*c.caps)[i].first, 2) + ", " + hex((*c.caps)[i].second, 2) + "]";
            t += "]\n";
        }
        if (c.command)
            t += "command = " + hex(*c.command, 4) + "\n";
        if (c.rom_bar)
            t += "rom_bar = " + hex(*c.rom_bar, 5) + "\n";
        if (!c.bars.empty()) {
            t += "bars = {";
            bool first = true;
            for (const auto& [off, v] : c.bars) {
                t += std::string(first ? " " : ", ") + hex(off, 2) + " = " + hex(v, 8);
                first = false;
            }
            t += " }\n";
        }
        if (!c.rom.empty())
            t += "rom = " + common::toml_text(c.rom) + "\n";
        if (c.ati) {
            t += "\n[card.ati]\nrom_type = " + std::to_string(c.rom_type) + "\n";
            if (c.private_id)
                t += "private_id = " + std::to_string(c.private_id) + "\n";
            if (!c.rom_decode.empty())
                t += "rom_decode = " + common::toml_text(c.rom_decode) + "\n";
            if (!c.write_enable.empty()) {
                t += "write_enable = [";
                for (size_t i = 0; i < c.write_enable.size(); ++i)
                    t += std::string(i ? ", " : "") + "{ reg = " + hex(c.write_enable[i].reg, 2) +
                         ", mask = " + hex(c.write_enable[i].mask, 1) + ", value = " + hex(c.write_enable[i].value, 1) +
                         " }";
                t += "]\n";
            }
        }
        if (c.nvidia) {
            t += "\n[card.nvidia]\nstrap = " + hex(c.strap, 8) + "\n";
            if (c.host_clock)
                t += "host_clock = " + hex(*c.host_clock, 8) + "\n";
            if (c.reg_200)
                t += "reg_200 = " + hex(*c.reg_200, 8) + "\n";
        }
        if (c.flash || !c.flash_comments.empty())
            t += "\n" + comment_lines(c.flash_comments);
        if (c.flash) {
            t += "[card.flash]\npart = " + common::toml_text(c.flash->part) + "\n";
            if (!c.flash->wiring.empty())
                t += "wiring = " + common::toml_text(c.flash->wiring) + "\n";
            t += "content = " + common::toml_text(c.flash->content) + "\n";
            t += std::string("protected = ") + (c.flash->is_protected ? "true" : "false") + "\n";
        }
    }
    return t;
}

// On false, content is left as it was.
bool fit_to_part(const std::vector<uint8_t>& saved, uint32_t size, std::vector<uint8_t>* content)
{
    if (size == 0)
        return false;
    if (saved.size() > size) {
        // Only whole copies count as a mirror: 128 KiB read for a 64 KiB part passes if byte 65536
        // equals byte 0, and so on to the end, and the first 64 KiB are kept. A ROM of 96 KiB is
        // refused for that part.
        if (saved.size() % size != 0)
            return false;
        for (size_t k = size; k < saved.size(); ++k)
            if (saved[k] != saved[k % size])
                return false;
    }
    // Filling first means a short ROM needs no second step: 64 KiB for a 128 KiB part leaves the
    // upper half at 0xFF.
    content->assign(size, 0xFF);
    std::memcpy(content->data(), saved.data(), saved.size() < size ? saved.size() : size);
    return true;
}

} // namespace qv
