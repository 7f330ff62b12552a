// The windows the program has mapped on the simulated PC, held to what a
// real PC's memory management would allow. On a real PC a window is a
// pointer to mapped pages: an access through it after its release, or
// outside every mapping, faults (or, worse, reaches whatever was mapped
// there since), and a release of a mapping that is not there is refused.
// The simulated PC reaches its devices by physical address, so a stale
// window would still work there: the ledger makes each of these a fault.
//
// Handles count from 1 and are never reused, so a window released long
// ago is still known and named in the fault's line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// Exit status of a run that ended on a window fault (see quorvel-sim(1)).
constexpr int WINDOW_FAULT = 122;

class WindowLedger {
public:
    // Records a live window; its handle. rom_end: where the ROM BAR the
    // window starts in ends, when the window reaches past it (0: it does
    // not): on a real PC what lies there is another device or nothing, so
    // an access there is a fault too.
    uint32_t map(uint32_t addr, uint32_t len, uint64_t rom_end = 0);

    // Releases a live window: "" then, else the fault's line (a window
    // released before, or never mapped).
    std::string release(uint32_t window);

    // Whether an access of `width` bytes at addr may go on: through a
    // live window that holds it, or (window 0: no window named) inside
    // some live window. Inline: every memory access of the program asks.
    bool access_ok(uint32_t window, uint32_t addr, int width)
    {
        if (live_holds(window, addr, width)) [[likely]]
            return true;
        return window == 0 && in_some_window(addr, width);
    }
    // The fault's line for an access access_ok refused.
    std::string access_fault(uint32_t window, uint32_t addr, int width, bool write) const;

    // The range of a window mapped at some time; false for a handle never given.
    bool range(uint32_t window, uint32_t* addr, uint32_t* len) const;

private:
    struct Entry {
        uint32_t addr = 0, len = 0;
        uint64_t limit = 0;  // addr + len (or rom_end) while live, 0 once released
        uint64_t rom_end = 0;
    };
    static bool holds(const Entry& e, uint32_t addr, int width)
    {
        return addr >= e.addr && static_cast<uint64_t>(addr) + static_cast<uint32_t>(width) <= e.limit;
    }
    bool live_holds(uint32_t window, uint32_t addr, int width) const
    {
        const uint32_t i = window - 1;  // window 0: past every entry
        return i < count_ && holds(entries_[i], addr, width);
    }
    // An access through no window: inside some live one? Out of line: its
    // loop gave every inlined access_ok a stack frame the sanitizer guards.
    [[gnu::noinline]] bool in_some_window(uint32_t addr, int width);
    std::string name(uint32_t window) const;

    std::vector<Entry> windows_;  // handle - 1
    const Entry* entries_ = nullptr;  // windows_.data() and size(), read by every access
    uint32_t count_ = 0;
    std::vector<uint32_t> live_;  // the live handles, in mapping order
    uint32_t hint_ = 0;           // the window an access through no window was found in last
};

} // namespace sim
