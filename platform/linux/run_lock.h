// One quorvel at a time on a machine: an exclusive flock held for the
// whole run. A second run waits a few seconds for the first to end, then
// gives up.
#pragma once

#include <string>

namespace linuxp {

constexpr const char* RUN_LOCK_PATH = "/run/quorvel.lock";

// Takes the lock at path, waiting up to wait_ms. "" when held (until the
// process ends), else the line that says why not.
std::string take_run_lock(const std::string& path, int wait_ms);

} // namespace linuxp
