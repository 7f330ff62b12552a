// Fuzz target: ROM content as the program meets it on a card. The first
// byte picks a board (ATI with a parallel or a serial part, NVIDIA with a
// parallel or a serial part) and one read-only command (-v, -c, -s, and -i
// on ATI); the rest is the flash content, filled up with 0xFF. A fresh
// simulated PC boots for every run and the program runs on it in process,
// as quorvel-sim runs it. A read-only command must leave every byte of the
// part as it was.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "front/quorvel.h"
#include "fuzz/support.h"
#include "hw/platform.h"
#include "platform/sim/machine.h"
#include "platform/sim/machine_loader.h"
#include "platform/sim/sim_platform.h"

namespace {

constexpr size_t PART_SIZE = 0x10000;  // every part below holds 64 KB

struct Board {
    const char* name;
    const char* toml;  // null: quorvel-sim's built-in machine
    bool ati;
};

const Board BOARDS[] = {
    {"ATI parallel", nullptr, true},
    {"ATI serial", R"(
[[card]]
slot = "01:00"
vendor = 0x1002
device = 0x4150
link = "agp"
[card.ati]
rom_type = 6
[card.flash]
part = "M25P05"
content = "card.rom"
)",
     true},
    {"NVIDIA parallel", R"(
[[card]]
slot = "01:00"
vendor = 0x10DE
device = 0x0322
link = "agp"
[card.nvidia]
strap = 0x00000000
[card.flash]
part = "SST39VF512"
content = "card.rom"
)",
     false},
    {"NVIDIA serial", R"(
[[card]]
slot = "01:00"
vendor = 0x10DE
device = 0x0322
link = "agp"
[card.nvidia]
strap = 0x20000000
[card.flash]
part = "SST25VF512"
content = "card.rom"
)",
     false},
};
constexpr size_t NBOARDS = sizeof BOARDS / sizeof BOARDS[0];

struct Command {
    const char* args[3];
    bool ati_only;
};
const Command COMMANDS[] = {
    {{"-v", nullptr, nullptr}, false},
    {{"-c", nullptr, nullptr}, false},
    {{"-s", "saved.rom", nullptr}, false},
    {{"-i", nullptr, nullptr}, true},
};
constexpr size_t NCOMMANDS = sizeof COMMANDS / sizeof COMMANDS[0];

std::vector<sim::MachineSpec> g_specs;
FILE* g_console = nullptr;

bool write_file(const char* path, const void* data, size_t n)
{
    FILE* f = std::fopen(path, "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(data, 1, n, f) == n;
    return std::fclose(f) == 0 && ok;
}

std::vector<uint8_t> read_file(const char* path)
{
    std::vector<uint8_t> out;
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return out;
    uint8_t chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        out.insert(out.end(), chunk, chunk + n);
    std::fclose(f);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::quiet_stdout();
    const std::string& dir = fuzz::scratch_dir();
    const std::vector<uint8_t> cfg = read_file(QV_SOURCE_DIR "/examples/kilnmark.cfg");
    fuzz::check(!cfg.empty() && write_file("kilnmark.cfg", cfg.data(), cfg.size()), "kilnmark.cfg not copied");
    for (const Board& b : BOARDS) {
        sim::MachineSpec machine;
        std::string err;
        fuzz::check(sim::load_machine_text(b.toml ? b.toml : sim::DEFAULT_MACHINE_TOML, b.name, dir, &machine, &err),
                    "board machine does not load");
        // Every board's content is the input, in one file.
        if (!b.toml) {
            machine.cards.at(0).flash->content = "card.rom";
            machine.cards.at(0).flash->content_path = dir.empty() || dir == "." ? "card.rom" : dir + "/card.rom";
        }
        g_specs.push_back(machine);
    }
    g_console = std::fopen("/dev/null", "w");
    fuzz::check(g_console != nullptr, "no console");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // Pairs in order: every command on the ATI boards, the shared ones on
    // the NVIDIA boards. -v and -i on the ATI serial board read the whole
    // part bit by bit and take ten times as long as any other pair: only
    // the picks below 56 run them, the others stand for a pair of the
    // ATI parallel or NVIDIA boards, so the cheap pairs get the runs.
    constexpr size_t NPAIRS = 2 * NCOMMANDS + 2 * (NCOMMANDS - 1);
    size_t pick = data[0] % NPAIRS;
    if ((pick == NCOMMANDS + 0 || pick == NCOMMANDS + 3) && data[0] >= 4 * NPAIRS) {
        const size_t cheap[] = {0, 1, 2, 3, 8, 9, 10, 11, 12, 13};
        pick = cheap[data[0] % (sizeof cheap / sizeof cheap[0])];
    }
    size_t board, command;
    if (pick < 2 * NCOMMANDS) {
        board = pick / NCOMMANDS;
        command = pick % NCOMMANDS;
    } else {
        pick -= 2 * NCOMMANDS;
        board = 2 + pick / (NCOMMANDS - 1);
        command = pick % (NCOMMANDS - 1);
    }
    fuzz::check(board < NBOARDS && (BOARDS[board].ati || !COMMANDS[command].ati_only), "bad pick");

    std::vector<uint8_t> content(PART_SIZE, 0xFF);
    const size_t n = size - 1 < PART_SIZE ? size - 1 : PART_SIZE;
    std::memcpy(content.data(), data + 1, n);
    fuzz::check(write_file("card.rom", content.data(), content.size()), "content not written");
    std::remove("saved.rom");

    sim::Machine m;
    std::string err;
    fuzz::check(m.boot(g_specs[board], &err), "board does not boot");
    {
        sim::SimPlatform platform(m, -1, g_console);
        hw::set_platform(&platform);
        std::vector<std::string> args = {"quorvel-sim"};
        for (const char* a : COMMANDS[command].args)
            if (a)
                args.push_back(a);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        (void)quorvel_main(static_cast<int>(args.size()), argv.data());
        std::fflush(stdout);
        hw::set_platform(nullptr);
    }
    fuzz::check(m.card(0).flash() && m.card(0).flash()->content() == content,
                "a read-only command changed the flash");
    return 0;
}
