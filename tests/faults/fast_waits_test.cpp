// --fast on every road: with the parts at their typical and at their
// maximum busy times, a flash under --fast prints what the run without it
// prints, ends with its status, leaves the same flash content, and takes
// less virtual time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/example_bench.h"
#include "tests/support/tree.h"

namespace {

struct FastRoad {
    const char* name;     // the road: class of part and interface
    const char* machine;  // an example machine of it
    const char* args;     // the program's arguments (new.rom: made for the machine's chip)
    bool starts_blank = false;  // the part starts erased (a driver that writes without an erase)
};

const FastRoad FAST_ROADS[] = {
    {"AtiParallelByte", "ati-agp.toml", "-f -p new.rom"},
    {"AtiParallelPage", "ati-aperture.toml", "-f -p new.rom"},
    {"AtiSerialSt", "ati-sf-st.toml", "-f -p new.rom"},
    {"AtiSerialAtmel", "ati-sf-atmel.toml", "-f -p new.rom"},
    {"AtiSerialPmc", "ati-sf-pm25lv512.toml", "-f -p new.rom"},
    {"AtiSerialSst", "ati-sf-sst.toml", "-f -p new.rom"},
    {"AtiSerialIssi", "ati-sf-issi.toml", "-f -p new.rom", true},
    {"NvParallelByte", "nv-byte.toml", "-p nv-update-bmp.rom"},
    {"NvParallelPage", "nv-page.toml", "-p nv-update-bmp.rom"},
    {"NvSerialAai", "nv-25vf512.toml", "-p nv-update-bmp.rom"},
    {"NvSerialByte", "nv-45lf010.toml", "-p nv-update-bmp.rom"},
    {"NvSerialPage", "nv-spi-page.toml", "-p nv-update-bmp.rom"},
    {"NvSerialHostClock", "nv-hostclk.toml", "-p nv-update-6800.rom"},
    // The listing's lock check on a protected serial part: its trial
    // write, and the compare --fast leaves to the whole-part one.
    {"AtiListingLockCheck", "ati-sf-mixed.toml", "-i"},
};

struct FastRun {
    int status = -1;
    std::string out;
    std::vector<std::string> content;
    uint64_t time_ns = 0;
};

uint64_t state_time(const std::string& state)
{
    const size_t at = state.find("\ntime_ns = ");
    return at == std::string::npos ? 0 : std::strtoull(state.c_str() + at + 11, nullptr, 10);
}

// One run in a fresh copy of the examples, the machine at `timing`.
FastRun run_road(const FastRoad& road, const char* timing, bool fast)
{
    ExampleBench b(road.machine);
    const std::string m = road.machine;
    // [machine] is every example's first table: its timing key goes there.
    b.sh("sed -i 's/^\\[machine\\]$/[machine]\\ntiming = \"" + std::string(timing) + "\"/' " + m);
    b.sh("'" + bin_dir() + "/mkbios' --device $(sed -n 's/^device *= *\\(0x[0-9A-Fa-f]*\\).*/\\1/p' " + m +
         " | head -n 1) --letter F --number 2 --suffix b --part 113-70342-119 -o new.rom >/dev/null 2>&1");
    if (road.starts_blank)
        for (const std::string& c : b.contents(m))
            b.sh("rm -f '" + c + "'");
    FastRun r;
    r.status = b.sim("--machine " + m + " --state state.toml" + (fast ? " --fast" : "") + " -- " + road.args);
    r.out = b.out;
    r.content = b.content_bytes(m);
    r.time_ns = state_time(b.file("state.toml"));
    return r;
}

class FastWaits : public ::testing::TestWithParam<FastRoad> {};

TEST_P(FastWaits, WritesChecksAndReportsAsWithout)
{
    const FastRoad& road = GetParam();
    for (const char* timing : {"typical", "worst"}) {
        SCOPED_TRACE(timing);
        const FastRun plain = run_road(road, timing, false);
        const FastRun fast = run_road(road, timing, true);
        // Every row flashes and verifies its image (or lists) at both timings.
        EXPECT_EQ(plain.status, 0) << plain.out;
        EXPECT_EQ(fast.status, plain.status);
        EXPECT_EQ(fast.out, plain.out);
        EXPECT_EQ(fast.content, plain.content);
        ASSERT_GT(plain.time_ns, 0u);
        EXPECT_LT(fast.time_ns, plain.time_ns);  // every road has a wait the part can end
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, FastWaits, ::testing::ValuesIn(FAST_ROADS),
                         [](const ::testing::TestParamInfo<FastRoad>& i) { return std::string(i.param.name); });

} // namespace
