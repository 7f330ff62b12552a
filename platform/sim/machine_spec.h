// A machine as the machine file describes it, after loading and checking.
// Field names follow the machine-file keys; defaults are the documented ones.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sim {

struct RegCondition {  // one write_enable entry: (reg & mask) == value
    uint32_t reg = 0, mask = 0, value = 0;
};

struct AtiSpec {
    uint32_t rom_type = 0;     // bits 20-23 of register 0xE4 (required)
    uint32_t private_id = 0;   // bits 16-19 at I/O base + 0xE0
    std::string rom_decode = "own";  // "own" | "aperture"
    std::map<uint32_t, uint32_t> registers;  // power-on values
    std::vector<RegCondition> write_enable;   // all must hold for flash writes
};

struct NvidiaSpec {
    uint32_t strap = 0;       // register 0x101000
    uint32_t host_clock = 0;  // register 0xC040
    uint32_t reg_200 = 0;     // register 0x200 at boot
};

// Faults of a flash part (card.flash.faults).
struct PartFaults {
    bool stuck_busy = false;
    std::optional<uint32_t> busy_ms;
    bool no_answer = false;
    bool ignore_write_enable = false;
    bool accepts_plain_writes = false;
    std::vector<uint32_t> weak_bits;
    uint32_t flaky_pages = 0;
    std::vector<uint32_t> erase_leaves;
    bool id90_late_bit = false;
    bool boot_block_locked = false;
};

// Faults of a card (card.faults).
struct CardFaults {
    bool map_fails = false;
    bool interface_stuck = false;
    bool prom_stuck = false;
    bool no_flash_present = false;
};

struct FlashSpec {
    std::string part;              // catalogue name (required)
    std::string wiring = "plain";  // "plain" | "permuted" | "inverted"
    std::string content;           // path as written in the file ("": erased)
    std::string content_path;      // resolved against the machine file's folder
    bool is_protected = false;     // key `protected`
    std::string timing;            // "typical" | "worst"; "": the machine's (key `timing`)
    bool silicon_ids = false;      // ids = "silicon"
    PartFaults faults;
    // Built-in machine only: a missing content file means the sample BIOS
    // (default_bios()), not an erased part.
    bool sample_when_missing = false;
};

struct CardSpec {
    uint8_t bus = 0, device = 0;  // slot "bb:dd"
    uint16_t vendor = 0, device_id = 0;
    uint8_t revision = 0;
    uint8_t class_code = 0x03, subclass = 0x00;
    std::string link = "agp";  // "agp" | "pcie" | "pci"
    std::optional<std::vector<std::pair<uint8_t, uint8_t>>> caps;  // (offset, id)
    uint16_t command = 0x0007;
    CardFaults faults;
    std::map<uint32_t, uint32_t> bars;  // config offset -> value at boot; empty: the slot plan
    uint32_t rom_bar = 0;  // key `rom_bar`: the ROM BAR's size in bytes; 0: the model's (128 KB)
    // A ROM that answers no flash command (key `rom`, a card without
    // [card.flash]): the file as written and resolved; "": none.
    std::string rom, rom_path;
    // Not from the file: the slot-plan windows (large memory, small memory,
    // I/O) the boot gave the BARs above that the file leaves out; -1: the
    // slot's own window.
    std::array<int, 3> plan_window{-1, -1, -1};
    std::optional<AtiSpec> ati;
    std::optional<NvidiaSpec> nvidia;
    std::optional<FlashSpec> flash;
};

struct MachineSpec {
    std::string source;                  // file name, for messages
    std::string time_of_day = "12:00:00";
    std::string timing;  // [machine] timing: "typical" | "worst"; "": typical
    std::vector<CardSpec> cards;
};

} // namespace sim
