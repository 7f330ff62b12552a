// The NVIDIA chip's registers the program drives to reach the BIOS part,
// as offsets inside BAR0 (the 32 MB register window), and the bits they
// carry. The program's NVIDIA road drives them; the simulator's NVIDIA
// card decodes them.
#pragma once

#include <cstdint>

constexpr uint32_t NV_REG_200 = 0x200;           // bit 20 opens the PROM window
constexpr uint32_t NV_SERIAL_CONTROL = 0x1204;   // the serial part's pins, bit by bit
constexpr uint32_t NV_PROM_ACCESS = 0x1850;      // 0: the host owns the PROM pins, 1: the chip
constexpr uint32_t NV_HOST_CLOCK = 0xC040;
constexpr uint32_t NV_STRAP = 0x101000;
constexpr uint32_t NV_PROM_WINDOW = 0x300000;    // byte a of the part at +a
constexpr uint32_t NV_PROM_SPAN = 0x100000;      // the window's length (the part mirrored)

// NV_REG_200: the PROM window decodes while this bit is set.
constexpr uint32_t NV_PROM_OPEN = 0x100000;

// NV_STRAP: either bit says the board carries a serial part.
constexpr uint32_t NV_STRAP_SERIAL = 0x60000000;

// NV_SERIAL_CONTROL: while bypass is set, bits 1-3 drive the part's chip
// select (active low), clock and data in; bit 4 reads its data output.
constexpr uint32_t NV_SC_BYPASS = 0x01;
constexpr uint32_t NV_SC_CS_HIGH = 0x02;
constexpr uint32_t NV_SC_CLOCK = 0x04;
constexpr uint32_t NV_SC_DATA_OUT = 0x08;
constexpr uint32_t NV_SC_DATA_IN = 0x10;
