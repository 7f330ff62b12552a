// A mapped window of physical memory: the ROM window, the ATI register
// window, the NVIDIA register window.
//
// A small value type instead of a raw pointer: it knows its physical base
// and length and turns each rb/wb/rw/ww/rd/wd into one bus access of
// exactly that width, in program order, none merged or dropped. An access
// that would reach past the window's length reads all ones and writes
// nothing, so a wrong offset can never touch memory outside the window.
// A null window (operator bool false) is a failed mapping.
#pragma once

#include <cstdint>

#include "hw/platform.h"

namespace hw {

struct Window {
    uint32_t phys = 0;                 // physical address of byte 0
    uint32_t len = 0;                  // 0: no window
    volatile uint8_t* host = nullptr;  // direct mapping, or null: go through the platform
    uint32_t handle = 0;               // the platform's name for this mapping (0: none)

    explicit operator bool() const { return len != 0; }
    bool operator==(const Window& o) const { return phys == o.phys && len == o.len; }

    bool fits(uint32_t off, uint32_t width) const { return len >= width && off <= len - width; }

    uint8_t rb(uint32_t off) const { return static_cast<uint8_t>(read(off, 1)); }
    uint16_t rw(uint32_t off) const { return static_cast<uint16_t>(read(off, 2)); }
    uint32_t rd(uint32_t off) const { return read(off, 4); }
    void wb(uint32_t off, uint8_t v) const { write(off, v, 1); }
    void ww(uint32_t off, uint16_t v) const { write(off, v, 2); }
    void wd(uint32_t off, uint32_t v) const { write(off, v, 4); }

    // Inline: the flash drivers make millions of these a run.
    uint32_t read(uint32_t off, int width) const
    {
        const uint32_t ones = width == 1 ? 0xFFu : width == 2 ? 0xFFFFu : 0xFFFFFFFFu;
        if (!fits(off, static_cast<uint32_t>(width)))
            return ones;
        if (host) {
            switch (width) {
            case 1: return *reinterpret_cast<volatile uint8_t*>(host + off);
            case 2: return *reinterpret_cast<volatile uint16_t*>(host + off);
            default: return *reinterpret_cast<volatile uint32_t*>(host + off);
            }
        }
        return platform().window_read(handle, phys + off, width) & ones;
    }

    void write(uint32_t off, uint32_t v, int width) const
    {
        if (!fits(off, static_cast<uint32_t>(width)))
            return;
        if (host) {
            switch (width) {
            case 1: *reinterpret_cast<volatile uint8_t*>(host + off) = static_cast<uint8_t>(v); return;
            case 2: *reinterpret_cast<volatile uint16_t*>(host + off) = static_cast<uint16_t>(v); return;
            default: *reinterpret_cast<volatile uint32_t*>(host + off) = v; return;
            }
        }
        platform().window_write(handle, phys + off, v, width);
    }
};

} // namespace hw
