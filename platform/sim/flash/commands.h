// What the flash part models answer beyond the command bytes of
// facts/jedec_flash.h and facts/spi_flash.h: the status a busy part drives.
#pragma once

#include <cstdint>

#include "facts/jedec_flash.h"
#include "facts/spi_flash.h"

namespace sim {

// Status a parallel part drives while it is busy: DQ7 the complement of
// the last byte written (data polling), DQ6 toggling on every read.
constexpr uint8_t dq7_data_polling(uint8_t last_written)
{
    return uint8_t(~last_written & 0x80);
}
constexpr uint8_t dq6_toggle(bool phase)
{
    return phase ? 0x40 : 0x00;
}

// The SST45LF010's status stream byte.
constexpr uint8_t sst45_status(bool busy)
{
    return busy ? 0x00 : spi::SST45_READY;
}

} // namespace sim
