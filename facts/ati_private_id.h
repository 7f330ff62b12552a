// The ATI chip's private ID: bits 16 to 19 of the dword at offset 0xE0 of
// its I/O range (BAR 1). The program reads it to tell boards of one chip
// apart (their wiring, their ROM control); the simulator's ATI card
// reports the machine file's value there.
#pragma once

#include <cstdint>

constexpr uint32_t ATI_IO_PRIVATE_ID = 0xE0;
constexpr unsigned ATI_PRIVATE_ID_SHIFT = 16;
constexpr uint32_t ATI_PRIVATE_ID_MASK = 0xFu << ATI_PRIVATE_ID_SHIFT;
