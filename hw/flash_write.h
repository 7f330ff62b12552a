// Marks the stretch in which the flash is being written (from the first
// erase to the end of the verify) for the platform, for as long as the
// guard lives. Put one around each program command's erase-write-verify.
#pragma once

#include "hw/platform.h"

namespace hw {

struct FlashWriteGuard {
    FlashWriteGuard() { platform().flash_write_begin(); }
    ~FlashWriteGuard() { platform().flash_write_end(); }
    FlashWriteGuard(const FlashWriteGuard&) = delete;
    FlashWriteGuard& operator=(const FlashWriteGuard&) = delete;
};

} // namespace hw
