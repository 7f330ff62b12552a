/*
 * Turns the result of one lock attempt into an empty string or the line to show. The descriptor is
 * not handed back, so no caller can release the lock early.
 */
#include "platform/linux/run_lock.h"

#include <cstring>

#include "platform/common/file_lock.h"

namespace linuxp {

std::string take_run_lock(const std::string& path, int wait_ms)
{
    int fd = -1, err = 0;
    switch (common::lock_file(path.c_str(), wait_ms, &fd, &err)) {
    case common::LockResult::locked:
        return {};  // kept open: held until the process ends
    case common::LockResult::busy:
        return "quorvel: another quorvel is running (it holds the lock on " + path + "); try again when it has finished";
    case common::LockResult::failed:
        break;
    }
    return "quorvel: cannot lock " + path + ": " + std::strerror(err);
}

} // namespace linuxp
