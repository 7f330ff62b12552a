// Machine files for quorvel-sim, written from what is known of cards: the
// one writer behind the rehearsal (facts an owner gives) and the card
// description (facts read from a live machine). Text only: the callers
// check the result with the simulator's loader where they have it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv {

struct WrittenFlash {
    std::string part;     // catalogue name
    std::string wiring;   // "" : not written (plain)
    std::string content;  // content file, as the machine file names it
    bool is_protected = false;
};

struct WrittenCard {
    std::vector<std::string> comments;  // lines put before the card, without "# "
    uint8_t bus = 1, device = 0;
    uint16_t vendor = 0, device_id = 0;
    uint8_t revision = 0;
    std::optional<uint8_t> class_code, subclass;  // absent: the defaults (0x03, 0x00)
    std::string link;                             // "" : not written
    std::optional<std::vector<std::pair<uint8_t, uint8_t>>> caps;
    std::optional<uint16_t> command;
    std::optional<uint32_t> rom_bar;  // the ROM BAR's size, when smaller than the 128 KB window
    std::map<uint32_t, uint32_t> bars;  // config offset -> value
    std::string rom;  // the fixed ROM's file of a card without a part; "" : none
    bool ati = false;
    uint32_t rom_type = 0, private_id = 0;
    std::string rom_decode;  // "" : not written (own)
    struct Condition {
        uint32_t reg, mask, value;
    };
    std::vector<Condition> write_enable;  // all must hold for flash writes
    bool nvidia = false;
    uint32_t strap = 0;
    std::optional<uint32_t> host_clock, reg_200;  // written when given
    std::optional<WrittenFlash> flash;
    std::vector<std::string> flash_comments;  // lines put where [card.flash] goes
};

// The whole machine file: the head comments, [machine], then each card.
std::string machine_toml(const std::vector<std::string>& head, const std::vector<WrittenCard>& cards,
                         const std::string& time_of_day = "12:00:00");

// A part's content from a ROM read through a window: the first copy when
// the window mirrors a smaller part, else the bytes filled up with erased
// ones (0xFF) to the part's size. False when the ROM holds more than the
// part and does not repeat it.
bool fit_to_part(const std::vector<uint8_t>& saved, uint32_t size, std::vector<uint8_t>* content);

} // namespace qv
