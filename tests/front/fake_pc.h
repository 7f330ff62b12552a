// A small stand-in PC for the front end's tests: configuration mechanism #1
// (0xCF8 address, 0xCFC-0xCFF byte lanes) over a table of configuration
// spaces, a keyboard fed from a string, and a record of video calls.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "hw/platform.h"

struct FakeDevice {
    uint8_t bus = 0, dev = 0;
    uint16_t vendor = 0, device = 0;
    uint8_t base_class = 0x03;
    // (offset, capability ID) in list order; the last entry ends the list.
    std::vector<std::pair<uint8_t, uint8_t>> caps;
};

constexpr uint8_t CAP_PM = 0x01, CAP_AGP = 0x02, CAP_PCIE = 0x10;

struct VideoCall {
    char ch;
    uint8_t attr;
    uint8_t row, col;  // cursor at the time of the write
};

class FakePc : public hw::Platform {
public:
    void add(const FakeDevice& d)
    {
        std::array<uint8_t, 256> cfg{};
        cfg[0] = d.vendor & 0xFF, cfg[1] = d.vendor >> 8;
        cfg[2] = d.device & 0xFF, cfg[3] = d.device >> 8;
        cfg[0x0B] = d.base_class;
        if (!d.caps.empty()) {
            cfg[0x06] = 0x10;  // status: capability list
            cfg[0x34] = d.caps[0].first;
            for (size_t i = 0; i < d.caps.size(); ++i) {
                cfg[d.caps[i].first] = d.caps[i].second;
                cfg[d.caps[i].first + 1] = i + 1 < d.caps.size() ? d.caps[i + 1].first : 0;
            }
        }
        spaces[{d.bus, d.dev}] = cfg;
    }
    // Raw access for hostile layouts.
    std::array<uint8_t, 256>& space(uint8_t bus, uint8_t dev) { return spaces[{bus, dev}]; }

    std::map<std::pair<int, int>, std::array<uint8_t, 256>> spaces;
    uint32_t address = 0;
    long port_accesses = 0;
    // Every port access in order: direction ('i' / 'o'), port, width, value.
    struct PortOp {
        char dir;
        uint16_t port;
        int width;
        uint32_t value;
        bool operator==(const PortOp&) const = default;
    };
    std::vector<PortOp> port_log;
    std::string keys;  // what the keyboard delivers, then no key ever
    size_t next_key = 0;
    std::vector<VideoCall> video;
    uint8_t row = 5, col = 3;
    int nearptr_calls = 0;

    uint32_t port_in(uint16_t port, int width) override
    {
        uint32_t v = read_port(port, width);
        port_log.push_back({'i', port, width, v});
        return v;
    }
    uint32_t read_port(uint16_t port, int width)
    {
        ++port_accesses;
        const uint32_t ones = width == 1 ? 0xFF : width == 2 ? 0xFFFF : 0xFFFFFFFF;
        if (port < 0xCFC || port + width > 0xD00 || !(address & 0x80000000))
            return ones;
        const int bus = (address >> 16) & 0xFF, dev = (address >> 11) & 0x1F, fn = (address >> 8) & 7;
        auto it = spaces.find({bus, dev});
        if (fn != 0 || it == spaces.end())
            return ones;
        const uint32_t reg = (address & 0xFC) + (port - 0xCFC);
        uint32_t v = 0;
        for (int i = 0; i < width; ++i)
            v |= uint32_t(it->second[reg + i]) << (8 * i);
        return v;
    }
    void port_out(uint16_t port, uint32_t value, int width) override
    {
        ++port_accesses;
        port_log.push_back({'o', port, width, value});
        if (port == 0xCF8 && width == 4)
            address = value;
    }
    bool pcibios_read(uint8_t, uint8_t, uint8_t, int, uint32_t*) override { return false; }
    bool pcibios_write(uint8_t, uint8_t, uint8_t, int, uint32_t) override { return false; }
    bool pcibios_find_device(uint16_t, uint16_t, uint16_t, uint8_t*, uint8_t*) override { return false; }
    bool map_physical(uint32_t, uint32_t, volatile uint8_t**, uint32_t*) override { return false; }
    bool unmap_physical(uint32_t) override { return false; }
    uint32_t mem_read(uint32_t, int) override { return 0xFFFFFFFF; }
    void mem_write(uint32_t, uint32_t, int) override {}
    void nearptr(bool) override { ++nearptr_calls; }
    uint32_t bios_ticks() override { return 0; }
    void delay_ms(uint32_t) override {}
    void sound(uint32_t) override {}
    void video_write_char(uint8_t, uint8_t c, uint8_t attr, uint16_t) override
    {
        video.push_back({static_cast<char>(c), attr, row, col});
    }
    void video_get_cursor(uint8_t, uint8_t* r, uint8_t* c) override { *r = row, *c = col; }
    void video_set_cursor(uint8_t, uint8_t r, uint8_t c) override { row = r, col = c; }
    int getch() override { return next_key < keys.size() ? static_cast<unsigned char>(keys[next_key++]) : hw::KEY_NONE; }
    bool kbhit() override { return true; }
};
