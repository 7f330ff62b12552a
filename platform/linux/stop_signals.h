// SIGINT, SIGTERM, SIGHUP and SIGQUIT on a real PC: the handler only
// records the signal (and makes a pipe readable for a wait on a key); the
// stop is taken at the next service the program asks of the platform, so
// that it never lands inside a configuration write or the allocator, and
// the exit path puts the card back. A signal that was ignored when the
// run started stays ignored.
#pragma once

namespace linuxp {

// on_stop runs outside the handler with the signal number and does not
// return.
void stops_install(void (*on_stop)(int sig));
// Takes a pending stop (every service calls this).
void stops_check();
// Readable while a stop is pending; -1 before stops_install.
int stops_fd();

} // namespace linuxp
