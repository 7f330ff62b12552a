// The front door of the native quorvel: platform options, the refusals
// that come before any hardware is touched (not root, another run), the
// platform, the exit path that puts everything back, stop signals, and
// the program's run. main() is this with the machine's own paths; tests
// run it (in a child process) over a fake one.
#pragma once

#include <string>

#include "platform/linux/linux_platform.h"

namespace linuxp {

struct Machine {
    Paths paths;                  // the kernel's files (sysfs, iomem, /dev/mem, ...)
    Hooks hooks;                  // ports, clock, refusals, console
    unsigned euid = 0;            // the user the run is for
    int lock_wait_ms = 3000;      // how long a second run waits for the first
};

// The system-wide kilnmark.cfg of a quorvel installed as exe: under a
// prefix that ends in /usr the system's /etc/quorvel (the package's
// conffile), under any other prefix <prefix>/etc/quorvel, as the install
// puts it.
std::string installed_config(const std::string& exe);

// Runs the program and ends the process with its status (or REFUSED);
// never returns.
[[noreturn]] void front_door(int argc, char** argv, const Machine& m);

} // namespace linuxp
