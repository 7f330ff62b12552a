// The sample BIOS of the built-in card: the image builder's default image
// (a Radeon 9700 Pro BIOS with part number, board record and sign-on
// message, card number 0), 64 KB.
#include "platform/sim/machine_loader.h"

#include "image/builder.h"

namespace sim {

std::vector<uint8_t> default_bios()
{
    image::ImageSpec sheet;  // defaults: 64 KB, vendor 0x1002, device 0x4E44
    return image::build_image(sheet);
}

} // namespace sim
