// Power loss during -p on each road: the simulator cuts the power after N
// flash writes (or at a virtual time), the content file keeps what the part
// held, and a second -p on the next boot brings the card back to the image,
// verified.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "image/builder.h"
#include "tests/support/run_sim.h"

namespace {

std::string source_file(const std::string& rel) { return read_file_bytes(source_dir() + "/" + rel); }

std::string ati_image(const char* part_number, uint16_t device)
{
    image::ImageSpec s;
    s.device = device;
    s.part_text = part_number;
    std::vector<uint8_t> v = image::build_image(s);
    return std::string(v.begin(), v.end());
}

struct Road {
    const char* name;
    std::string machine;   // content file "card.rom"
    std::string old_rom;   // the card's content at the start
    std::string new_rom;   // the file programmed
    bool ati;
    const char* success;   // the line a verified program ends with
    const char* already;   // or, when the card holds the image already, this
    int already_status;    // with this status (a serial board says 2)
};

void PrintTo(const Road& r, std::ostream* os) { *os << r.name; }

std::string ati_card(uint16_t device, int rom_type, const char* part, const char* extra, bool is_protected = false)
{
    char b[512];
    std::snprintf(b, sizeof b,
                  "[[card]]\nslot = \"01:00\"\nvendor = 0x1002\ndevice = 0x%04X\nlink = \"agp\"\n"
                  "[card.ati]\nrom_type = %d\n%s"
                  "[card.flash]\npart = \"%s\"\ncontent = \"card.rom\"\nprotected = %s\n",
                  device, rom_type, extra, part, is_protected ? "true" : "false");
    return b;
}

std::string nv_card(uint32_t strap, const char* part)
{
    char b[384];
    std::snprintf(b, sizeof b,
                  "[[card]]\nslot = \"01:00\"\nvendor = 0x10DE\ndevice = 0x0322\nlink = \"agp\"\n"
                  "[card.nvidia]\nstrap = 0x%08X\n[card.flash]\npart = \"%s\"\ncontent = \"card.rom\"\n",
                  unsigned(strap), part);
    return b;
}

std::vector<Road> roads()
{
    const std::string nv_old = source_file("examples/machines/nv-byte-card.rom");
    const std::string nv_new = source_file("examples/machines/nv-update-bmp.rom");
    return {
        {"AtiParallel",
         ati_card(0x4E44, 8, "SST39VF512",
                  "write_enable = [{ reg = 0x60, mask = 0x1, value = 0x1 }, { reg = 0x30, mask = 0x80, value = 0x80 }]\n"),
         ati_image("113-70342-118", 0x4E44), ati_image("113-70342-120", 0x4E44), true,
         "65536 of 65536 bytes verified.\n", "Rom already programmed.\n", 0},
        // A page-write EEPROM: a page whose bytes are loaded but not yet
        // committed when the power goes is lost.
        {"AtiPageWrite",
         ati_card(0x4150, 8, "SST29EE512", "write_enable = [{ reg = 0x60, mask = 0x1, value = 0x1 }]\n", true),
         ati_image("113-70342-118", 0x4150), ati_image("113-70342-120", 0x4150), true,
         "65536 of 65536 bytes verified.\n", "Rom already programmed.\n", 0},
        {"AtiSerial", ati_card(0x4150, 6, "M25P05", ""), ati_image("113-70342-118", 0x4150),
         ati_image("113-70342-120", 0x4150), true, "65536 of 65536 bytes verified.\n", "Rom already programmed.\n", 2},
        {"NvParallel", nv_card(0, "SST39VF512"), nv_old, nv_new, false,
         "Compared EEPROM with new.rom successfully, no miscompares.\n", nullptr, 0},
        {"NvSerial", nv_card(0x20000000, "SST25VF512"), nv_old, nv_new, false,
         "Compared EEPROM with new.rom successfully, no miscompares.\n", nullptr, 0},
    };
}

// One -p run on `content`; cut < 0: no cut, but the parts count their writes.
struct Outcome {
    SimResult r;
    std::string content;   // the content file afterwards
    uint64_t writes = 0;   // writes the parts took (from the state dump)
};

uint64_t state_number(const std::string& state, const std::string& key)
{
    size_t at = state.find("\n" + key + " = ");
    if (at == std::string::npos)
        return UINT64_MAX;
    return std::strtoull(state.c_str() + at + key.size() + 4, nullptr, 0);
}

// The state dump's hash of a part's content (FNV-1a 64, as the dump writes it).
std::string content_hash(const std::string& bytes)
{
    uint64_t h = 0xCBF29CE484222325ull;
    for (unsigned char b : bytes) {
        h ^= b;
        h *= 0x100000001B3ull;
    }
    char buf[20];
    std::snprintf(buf, sizeof buf, "\"%016llx\"", static_cast<unsigned long long>(h));
    return buf;
}

std::string state_text(const std::string& state, const std::string& key)
{
    size_t at = state.find("\n" + key + " = ");
    if (at == std::string::npos)
        return "";
    at += key.size() + 4;
    return state.substr(at, state.find('\n', at) - at);
}

Outcome program(const Road& road, const std::string& content, std::vector<std::string> sim_args,
                std::vector<std::string> args = {"-p", "new.rom"})
{
    SimRun run;
    run.machine_toml = road.machine;
    run.files["card.rom"] = content;
    run.files["new.rom"] = road.new_rom;
    run.with_kilnmark = road.ati;
    run.sim_args = std::move(sim_args);
    run.args = std::move(args);
    run.timeout_s = 120;
    Outcome o;
    o.r = run_sim(run);
    auto it = o.r.files_after.find("card.rom");
    o.content = it == o.r.files_after.end() ? "" : it->second;
    o.writes = state_number(o.r.state_toml, "power_writes");
    return o;
}

Outcome cut_after(const Road& road, uint64_t n)
{
    return program(road, road.old_rom, {"--power-cut-writes", std::to_string(n)});
}

// The smallest cut in [lo, hi] after which pred(content) holds, to within
// `step` (the result always satisfies pred); pred must stay true for every
// later cut (it does for "changed" and "complete": a part only moves on
// from the old content towards the new). With `gallop` the search first
// steps up from lo in growing jumps: early cuts are cheap runs.
template <class Pred>
uint64_t first_cut(const Road& road, uint64_t lo, uint64_t hi, uint64_t step, bool gallop, Pred pred)
{
    for (uint64_t base = lo, jump = 0; gallop; jump = jump ? jump * 2 : 1) {
        const uint64_t probe = base + jump;
        if (probe >= hi)
            break;
        if (pred(cut_after(road, probe).content)) {
            hi = probe;
            break;
        }
        lo = probe + 1;
    }
    while (lo < hi && hi - lo >= step) {
        uint64_t mid = lo + (hi - lo) / 2;
        if (pred(cut_after(road, mid).content))
            hi = mid;
        else
            lo = mid + 1;
    }
    return hi;
}

// A run after a cut: -p again (with -f when the ROM lost the board's part
// number, as the program asks), and the card ends with the image, verified.
void recover(const Road& road, const std::string& after_cut, const std::string& what)
{
    SCOPED_TRACE(what);
    std::vector<std::string> args = {"-p", "new.rom"};
    if (road.ati && road.new_rom.size() >= 0x100 &&
        after_cut.find("113-70342-1") == std::string::npos)
        args.insert(args.begin(), "-f");
    Outcome again = program(road, after_cut, {}, args);
    const bool held = road.already && after_cut == road.new_rom;
    EXPECT_EQ(again.r.status, held ? road.already_status : 0) << again.r.out << again.r.err;
    EXPECT_NE(again.r.out.find(held ? road.already : road.success), std::string::npos) << again.r.out;
    EXPECT_TRUE(again.content == road.new_rom) << "the card does not hold the image";
}

class PowerCut : public ::testing::TestWithParam<Road> {};

TEST_P(PowerCut, EveryPhaseRecoversWithASecondProgram)
{
    const Road& road = GetParam();
    ASSERT_NE(road.old_rom, road.new_rom);

    // The whole run once, uncut: it succeeds and gives the write count.
    Outcome full = program(road, road.old_rom, {"--power-cut-writes", "1000000000000"});
    ASSERT_EQ(full.r.status, 0) << full.r.out << full.r.err;
    ASSERT_NE(full.r.out.find(road.success), std::string::npos) << full.r.out;
    ASSERT_EQ(full.content, road.new_rom);
    ASSERT_NE(full.writes, UINT64_MAX) << "no power_writes in the state dump";
    const uint64_t total = full.writes;

    // First change of the content (erase or first program) and first cut
    // after which the part holds the whole image (before the verify reads).
    // (The second only to within 1/32 of the run: its probes are long runs.)
    const uint64_t start = first_cut(road, 1, total, 1, true, [&](const std::string& c) { return c != road.old_rom; });
    const uint64_t done =
        first_cut(road, start, total, total / 32 + 1, false, [&](const std::string& c) { return c == road.new_rom; });
    ASSERT_LT(start, done);
    std::printf("%s: %llu flash writes in a whole -p; first change after %llu, image complete by %llu\n", road.name,
                static_cast<unsigned long long>(total), static_cast<unsigned long long>(start),
                static_cast<unsigned long long>(done));

    const struct {
        const char* what;
        uint64_t n;
    } cuts[] = {
        {"just before the first change", start - 1},
        {"at the first change (the erase on erasing roads)", start},
        {"mid-programming", start + (done - start) / 2},
        {"programmed, before the verify", done},  // hi of the search: content complete
    };
    for (const auto& c : cuts) {
        SCOPED_TRACE(c.what);
        Outcome cut = cut_after(road, c.n);
        // The run stopped at the cut: status 137, the simulator says so, and
        // no line of success was printed.
        EXPECT_EQ(cut.r.status, 137) << cut.r.err;
        EXPECT_NE(cut.r.err.find("quorvel-sim: power cut after " + std::to_string(c.n) + " flash writes"),
                  std::string::npos)
            << cut.r.err;
        EXPECT_EQ(cut.r.out.find(road.success), std::string::npos) << cut.r.out;
        EXPECT_EQ(cut.writes, c.n);
        ASSERT_EQ(cut.content.size(), road.new_rom.size()) << "content file torn or missing";
        // The file holds what the part held at the cut, byte for byte.
        EXPECT_EQ(content_hash(cut.content), state_text(cut.r.state_toml, "content_hash"));
        if (c.n < start) {
            EXPECT_TRUE(cut.content == road.old_rom) << "changed before the first change";
        } else if (c.n == start + (done - start) / 2) {
            EXPECT_TRUE(cut.content != road.old_rom && cut.content != road.new_rom);
        } else if (c.n == done) {
            EXPECT_TRUE(cut.content == road.new_rom);
        }
        recover(road, cut.content, c.what);
    }
}

TEST_P(PowerCut, CutByTimeStopsAtThatMomentAndRecovers)
{
    const Road& road = GetParam();
    Outcome full = program(road, road.old_rom, {"--power-cut-writes", "1000000000000"});
    ASSERT_EQ(full.r.status, 0) << full.r.out << full.r.err;
    const uint64_t end = state_number(full.r.state_toml, "time_ns");
    ASSERT_NE(end, UINT64_MAX);

    // Half way through the run by the virtual clock: the clock stops at the
    // cut (an access or a delay that would end later never ends), and the
    // line and the dump give that moment and the writes the parts took.
    const uint64_t half_us = end / 2000;
    Outcome cut = program(road, road.old_rom, {"--power-cut-at", std::to_string(half_us) + "us"});
    EXPECT_EQ(cut.r.status, 137) << cut.r.err;
    EXPECT_EQ(cut.r.out.find(road.success), std::string::npos);
    EXPECT_EQ(state_number(cut.r.state_toml, "time_ns"), half_us * 1000);
    ASSERT_NE(cut.writes, UINT64_MAX) << "no power_writes in the state dump";
    EXPECT_EQ(cut.r.err, "quorvel-sim: power cut after " + std::to_string(cut.writes) + " flash writes at " +
                             std::to_string(half_us * 1000) + " ns\n");
    ASSERT_EQ(cut.content.size(), road.new_rom.size());
    EXPECT_EQ(content_hash(cut.content), state_text(cut.r.state_toml, "content_hash"));
    // A part that changed has taken writes.
    if (cut.content != road.old_rom) {
        EXPECT_GT(cut.writes, 0u);
    }
    recover(road, cut.content, "cut by time");
}

// A cut at 0 comes before the first access: nothing ran, no write was taken.
TEST(PowerCutOption, AtZeroNothingRuns)
{
    SimRun run;
    run.sim_args = {"--power-cut-at", "0s"};
    run.with_kilnmark = true;
    run.args = {"-p", "quorvel-card.rom"};
    const SimResult r = run_sim(run);
    EXPECT_EQ(r.status, 137);
    EXPECT_EQ(r.err, "quorvel-sim: power cut after 0 flash writes at 0 ns\n");
    EXPECT_EQ(r.out, "\nHalvorn Flash Utility V1.4\n");
    EXPECT_EQ(state_number(r.state_toml, "time_ns"), 0u);
    EXPECT_EQ(state_number(r.state_toml, "power_writes"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Roads, PowerCut, ::testing::ValuesIn(roads()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PowerCutOption, BadValuesAreRefusedBeforeTheBoot)
{
    const struct {
        std::vector<std::string> sim_args;
        const char* says;
    } cases[] = {
        {{"--power-cut-writes", "0"}, "--power-cut-writes: not a count of 1 or more: 0"},
        {{"--power-cut-writes", "-3"}, "--power-cut-writes: not a count of 1 or more: -3"},
        {{"--power-cut-writes", "12x"}, "--power-cut-writes: not a count of 1 or more: 12x"},
        {{"--power-cut-at", "40"}, "--power-cut-at: not a time such as 250us, 40ms or 2s: 40"},
        {{"--power-cut-at", "ms"}, "--power-cut-at: not a time such as 250us, 40ms or 2s: ms"},
        {{"--power-cut-at=99999999999999999999s"}, "--power-cut-at: not a time"},
        {{"--power-cut-at="}, "--power-cut-at needs a value"},
    };
    for (const auto& c : cases) {
        SimRun run;
        run.sim_args = c.sim_args;
        run.args = {"-v"};
        SimResult r = run_sim(run);
        EXPECT_EQ(r.status, 125) << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_TRUE(r.files_after.empty()) << c.says;
    }
}

TEST(PowerCutOption, HelpNamesTheOptions)
{
    SimRun run;
    run.sim_args = {"--help"};
    SimResult r = run_sim(run);
    EXPECT_EQ(r.status, 0);
    for (const char* opt : {"--power-cut-writes N", "--power-cut-at TIME", "--machine FILE", "--state FILE"})
        EXPECT_NE(r.out.find(opt), std::string::npos) << opt;
}

} // namespace
