// A fake PC for the Linux platform's logic: a sysfs devices folder, an
// iomem and ioports map and a memory file in a temporary folder, ports
// that record, a clock the test sets, and refusals recorded instead of
// ending the process. Nothing here needs root or touches the machine.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/linux/linux_platform.h"

namespace fakepc {

struct Port {
    char dir;  // 'i' or 'o'
    uint16_t port;
    int width;
    uint32_t value;
    bool operator==(const Port&) const = default;
};

class RecordingPorts : public linuxp::PortIo {
public:
    std::vector<Port> log;
    std::map<uint16_t, uint32_t> value;  // what a read answers (default 0)
    uint32_t in(uint16_t port, int width) override
    {
        const uint32_t v = value.count(port) ? value[port] : 0;
        log.push_back({'i', port, width, v});
        return v;
    }
    void out(uint16_t port, uint32_t v, int width) override { log.push_back({'o', port, width, v}); }
};

// One function of the fake bus: its configuration space, its resource
// lines (BARs 0-5, ROM) and the driver bound to it ("" none).
struct Dev {
    std::string name;
    std::array<uint8_t, 256> config{};
    std::vector<linuxp::Resource> res = std::vector<linuxp::Resource>(7);
    std::string driver;
    // The ROM BAR's own size when the kernel's ROM resource is not the BAR
    // (a display card's shadow copy): a write there keeps only the
    // address bits a BAR of this size has. 0: the config bytes take any value.
    uint32_t rom_bar_size = 0;

    Dev(std::string n, uint16_t vendor, uint16_t device) : name(std::move(n))
    {
        set(0x00, 2, vendor);
        set(0x02, 2, device);
    }
    Dev& set(int off, int width, uint32_t v)
    {
        for (int i = 0; i < width; ++i)
            config[static_cast<size_t>(off + i)] = static_cast<uint8_t>(v >> (8 * i));
        return *this;
    }
    // The ROM BAR of size bytes at base, the kernel's ROM resource the
    // firmware's 128 KB shadow copy at 0xC0000 (as for a display card the
    // firmware ran).
    Dev& shadowed_rom(uint32_t base, uint32_t size)
    {
        res[6] = {0xC0000, 0xDFFFF, 0x212};
        rom_bar_size = size;
        return set(0x30, 4, base);
    }
    // A memory BAR (bar 0-5) or the ROM (6) of size bytes at base.
    Dev& bar(int bar, uint64_t base, uint64_t size, bool io = false)
    {
        res[static_cast<size_t>(bar)] = {base, base + size - 1, io ? 0x101u : 0x200u};
        set(bar == 6 ? 0x30 : 0x10 + 4 * bar, 4, static_cast<uint32_t>(base) | (io ? 1 : 0));
        return *this;
    }
};

// QEMU's pc machine with 256 MB: RAM below 0x10000000, the bus window
// above it, the ati-vga card 00:02.0 (16 MB aperture, 256-byte I/O
// mirror, 16 KB registers, 64 KB ROM) and a network card beside it.
std::string default_iomem();
std::string default_ioports();
std::vector<Dev> default_devices();

class FakePc : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes the devices and maps (and sets paths) without a platform.
    void write_machine(const std::vector<Dev>& devs, const std::string& iomem = default_iomem(),
                       const std::string& ioports = default_ioports());
    // Writes the devices and maps, then makes the platform over them.
    void boot(const std::vector<Dev>& devs, const std::string& iomem = default_iomem(),
              const std::string& ioports = default_ioports());

    // The function's config file as it is now.
    std::array<uint8_t, 256> config(const std::string& name) const;
    uint32_t config_dword(const std::string& name, int off) const;
    // A change made behind the platform's back, as the hardware would.
    void poke_config(const std::string& name, int off, uint8_t v);
    // Bytes of the memory file at a physical address.
    void poke_mem(uint64_t addr, const std::string& bytes);
    std::string peek_mem(uint64_t addr, size_t len) const;
    // Hooks of a platform over this machine's files (boot's, or a test's
    // own): the given ports, refusals recorded, no keys, no screen, the
    // real clock.
    static linuxp::Hooks other_hooks(linuxp::PortIo* ports);

    std::string dir;
    linuxp::Paths paths;
    RecordingPorts ports;
    std::unique_ptr<linuxp::LinuxPlatform> pc;

    static uint64_t now;  // the monotonic clock the platform sees
    static std::vector<std::string> refusals;
    static std::map<std::string, uint32_t> rom_bar_sizes;  // Dev::rom_bar_size by function
};

} // namespace fakepc
