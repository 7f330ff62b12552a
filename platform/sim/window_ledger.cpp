/*
 * Keeps the range of every window ever mapped at index handle - 1, beside a list of the handles
 * still live, and puts a refused release or access into words. A release takes the handle off the
 * live list and zeroes the entry's limit but leaves its range, so the fault texts can tell a
 * window released before from one never mapped. The inline check in the header reads a raw pointer
 * and a count, which map() must renew whenever the array grows.
 */
#include "platform/sim/window_ledger.h"

#include <algorithm>
#include <cstdio>

namespace sim {

uint32_t WindowLedger::map(uint32_t addr, uint32_t len, uint64_t rom_end)
{
    // Summed in 64 bits: 0xFFFF0000 + 0x10000 is 0x100000000, where 32 bits would wrap to 0.
    const uint64_t end = static_cast<uint64_t>(addr) + len;
    windows_.push_back(Entry{addr, len, rom_end && rom_end < end ? rom_end : end, rom_end});
    entries_ = windows_.data();
    count_ = static_cast<uint32_t>(windows_.size());
    const uint32_t h = count_;
    live_.push_back(h);
    return h;
}

bool WindowLedger::in_some_window(uint32_t addr, int width)
{
    // hint_ may be 0 or a window released since: the first falls past the count and the second has
    // limit 0, so both go on to the scan.
    if (live_holds(hint_, addr, width))  // most often the window found last
        return true;
    for (uint32_t h : live_) {
        if (holds(windows_[h - 1], addr, width)) {
            hint_ = h;
            return true;
        }
    }
    return false;
}

bool WindowLedger::range(uint32_t window, uint32_t* addr, uint32_t* len) const
{
    if (window == 0 || window > windows_.size())
        return false;
    *addr = windows_[window - 1].addr;
    *len = windows_[window - 1].len;
    return true;
}

// "window 3 (0xE0000000-0xE001FFFF)", or "window 9" for one never given.
std::string WindowLedger::name(uint32_t window) const
{
    char b[64];
    uint32_t addr = 0, len = 0;
    if (range(window, &addr, &len))
        std::snprintf(b, sizeof b, "window %u (0x%08X-0x%08llX)", window, addr,
                      static_cast<unsigned long long>(addr) + len - 1);
    else
        std::snprintf(b, sizeof b, "window %u", window);
    return b;
}

std::string WindowLedger::release(uint32_t window)
{
    const auto it = std::find(live_.begin(), live_.end(), window);
    if (it != live_.end()) {
        live_.erase(it);
        windows_[window - 1].limit = 0;
        return {};
    }
    uint32_t addr = 0, len = 0;
    const bool known = range(window, &addr, &len);
    return "quorvel-sim: window fault: release of " + name(window) +
           (known ? ", released before" : ", never mapped");
}

std::string WindowLedger::access_fault(uint32_t window, uint32_t addr, int width, bool write) const
{
    char access[64];
    std::snprintf(access, sizeof access, "a %d-byte %s at 0x%08X", width, write ? "write" : "read", addr);
    std::string line = std::string("quorvel-sim: window fault: ") + access;
    if (window == 0)
        return line + " outside every mapped window";
    line += " through " + name(window);
    uint32_t a = 0, l = 0;
    if (!range(window, &a, &l))
        return line + ", never mapped";
    const Entry& e = windows_[window - 1];
    if (e.limit == 0)
        return line + ", released before";
    // The access lies within the mapped length and was still refused, so the limit, cut short at
    // rom_end, is what stopped it.
    if (e.rom_end && addr >= e.addr && static_cast<uint64_t>(addr) + static_cast<uint32_t>(width) <= static_cast<uint64_t>(e.addr) + e.len) {
        char past[96];
        std::snprintf(past, sizeof past, ", past the ROM BAR it starts in (which ends at 0x%08llX)",
                      static_cast<unsigned long long>(e.rom_end - 1));
        return line + past;
    }
    return line + ", outside it";
}

} // namespace sim
