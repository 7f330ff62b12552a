// Runs in the real-kernel guest (bench/guest_rommap.sh): the real time of
// reading a 64 KB ROM through RomMap's window, byte by byte as the program
// reads it, against a plain copy (memcpy) of the same mapping, and against
// a loop of volatile byte loads from it (what the window costs beyond
// its own checks). Beside them, 64 K of the cheapest system call: what a
// system call per access would add at the least.
//
//   guest_rommap VVVV:DDDD RUNS
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "hw/hw.h"
#include "platform/linux/linux_platform.h"

namespace {

constexpr uint32_t ROM_SIZE = 0x10000;

uint64_t now_ns()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    unsigned vendor, device;
    int runs = argc == 3 ? std::atoi(argv[2]) : 0;
    if (argc != 3 || std::sscanf(argv[1], "%4x:%4x", &vendor, &device) != 2 || runs < 1) {
        std::fprintf(stderr, "usage: guest_rommap VVVV:DDDD RUNS\n");
        return 2;
    }
    linuxp::LinuxPlatform plat;
    if (std::string why = plat.open(); !why.empty()) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return linuxp::REFUSED;
    }
    hw::set_platform(&plat);
    uint8_t bus, devfn;
    if (!hw::PCI_find_device(static_cast<uint16_t>(device), static_cast<uint16_t>(vendor), 0, &bus, &devfn)) {
        std::fprintf(stderr, "guest_rommap: no %04x:%04x\n", vendor, device);
        return 1;
    }
    // As the program opens the ROM: enable bit, then the window.
    uint32_t raddr = hw::PCI_rd(bus, devfn, 0x30);
    hw::PCI_wb(bus, devfn, 0x30, 1);
    hw::Window rom = hw::RomMap(raddr & ~0xFFu);
    if (!rom || !rom.host) {
        std::fprintf(stderr, "guest_rommap: no direct ROM window\n");
        plat.restore();
        return 1;
    }
    std::vector<uint8_t> a(ROM_SIZE), b(ROM_SIZE);
    std::vector<double> window_ms, copy_ms, loop_ms, syscall_ms;
    for (int r = 0; r < runs; ++r) {
        uint64_t t0 = now_ns();
        for (uint32_t i = 0; i < ROM_SIZE; ++i)
            a[i] = rom.rb(i);
        uint64_t t1 = now_ns();
        std::memcpy(b.data(), const_cast<const uint8_t*>(rom.host), ROM_SIZE);
        uint64_t t2 = now_ns();
        for (uint32_t i = 0; i < ROM_SIZE; ++i)
            b[i] = rom.host[i];
        uint64_t t3 = now_ns();
        for (uint32_t i = 0; i < ROM_SIZE; ++i)
            ::syscall(SYS_getppid);
        uint64_t t4 = now_ns();
        syscall_ms.push_back(double(t4 - t3) / 1e6);
        window_ms.push_back(double(t1 - t0) / 1e6);
        copy_ms.push_back(double(t2 - t1) / 1e6);
        loop_ms.push_back(double(t3 - t2) / 1e6);
    }
    bool same = a == b;
    double w = median(window_ms), c = median(copy_ms), l = median(loop_ms), k = median(syscall_ms);
    std::printf("64 KB ROM, median of %d runs: through RomMap %.3f ms, plain copy %.3f ms (ratio %.1f), "
                "volatile byte loop %.3f ms (ratio %.1f); 64 K system calls %.3f ms%s\n",
                runs, w, c, c > 0 ? w / c : 0.0, l, l > 0 ? w / l : 0.0, k, same ? "" : "; the reads differ!");
    hw::RomUnmap(rom);
    hw::PCI_wd(bus, devfn, 0x30, raddr);
    plat.restore();
    return same ? 0 : 1;
}
