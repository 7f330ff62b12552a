// Runs of the NVIDIA road in one process: each starts from a fresh run
// value, so what one run read or chose never reaches the next.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "front/quorvel.h"
#include "image/nv_builder.h"
#include "platform/sim/machine.h"
#include "platform/sim/machine_loader.h"
#include "platform/sim/sim_platform.h"
#include "tests/nv/nv_fixture.h"

namespace {

// `quorvel args...` in the current folder; its status.
int run_in_process(std::vector<std::string> args)
{
    args.insert(args.begin(), "quorvel");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    const int status = quorvel_main(static_cast<int>(args.size()), argv.data());
    testing::internal::GetCapturedStdout();
    return status;
}

TEST(NvRuns, EachProgramRunWritesItsOwnFile)
{
    ScratchDir dir;
    image::NvImageSpec first = nvtest::image_spec();
    image::NvImageSpec second = nvtest::image_spec();
    second.signon = "GeForce FX 5200 VGA BIOS, newer";
    const std::vector<uint8_t> a = image::build_nv_image(first), b = image::build_nv_image(second);
    ASSERT_NE(a, b);
    ASSERT_TRUE(write_file_bytes(dir.path + "/card.rom", nvtest::content(a)));
    ASSERT_TRUE(write_file_bytes(dir.path + "/a.rom", nvtest::bytes(a)));
    ASSERT_TRUE(write_file_bytes(dir.path + "/b.rom", nvtest::bytes(b)));

    sim::MachineSpec sheet;
    std::string err;
    ASSERT_TRUE(sim::load_machine_text(nvtest::machine_toml(nvtest::Board()), "nv.toml", dir.path, &sheet, &err)) << err;
    sim::Machine m;
    ASSERT_TRUE(m.boot(sheet, &err)) << err;
    sim::SimPlatform platform(m, -1, nullptr);
    const std::filesystem::path old_cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path);
    hw::set_platform(&platform);

    // The first run read a.rom whole; the second must read b.rom, not
    // program what the first left behind.
    for (const char* file : {"a.rom", "b.rom"}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(run_in_process({"-p", file}), 0);
        const std::vector<uint8_t>& want = std::string(file) == "a.rom" ? a : b;
        const std::vector<uint8_t>& has = m.card(0).flash()->content();
        ASSERT_GE(has.size(), want.size());
        EXPECT_TRUE(std::equal(want.begin(), want.end(), has.begin()));
    }

    hw::set_platform(nullptr);
    std::filesystem::current_path(old_cwd);
}

} // namespace
