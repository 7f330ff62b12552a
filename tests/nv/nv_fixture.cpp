/*
 * Turns Board values into the simulator's TOML machine description, runs it, and reads results
 * back out of the state dump. run() passes boards through machine_toml() into a SimRun and returns
 * what run_sim() gives. The readers each parse that result's state_toml afresh, so they share no
 * state and can be called in any order. The rest builds images and the output text that tests
 * compare against.
 */
#include "tests/nv/nv_fixture.h"

#include <cmath>
#include <cstdio>
#include <sstream>
#include <toml++/toml.h>

namespace nvtest {

// Each [[card]] opens a new array element, and the [card.nvidia] and [card.flash] tables after it
// attach to that latest element, so a board's blocks must stay together. Strings go in unescaped,
// so a quote or backslash in a Board field would change the TOML.
std::string machine_toml(const std::vector<Board>& boards)
{
    std::ostringstream t;
    t << "[machine]\ntime_of_day = \"12:00:00\"\n";
    for (const Board& b : boards) {
        char ids[128];
        std::snprintf(ids, sizeof ids, "vendor = 0x10DE\ndevice = 0x%04X\n", b.device);
        t << "\n[[card]]\nslot = \"" << b.slot << "\"\n" << ids << "link = \"agp\"\n";
        // Must come before [card.nvidia]; after that header the key would belong to the sub-table
        // instead of the card.
        if (!b.card_faults.empty())
            t << "faults = { " << b.card_faults << " }\n";
        char nv[128];
        std::snprintf(nv, sizeof nv, "strap = 0x%08X\nhost_clock = 0x%08X\n", b.strap, b.host_clock);
        t << "[card.nvidia]\n" << nv;
        t << "[card.flash]\npart = \"" << b.part << "\"\ncontent = \"" << b.content << "\"\n";
        if (!b.flash_faults.empty())
            t << "faults = { " << b.flash_faults << " }\n";
    }
    return t.str();
}

// The device is fixed at 0x0322, matching Board's default; a test that changes Board::device has
// to set the spec's device itself if the two are to agree.
image::NvImageSpec image_spec(uint32_t size, uint8_t card, uint8_t number)
{
    image::NvImageSpec s;
    s.size = size;
    s.device = 0x0322;
    s.board.card_number = card;
    s.board.number = number;
    s.board.model1 = "FX5200-1";
    s.board.model2 = "28MB";
    s.signon = "GeForce FX 5200 VGA BIOS";
    return s;
}

std::string bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

std::string content(const std::vector<uint8_t>& image, size_t part_size)
{
    std::string c = bytes(image);
    // A 0x4000-byte image gains 0xC000 filler bytes for a 0x10000 part, while an image longer than
    // the part is cut to fit.
    c.resize(part_size, '\xFF');
    return c;
}

std::string mapped_prefix(const char* base)
{
    return std::string("\nHalvorn Flash Utility V1.4\n\nThis is NVIDIA VGA card\n"
                       "The attached monitor may flicker\nas the PROM pins are enabled and disabled!\n\n"
                       "NV PCI base address: ") +
           base + ".\n";
}

std::string chip_line() { return "Chip name=NV34 (GeForce FX 5200), VendorID=0x10DE, DeviceID=0x322\n"; }

std::vector<ToneRec> tones(const SimResult& r)
{
    std::vector<ToneRec> out;
    auto tbl = toml::parse(r.state_toml);
    // A dump without a tone array gives an empty list, not an error.
    if (auto* arr = tbl["tone"].as_array()) {
        for (auto& e : *arr) {
            auto& t = *e.as_table();
            out.push_back({static_cast<uint32_t>(t["hz"].value_or(int64_t{0})),
                           static_cast<double>(t["start_ns"].value_or(int64_t{0})) / 1e6,
                           static_cast<double>(t["length_ns"].value_or(int64_t{0})) / 1e6});
        }
    }
    return out;
}

std::vector<int> tone_lengths(const SimResult& r)
{
    std::vector<int> out;
    // Rounds to the nearest millisecond, so 9.6 ms compares as 10.
    for (const ToneRec& t : tones(r))
        out.push_back(static_cast<int>(std::lround(t.length_ms)));
    return out;
}

namespace {
// The pointer refers into tbl, so the caller must keep the parsed table alive while using it. Null
// means there is no card array, the index is past its end, or the entry isn't a table.
const toml::table* card_table(const toml::table& tbl, size_t index)
{
    auto* arr = tbl["card"].as_array();
    if (!arr || index >= arr->size())
        return nullptr;
    return (*arr)[index].as_table();
}
} // namespace

long long chip_int(const SimResult& r, size_t index, const char* key)
{
    auto tbl = toml::parse(r.state_toml);
    const toml::table* card = card_table(tbl, index);
    if (!card)
        return -1;
    // A missing chip table or key falls through to -1 as well, just like a missing card.
    return (*card)["chip"][key].value_or(int64_t{-1});
}

// A missing card or key also reads as false, the same as an unchanged chip.
bool flash_changed(const SimResult& r, size_t index)
{
    auto tbl = toml::parse(r.state_toml);
    const toml::table* card = card_table(tbl, index);
    return card && (*card)["flash"]["changed"].value_or(false);
}

// Each byte is folded into the low end, then shifted out bit by bit. Empty input gives 0, and
// "123456789" gives 0xCBF43926.
uint32_t crc32_bitwise(const std::string& data)
{
    uint32_t crc = 0xFFFFFFFF;
    for (unsigned char c : data) {
        crc ^= c;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
    }
    return ~crc;
}

SimResult run(const std::vector<Board>& boards, const std::vector<std::string>& args,
              const std::vector<std::pair<std::string, std::string>>& files, const std::string& stdin_text)
{
    SimRun r;
    r.machine_toml = machine_toml(boards);
    for (auto& [name, data] : files)
        r.files[name] = data;
    r.args = args;
    r.stdin_text = stdin_text;
    r.timeout_s = 120;
    return run_sim(r);
}

// Counts matches that don't overlap: "aa" occurs once in "aaa". The needle must not be empty, or
// the search would never advance.
int count(const std::string& hay, const std::string& needle)
{
    int n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + needle.size()))
        ++n;
    return n;
}

} // namespace nvtest
