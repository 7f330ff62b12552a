#include "platform/linux/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace linuxp {

std::string take_run_lock(const std::string& path, int wait_ms)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return "quorvel: cannot open the lock " + path + ": " + std::strerror(errno);
    for (int waited = 0;; waited += 100) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return {};  // kept open: held until the process ends
        if (errno != EWOULDBLOCK && errno != EINTR) {
            const int e = errno;
            ::close(fd);
            return "quorvel: cannot lock " + path + ": " + std::strerror(e);
        }
        if (waited >= wait_ms)
            break;
        timespec ts{0, 100 * 1000000L};
        ::nanosleep(&ts, nullptr);
    }
    ::close(fd);
    return "quorvel: another quorvel is running (it holds " + path + "); try again when it has finished";
}

} // namespace linuxp
