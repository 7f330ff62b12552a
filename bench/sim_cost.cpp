// Real time the simulator spends per access: port reads of 0x61, memory-
// mapped reads of the built-in card's ROM window, and a whole
// wait15microsec(66666) (one virtual second). Each figure is the median of
// several runs. The built-in machine boots with a fresh sample BIOS: no
// content file is read or written.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "hw/hw.h"
#include "platform/sim/machine.h"
#include "platform/sim/machine_loader.h"
#include "platform/sim/sim_platform.h"

namespace {

using Clock = std::chrono::steady_clock;

template <class F>
double median_seconds(int runs, F&& f)
{
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        auto a = Clock::now();
        f();
        t.push_back(std::chrono::duration<double>(Clock::now() - a).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

} // namespace

int main()
{
    sim::MachineSpec sheet = sim::default_machine();
    for (auto& c : sheet.cards)
        if (c.flash)
            c.flash->content_path.clear();  // never touch a content file
    sim::Machine m;
    std::string err;
    if (!m.boot(sheet, &err)) {
        std::fprintf(stderr, "%s\n", err.c_str());
        return 2;
    }
    sim::SimPlatform p(m, -1, nullptr);
    hw::set_platform(&p);

    const int runs = 7;
    volatile uint32_t sink = 0;

    double ports = median_seconds(runs, [&] {
        for (int i = 0; i < 1000000; ++i)
            sink = sink + hw::inp(0x61);
    });
    std::printf("port 0x61 reads:        %8.1f ms per million\n", ports * 1e3);

    uint32_t rom = m.card(0).config().bar_base(sim::ROM_BAR);
    m.card(0).config().write(0x30, rom | sim::ROM_ENABLE, 4);
    hw::Window w = hw::RomMap(rom);
    if (!w) {
        std::fprintf(stderr, "sim_cost: the ROM window cannot be mapped\n");
        return 1;
    }
    double mem = median_seconds(runs, [&] {
        for (uint32_t i = 0; i < 1000000; ++i)
            sink = sink + w.rb(i & 0xFFFF);
    });
    std::printf("ROM window byte reads:  %8.1f ms per million\n", mem * 1e3);

    // Inside a live window, as the program's accesses are: the simulated
    // PC refuses any other.
    const uint32_t bar0 = m.card(0).config().bar_base(0);
    if (!hw::RomMap(bar0)) {
        std::fprintf(stderr, "sim_cost: BAR 0 cannot be mapped\n");
        return 1;
    }
    double regs = median_seconds(runs, [&] {
        for (uint32_t i = 0; i < 1000000; ++i)
            sink = sink + hw::platform().mem_read(bar0 + (i & 0xFFFC), 4);
    });
    std::printf("BAR0 dword reads:       %8.1f ms per million\n", regs * 1e3);

    // Three waits of one virtual second in a row, each the median of its runs.
    // The ratio is virtual time over real time of the last one.
    std::printf("wait15microsec(66666): ");
    double real = 0, virt = 0;
    for (int i = 0; i < 3; ++i) {
        sim::ns_t v0 = m.clock().now();
        real = median_seconds(runs, [] { hw::wait15microsec(66666); });
        virt = static_cast<double>(m.clock().now() - v0) / runs / 1e9;
        std::printf(" %.2f ms%s", real * 1e3, i < 2 ? "," : "");
    }
    std::printf("  (must stay well under 100 ms)\n");
    std::printf("virtual / real time:    %8.0f x (%.3f virtual s per wait)\n", virt / real, virt);
    hw::set_platform(nullptr);
    return sink == 0xFFFFFFFF ? 1 : 0;
}
