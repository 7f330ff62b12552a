// One quorvel at a time on a machine: an exclusive lock held for the
// whole run. The lock is on the kernel's PCI devices folder, which every
// machine the program runs on has (an initramfs may have no /run), and
// which names the one bus all runs would drive. A second run waits a few
// seconds for the first to end, then gives up.
#pragma once

#include <string>

namespace linuxp {

// Takes the lock on path, waiting up to wait_ms. "" when held (until the
// process ends), else the line that says why not.
std::string take_run_lock(const std::string& path, int wait_ms);

} // namespace linuxp
