// Shared pieces of the serial-flash end-to-end cases: a board described in
// a few fields, its machine file, BIOS images, and one quorvel-sim run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "image/builder.h"
#include "tests/support/run_sim.h"

namespace sfcase {

constexpr const char* HEAD = "\nHalvorn Flash Utility V1.4\n\nThis is ATi VGA card\n";

struct Board {
    const char* slot = "01:00";
    uint16_t device = 0x4150;
    int rom_type = 6;
    const char* part = "M25P05";
    const char* link = "agp";
    bool is_protected = false;
    uint16_t command = 0x0007;
    std::string part_faults;  // body of the inline table, e.g. "weak_bits = [0x10]"
    std::string card_faults;
    const char* content = "card.rom";
    // Parallel boards only.
    const char* wiring = "plain";
    int private_id = 0;
};

inline std::string hex(uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%X", v);
    return b;
}

inline std::string card_toml(const Board& b)
{
    std::string t = "[[card]]\nslot = \"" + std::string(b.slot) + "\"\nvendor = 0x1002\ndevice = " +
                    hex(b.device) + "\nlink = \"" + b.link + "\"\ncommand = " + hex(b.command) +
                    "\n";
    if (!b.card_faults.empty())
        t += "faults = { " + b.card_faults + " }\n";
    t += "[card.ati]\nrom_type = " + std::to_string(b.rom_type) +
         "\nprivate_id = " + std::to_string(b.private_id) + "\n";
    t += "[card.flash]\npart = \"" + std::string(b.part) + "\"\ncontent = \"" + b.content +
         "\"\nprotected = " + (b.is_protected ? "true" : "false") + "\n";
    if (std::string(b.wiring) != "plain")
        t += "wiring = \"" + std::string(b.wiring) + "\"\n";
    if (!b.part_faults.empty())
        t += "faults = { " + b.part_faults + " }\n";
    return t + "\n";
}

inline std::string machine(const std::vector<Board>& boards)
{
    std::string t = "[machine]\ntime_of_day = \"12:00:00\"\n\n";
    for (const Board& b : boards)
        t += card_toml(b);
    return t;
}

// A valid image for the device; `number` tells versions apart.
inline std::string bios(uint16_t device, uint32_t size = 0x10000, uint8_t number = 2)
{
    image::ImageSpec s;
    s.device = device;
    s.size = size;
    s.board.number = number;
    std::vector<uint8_t> v = image::build_image(s);
    return std::string(v.begin(), v.end());
}

// bytes padded with 0xFF to n.
inline std::string padded(std::string bytes, size_t n)
{
    if (bytes.size() < n)
        bytes.append(n - bytes.size(), '\xFF');
    return bytes;
}

inline std::string erased(size_t n) { return std::string(n, '\xFF'); }

// The program's lines for a serial board up to the device IDs.
inline std::string serial_intro(uint16_t device)
{
    char b[96];
    std::snprintf(b, sizeof b, "Serial ROM\nBIOS DeviceID = 0x%04X \nASIC DeviceID = 0x%04X\n",
                  device, device);
    return std::string(HEAD) + b;
}

inline SimResult run(const std::vector<Board>& boards, const std::vector<std::string>& contents,
                     std::vector<std::string> args, const std::string& file = "")
{
    SimRun r;
    r.machine_toml = machine(boards);
    for (size_t i = 0; i < boards.size() && i < contents.size(); ++i)
        r.files[boards[i].content] = contents[i];
    if (!file.empty())
        r.files["new.rom"] = file;
    r.with_kilnmark = true;
    r.args = std::move(args);
    r.timeout_s = 120;
    return run_sim(r);
}

// The adapter listing's head and foot around its rows.
const std::string TABLE_HEAD =
    "adapter bn dn dID       asic       flash  ID    flash type   remap lock romsize\n"
    "======= == == ==== =============== ===== ==== ============== ===== ==== =======\n";
const std::string FOOT = "\nNote: * - Active/boot-up device.\n";

} // namespace sfcase
