// The HDCP area (the top 1 KB of an HDCP board's part): every write road
// leaves it as it was, -s never saves it, and after a power cut at any
// point of a write the restore of the backup, then the program command
// again, end with it as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "facts/ati_rom_type.h"
#include "platform/sim/ati/ati_card.h"
#include "tests/backup/backup_helpers.h"
#include "tests/support/run_sim.h"

namespace {

namespace fs = std::filesystem;

struct HdcpBoard {
    const char* name;
    const char* part;
    int rom_type;
    const char* wiring;
    bool is_protected;
    uint32_t part_size;
    uint32_t area;          // the window offset of the HDCP area the board keeps
    const char* written;    // the program command's last line
};

std::string hdcp_machine(const HdcpBoard& b)
{
    const bool serial = rom_code_parallel_kind(static_cast<uint32_t>(b.rom_type)) == false;
    std::string t = "[[card]]\nslot = \"01:00\"\nvendor = 0x1002\ndevice = 0x5157\n[card.ati]\nrom_type = " +
                    std::to_string(b.rom_type) + "\n";
    if (!serial)
        t += "write_enable = [{ reg = 0x60, mask = 0x1, value = 0x1 }]\n";
    t += "[card.flash]\npart = \"" + std::string(b.part) + "\"\ncontent = \"card.rom\"\nprotected = " +
         (b.is_protected ? "true" : "false") + "\n";
    if (std::string(b.wiring) != "plain")
        t += "wiring = \"" + std::string(b.wiring) + "\"\n";
    return t;
}

// Pseudo-random bytes, the same for the same seed.
std::string noise(size_t n, uint32_t seed)
{
    std::string s(n, 0);
    for (char& c : s) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    return s;
}

// The part's bytes that show at window offsets [from, from + n).
std::string through_window(const HdcpBoard& b, const std::string& part, uint32_t from, uint32_t n)
{
    const sim::Wiring w = std::string(b.wiring) == "permuted" ? sim::Wiring::permuted : sim::Wiring::plain;
    std::string out;
    for (uint32_t p = from; p < from + n; ++p)
        out += part[sim::wire_address(w, p) % part.size()];
    return out;
}

// A folder with the board, its part full of data of its own, kilnmark.cfg
// and a 32 KB image the board takes.
struct HdcpBench : ScratchDir {
    explicit HdcpBench(const HdcpBoard& b)
    {
        write_file_bytes(path + "/m.toml", hdcp_machine(b));
        write_file_bytes(path + "/kilnmark.cfg", example_file("kilnmark.cfg"));
        write_file_bytes(path + "/card.rom", noise(b.part_size, 77));
        sh("'" + bin_dir() + "/mkbios' --device 0x5157 --number 2 --size 32k -o new.rom");
    }
    int sim(const std::string& args)
    {
        const int st = sh("'" + sim_bin() + "' --machine m.toml " + args + " </dev/null >o.txt 2>e.txt");
        out = file("o.txt");
        err = file("e.txt");
        return st;
    }
    std::vector<std::string> in(const std::string& dir) const { return files_in(path + "/" + dir); }
    std::string out, err;
};

const HdcpBoard HDCP_BOARDS[] = {
    {"ByteProgramPart", "SST39VF512", 8, "plain", false, 0x10000, 0xFC00,
     "64512 of 64512 bytes verified.\n"},
    // Behind permuted lines the area's bytes share their pages with the image.
    {"PagePartBehindPermutedLines", "SST29EE512", 4, "permuted", true, 0x10000, 0xFC00,
     "64512 of 64512 bytes verified.\n"},
    {"SerialPart", "M25P05", 6, "plain", false, 0x10000, 0xFC00,
     "64512 of 64512 bytes verified (top 1k HDCP ROM area skipped)\n"},
    // A 128 KB serial part is taken whole: the board keeps the part's own top 1 KB.
    {"SerialPartOf128K", "AT25F1024", 5, "plain", false, 0x20000, 0x1FC00,
     "130048 of 130048 bytes verified (top 1k HDCP ROM area skipped)\n"},
};

class HdcpArea : public testing::TestWithParam<HdcpBoard> {};

TEST_P(HdcpArea, EveryWriteRoadKeepsIt)
{
    const HdcpBoard& b = GetParam();
    HdcpBench bench(b);
    const std::string before = bench.file("card.rom");
    ASSERT_EQ(bench.sim("-- -f -p new.rom"), 0) << bench.out;
    EXPECT_NE(bench.out.find(b.written), std::string::npos) << bench.out;
    EXPECT_EQ(bench.out.find("65536 of 64512"), std::string::npos) << bench.out;
    const std::string after = bench.file("card.rom");
    EXPECT_EQ(through_window(b, after, b.area, 1024), through_window(b, before, b.area, 1024));
}

TEST_P(HdcpArea, SaveNeverHoldsIt)
{
    const HdcpBoard& b = GetParam();
    HdcpBench bench(b);
    ASSERT_EQ(bench.sim("-- -s saved.rom 128"), 0) << bench.out;
    const std::string saved = bench.file("saved.rom");
    EXPECT_EQ(saved.size(), b.area) << bench.out;
    EXPECT_NE(bench.out.find("Size = " + std::to_string(b.area) + " Bytes"), std::string::npos) << bench.out;
}

// A power cut anywhere in the write: the backup kept before it, restored,
// puts the whole part back (the area with it), and the program command then
// finishes the update with the area as it was.
TEST_P(HdcpArea, PowerCutAnywhereThenRestoreAndProgramAgain)
{
    const HdcpBoard& b = GetParam();
    // Cut points spread over the run's virtual time, the backup's reads
    // included (a dry run with a backup takes the same time).
    uint64_t total = 0;
    {
        HdcpBench dry(b);
        ASSERT_EQ(dry.sim("--backup-dir bk --state s.toml -- -f -p new.rom"), 0);
        const std::string state = dry.file("s.toml");
        const size_t at = state.find("time_ns = ");
        ASSERT_NE(at, std::string::npos);
        total = std::stoull(state.substr(at + 10));
    }
    int restored = 0;
    for (uint64_t per_mille : {1, 20, 125, 250, 400, 500, 650, 750, 875, 990, 999}) {
        const uint64_t cut = total / 1000 * per_mille;
        SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(total) + " ns");
        HdcpBench bench(b);
        const std::string original = bench.file("card.rom");
        EXPECT_EQ(bench.sim("--backup-dir bk --power-cut-at " + std::to_string(cut) + "ns -- -f -p new.rom"), 137);
        std::vector<std::string> kept;
        for (const std::string& f : bench.in("bk"))
            if (f[0] != '.')
                kept.push_back(f);
        if (kept.empty()) {
            // Cut before the first write (in the backup's reads or the
            // program's checks): the card holds what it held, and a hidden
            // copy the dead run left goes at the next run.
            EXPECT_EQ(bench.file("card.rom"), original);
            ASSERT_EQ(bench.sim("--backup-dir bk -- -f -p new.rom"), 0) << bench.out;
            ASSERT_EQ(bench.in("bk").size(), 1u);
            EXPECT_NE(bench.in("bk")[0][0], '.') << "one backup kept, no hidden copy left";
        } else {
            ASSERT_EQ(kept.size(), 1u);
            ++restored;
            ASSERT_EQ(bench.sim("--backup-dir bk --restore bk/" + kept[0]), 0) << bench.err;
            EXPECT_EQ(bench.file("card.rom"), original) << "the restore put the whole part back";
            for (const std::string& f : bench.in("bk"))
                EXPECT_NE(f[0], '.') << "a hidden copy was left: " << f;
            ASSERT_EQ(bench.sim("-- -f -p new.rom"), 0) << bench.out;
        }
        EXPECT_EQ(through_window(b, bench.file("card.rom"), b.area, 1024), through_window(b, original, b.area, 1024));
    }
    EXPECT_GE(restored, 3) << "the cuts must fall in the write";
}

INSTANTIATE_TEST_SUITE_P(Boards, HdcpArea, testing::ValuesIn(HDCP_BOARDS),
                         [](const testing::TestParamInfo<HdcpBoard>& i) { return std::string(i.param.name); });

// ROM type codes that name no part (0, 13) on a board with parallel flash:
// -s limits to the area as on any parallel board. A 64 KB Atmel part on a
// board whose code names the 128 KB one is sized by its answer.
TEST(HdcpSave, SizesThePartAsTheWriteDoes)
{
    struct Row {
        const char* name;
        HdcpBoard board;
        uint32_t saved;
    };
    const Row rows[] = {
        {"code0_parallel", {"", "SST39VF512", 0, "plain", false, 0x10000, 0, ""}, 64512},
        {"code13_parallel", {"", "SST39VF512", 13, "plain", false, 0x10000, 0, ""}, 64512},
        {"code5_at25f512", {"", "AT25F512", 5, "plain", false, 0x10000, 0, ""}, 64512},
    };
    for (const Row& r : rows) {
        HdcpBench bench(r.board);
        EXPECT_EQ(bench.sim("-- -s saved.rom 128"), 0) << r.name << bench.out;
        EXPECT_EQ(bench.file("saved.rom").size(), r.saved) << r.name << bench.out;
    }
}

} // namespace
