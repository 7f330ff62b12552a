// quorvel [--allow-bound-driver] [--backup-dir DIR] [--no-backup] [--fast] [--] [ARGS...]
// quorvel --describe-card CARD.toml
//
// The program on a real x86-64 PC under Linux. Every refusal of the
// platform (not root, another run holding the lock, a bound driver, a BAR
// that would land on someone else's range, a refused map) is one line on
// standard error and status 125, before the hardware concerned is
// touched; otherwise the status is the program's. See front_door.h.
#include <unistd.h>

#include <string>

#include "platform/common/file_lock.h"
#include "platform/linux/front_door.h"

int main(int argc, char** argv)
{
    linuxp::Machine m;
    // Beside the installed program, else the package's place (a program
    // run from its build folder has no etc of its own).
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        exe[n] = 0;
        const std::string beside = linuxp::installed_config(exe);
        if (::access(beside.c_str(), R_OK) == 0)
            m.paths.config_fallback = beside;
    }
    m.euid = static_cast<unsigned>(::geteuid());
    m.lock_wait_ms = common::LOCK_WAIT_MS;
    linuxp::front_door(argc, argv, m);
}
