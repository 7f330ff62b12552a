// The built-in machine, as a machine file, so it goes through the same
// loader and checks as any other.
#include "platform/sim/machine_loader.h"

#include <cstdio>
#include <cstdlib>

namespace sim {

const char* const DEFAULT_MACHINE_TOML = R"toml(
# Built-in machine: one AGP Radeon 9700 Pro (R300) with a parallel SST39VF512.
[machine]
time_of_day = "12:00:00"

[[card]]
slot = "01:00"
vendor = 0x1002
device = 0x4E44
link = "agp"

[card.ati]
rom_type = 8

[card.flash]
part = "SST39VF512"
wiring = "plain"
content = "quorvel-card.rom"
protected = false
)toml";

MachineSpec default_machine()
{
    MachineSpec sheet;
    std::string err;
    if (!load_machine_text(DEFAULT_MACHINE_TOML, "(built-in machine)", ".", &sheet, &err)) {
        // Only a broken build gets here; the tests load this text too.
        std::fprintf(stderr, "%s\n", err.c_str());
        std::exit(125);
    }
    for (CardSpec& c : sheet.cards)
        if (c.flash)
            c.flash->sample_when_missing = true;
    return sheet;
}

} // namespace sim
