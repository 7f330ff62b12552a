// Small helpers for driving flash part models in tests.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "facts/spi_flash.h"
#include "platform/sim/clock.h"
#include "platform/sim/flash/catalogue.h"
#include "platform/sim/flash/part.h"

namespace flashtest {

using Bytes = std::vector<uint8_t>;

template <class T>
std::unique_ptr<T> make(const std::string& name, sim::Clock& clock, bool is_protected = false,
                        const sim::PartFaults& faults = {})
{
    std::string err;
    std::unique_ptr<sim::FlashPart> p = sim::make_part(name, faults, is_protected, clock, &err);
    EXPECT_NE(p, nullptr) << name << ": " << err;
    T* t = dynamic_cast<T*>(p.get());
    EXPECT_NE(t, nullptr) << name << " has the wrong interface";
    if (!t)
        return nullptr;
    p.release();
    return std::unique_ptr<T>(t);
}

// `n` bytes, each `step` above the one before, from `seed`.
inline Bytes pattern(size_t n, uint8_t seed, unsigned step)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(seed + i * step);
    return b;
}

// `n` bytes of the part's content from `at`.
inline Bytes slice(const sim::FlashPart& p, uint32_t at, uint32_t n)
{
    return Bytes(p.content().begin() + at, p.content().begin() + at + n);
}

// AA at 5555, 55 at 2AAA, then `cmd` at 5555.
inline void unlock(sim::ParallelFlash& p, uint8_t cmd)
{
    p.write(0x5555, 0xAA);
    p.write(0x2AAA, 0x55);
    p.write(0x5555, cmd);
}

// One SPI instruction, byte level: selects, shifts `out` and then `nread`
// more 0x00 bytes, deselects; returns every byte the part drove.
inline Bytes spi_xfer(sim::SpiFlash& p, std::initializer_list<uint8_t> out, size_t nread = 0)
{
    Bytes got;
    p.select(true);
    for (uint8_t b : out)
        got.push_back(p.transfer(b));
    for (size_t i = 0; i < nread; ++i)
        got.push_back(p.transfer(0x00));
    p.select(false);
    return got;
}

// The same, bit by bit in SPI mode 0: the bit is sampled before each
// rising edge, as a software master does.
inline Bytes spi_bits(sim::SpiFlash& p, std::initializer_list<uint8_t> out, size_t nread = 0)
{
    Bytes got;
    auto byte = [&](uint8_t b) {
        uint8_t in = 0;
        for (int k = 7; k >= 0; --k) {
            in = uint8_t((in << 1) | (p.miso() ? 1 : 0));
            p.clock_rising(((b >> k) & 1) != 0);
            p.clock_falling();
        }
        got.push_back(in);
    };
    p.select(true);
    for (uint8_t b : out)
        byte(b);
    for (size_t i = 0; i < nread; ++i)
        byte(0x00);
    p.select(false);
    return got;
}

// Write enable (0x06).
inline void wren(sim::SpiFlash& p)
{
    spi_xfer(p, {0x06});
}

// One page program (0x02): three address bytes, then the data.
inline void page_program(sim::SpiFlash& p, uint32_t addr, const Bytes& data)
{
    p.select(true);
    for (uint8_t b : {uint8_t(0x02), uint8_t(addr >> 16), uint8_t(addr >> 8), uint8_t(addr)})
        p.transfer(b);
    for (uint8_t b : data)
        p.transfer(b);
    p.select(false);
}

inline uint8_t rdsr(sim::SpiFlash& p)
{
    return spi_xfer(p, {0x05}, 1)[1];
}

inline Bytes spi_read(sim::SpiFlash& p, uint32_t addr, size_t n)
{
    Bytes r = spi_xfer(p, {0x03, uint8_t(addr >> 16), uint8_t(addr >> 8), uint8_t(addr)}, n);
    return Bytes(r.begin() + 4, r.end());
}

inline std::string state_value(const sim::FlashPart& p, const std::string& key)
{
    sim::StateLines lines;
    p.dump_state(lines);
    for (const auto& [k, v] : lines)
        if (k == key)
            return v;
    return "<missing>";
}

} // namespace flashtest
