// Marks the stretch in which the flash is being written (from the first
// erase to the end of the verify) for the platform, for as long as the
// guard lives. Put one around each program command's erase-write-verify.
#pragma once

#include "hw/platform.h"

namespace hw {

// What a front door must do before the flash is first touched (keep the
// backup it read before the run): called by each guard before the
// platform hears of the write. Null: nothing.
using FlashWriteHook = void (*)();
void set_flash_write_hook(FlashWriteHook hook);

namespace detail {
extern FlashWriteHook g_flash_write_hook;
extern unsigned g_flash_writes;
} // namespace detail

// How many guards this process has taken: 0 while the flash is untouched.
inline unsigned flash_writes_begun() { return detail::g_flash_writes; }

struct FlashWriteGuard {
    FlashWriteGuard()
    {
        ++detail::g_flash_writes;
        if (detail::g_flash_write_hook)
            detail::g_flash_write_hook();
        platform().flash_write_begin();
    }
    ~FlashWriteGuard() { platform().flash_write_end(); }
    FlashWriteGuard(const FlashWriteGuard&) = delete;
    FlashWriteGuard& operator=(const FlashWriteGuard&) = delete;
};

// The same hold for a probe whose command cycles a part may take as data
// until what they changed is put back: the part ends as it was, so this
// is no write of the card (no hook, not counted).
struct FlashProbeGuard {
    FlashProbeGuard() { platform().flash_write_begin(); }
    ~FlashProbeGuard() { platform().flash_write_end(); }
    FlashProbeGuard(const FlashProbeGuard&) = delete;
    FlashProbeGuard& operator=(const FlashProbeGuard&) = delete;
};

} // namespace hw
