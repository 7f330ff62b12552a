// The sample BIOS of the built-in card until a real one is built by the
// image tools: a minimal 64 KB expansion ROM for the Radeon 9700 Pro.
#include "platform/sim/machine_loader.h"

namespace sim {

std::vector<uint8_t> default_bios()
{
    constexpr size_t SIZE = 0x10000;
    constexpr size_t PCIR = 0x40;
    std::vector<uint8_t> rom(SIZE, 0xFF);
    rom[0] = 0x55;
    rom[1] = 0xAA;
    rom[2] = SIZE / 512;  // 0x80 blocks of 512 bytes
    rom[0x18] = PCIR & 0xFF;
    rom[0x19] = PCIR >> 8;
    const uint8_t pcir[24] = {
        'P', 'C', 'I', 'R',
        0x02, 0x10,        // vendor 0x1002
        0x44, 0x4E,        // device 0x4E44
        0x00, 0x00,        // vital product data: none
        0x18, 0x00,        // structure length
        0x00,              // revision
        0x00, 0x00, 0x03,  // class: VGA display controller
        0x80, 0x00,        // image length in 512-byte blocks
        0x00, 0x00,        // code revision
        0x00,              // code type: x86
        0x80,              // last image
        0x00, 0x00,
    };
    for (size_t i = 0; i < sizeof pcir; ++i)
        rom[PCIR + i] = pcir[i];
    uint8_t sum = 0;
    for (size_t i = 0; i < SIZE - 1; ++i)
        sum = static_cast<uint8_t>(sum + rom[i]);
    rom[SIZE - 1] = static_cast<uint8_t>(-sum);
    return rom;
}

} // namespace sim
