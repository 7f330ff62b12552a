// An exclusive lock on a file that one run owns for its whole length (a
// card's flash content, a state file), so that two runs never drive one
// card at once. The platforms share it: quorvel-sim locks its machine's
// files, a real PC its device files.
//
// The lock is flock(2) on an open descriptor, released when the process
// ends however it ends. A file that is replaced by a rename while a run
// waits for it is opened again, so the lock always holds on the file that
// the name names when the lock is granted.
#pragma once

namespace common {

enum class LockResult {
    locked,  // *fd holds the lock until lock_close(*fd) or the process ends
    busy,    // another process held it for the whole wait
    failed,  // the file cannot be opened (*err_no says why)
};

// Opens path read-only (a folder too; write-only when it may not be read;
// the content is never changed) and takes an exclusive lock on it,
// waiting up to wait_ms milliseconds for another holder to let go.
LockResult lock_file(const char* path, int wait_ms, int* fd, int* err_no);

// The wait the platforms use: long enough for a run that is ending to
// write its files back, short enough that a person is not left waiting.
constexpr int LOCK_WAIT_MS = 3000;

void lock_close(int fd);

} // namespace common
