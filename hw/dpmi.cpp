// Physical memory mapping (DPMI physical address mapping and release).
#include <cstdio>

#include "hw/hw.h"

namespace hw {

// Both mapping calls take host and handle from the platform and set len only on success, so test a
// Window by its length; host may be null in a good one.
Window mmap(uint32_t addr, uint32_t len, int /*prot*/, int /*flags*/, int /*fd*/, long /*off*/)
{
    Window w;
    if (len == 0 || !platform().map_physical(addr, len, &w.host, &w.handle)) {
        std::printf("mapping physical address failed\n");
        return Window{};
    }
    w.phys = addr;
    w.len = len;
    return w;
}

Window RomMap(uint32_t addr)
{
    Window w;
    if (!platform().map_physical(addr, ROM_WINDOW_SIZE, &w.host, &w.handle))
        return Window{};
    w.phys = addr;
    w.len = ROM_WINDOW_SIZE;
    return w;
}

int RomUnmap(Window rom)
{
    if (!rom)
        return 0;
    // Releasing by handle leaves another window over the same range mapped; the caller's copy
    // still tests true afterwards.
    return platform().unmap_physical(rom.handle) ? 1 : 0;
}

void nearptr_enable() { platform().nearptr(true); }
void nearptr_disable() { platform().nearptr(false); }

} // namespace hw
