// Shared pieces of the NVIDIA road's tests: machines, images, and what a
// run left in the --state dump (tones, chip registers).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "image/nv_builder.h"
#include "tests/support/run_sim.h"

namespace nvtest {

struct Board {
    Board(std::string part_ = "SST29EE512", uint32_t strap_ = 0, std::string flash_faults_ = "")
        : part(std::move(part_)), strap(strap_), flash_faults(std::move(flash_faults_))
    {
    }
    std::string part;
    uint32_t strap;                // 0x20000000: serial EEPROM
    uint16_t device = 0x0322;      // NV34 (GeForce FX 5200)
    std::string slot = "01:00";
    uint32_t host_clock = 0;
    std::string flash_faults;      // TOML inline table body, e.g. "weak_bits = [5]"
    std::string card_faults;       // e.g. "prom_stuck = true"
    std::string content = "card.rom";
};

std::string machine_toml(const std::vector<Board>& boards);
inline std::string machine_toml(const Board& b) { return machine_toml(std::vector<Board>{b}); }

// A BIOS image for board 0x0322, card number 3, `size` bytes.
image::NvImageSpec image_spec(uint32_t size = 0x4000, uint8_t card = 3, uint8_t number = 3);
std::string bytes(const std::vector<uint8_t>& v);
// The image filled up with 0xFF to the part's size.
std::string content(const std::vector<uint8_t>& image, size_t part_size = 0x10000);

// The output up to and including the mapping line, as every run that maps
// the chip begins.
std::string mapped_prefix(const char* base = "0xc0000000");
std::string chip_line();  // "Chip name=NV34 (GeForce FX 5200), ..."

struct ToneRec {
    uint32_t hz;
    double start_ms;
    double length_ms;
};
std::vector<ToneRec> tones(const SimResult& r);
// A [card.chip] number of card `index` in the --state dump (-1 if absent).
long long chip_int(const SimResult& r, size_t index, const char* key);
// [card.flash] changed of card `index`.
bool flash_changed(const SimResult& r, size_t index = 0);

// Tone lengths in ms, rounded, for compact comparisons.
std::vector<int> tone_lengths(const SimResult& r);

// The reflected CRC-32 computed bit by bit (independent of the table).
uint32_t crc32_bitwise(const std::string& data);

SimResult run(const std::vector<Board>& boards, const std::vector<std::string>& args,
              const std::vector<std::pair<std::string, std::string>>& files, const std::string& stdin_text = "");

int count(const std::string& hay, const std::string& needle);

} // namespace nvtest
