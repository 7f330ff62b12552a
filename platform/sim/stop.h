// Stopping the simulated PC on SIGINT, SIGTERM or SIGHUP.
//
// The handler only records the signal; the stop itself is taken at the
// next service the program asks of the seam. A handler that ended the run
// on the spot could land inside the allocator, a stdio call or a half-done
// bus access, and the exit path allocates, writes files and reads the
// models: that deadlocks or writes back a part in the middle of a write.
// Taken between two services, the stop sees every part in a whole state,
// like a power cut does.
//
// A wait for a key must not miss a signal that comes just before its read:
// the handler also writes a byte to a pipe, and the console waits on that
// pipe beside its input.
#pragma once

namespace sim {

// Installs the handlers; on_stop runs once, outside the handler, with the
// signal number, and is not expected to return.
void stop_install(void (*on_stop)(int sig));

// Takes a pending stop (the seam calls this after each service).
void stop_check();

// The run is ending by itself: a signal from now on changes nothing.
void stop_disarm();

// The pipe end that becomes readable when a stop is pending, for a wait
// to poll beside its own descriptor; -1 before stop_install and once the
// run is ending (a stop taken, or stop_disarm).
int stop_fd();

} // namespace sim
