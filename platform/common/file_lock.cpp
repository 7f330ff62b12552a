#include "platform/common/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace common {

namespace {

// Nanoseconds, so that a wait is never cut short by rounding.
long long now_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The descriptor still names what the path names (no rename replaced it).
bool same_file(int fd, const char* path)
{
    struct stat a {}, b {};
    return ::fstat(fd, &a) == 0 && ::stat(path, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

LockResult lock_file(const char* path, int wait_ms, int* fd, int* err_no)
{
    const long long deadline = now_ns() + (wait_ms > 0 ? wait_ms : 0) * 1000000LL;
    for (;;) {
        int f = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (f < 0 && errno == EACCES)  // a lock needs no read: a write-only file
            f = ::open(path, O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (f < 0) {
            *err_no = errno;
            return LockResult::failed;
        }
        if (::flock(f, LOCK_EX | LOCK_NB) == 0) {
            if (same_file(f, path)) {
                *fd = f;
                return LockResult::locked;
            }
            ::close(f);  // replaced meanwhile: lock the new one
            continue;
        }
        const int e = errno;
        ::close(f);
        if (e != EWOULDBLOCK && e != EINTR) {
            *err_no = e;
            return LockResult::failed;
        }
        if (now_ns() >= deadline)
            return LockResult::busy;
        timespec pause{0, 20 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
}

void lock_close(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

} // namespace common
