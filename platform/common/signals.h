// Stopping a run on SIGINT, SIGTERM, SIGHUP or SIGQUIT, shared by the
// platforms (the simulated PC and a real one).
//
// The handler only records the signal; the stop itself is taken at the
// next stop_check(), which the platform calls between two services. A
// handler that ended the run on the spot could land inside the allocator,
// a stdio call or a half-done bus access, and the exit path allocates,
// writes files and reads the hardware.
//
// A signal that was ignored when the process started (nohup, a script's
// `cmd &`) stays ignored: the caller asked for that.
//
// While the flash is being written (from the first erase to the end of the
// verify) the stop is held: recorded, not taken, so a card is never left
// half-written by Ctrl-C. When the hold ends the stop is taken, after one
// line on stderr saying that it was held.
//
// A wait for a key must not miss a signal that comes just before its read:
// the handler also writes a byte to a pipe, and a wait polls that pipe
// beside its input (stop_fd()).
#pragma once

#include <csignal>

namespace common {

namespace detail {
extern volatile std::sig_atomic_t g_pending;  // the signal recorded, 0: none
void take_pending();
} // namespace detail

// Installs the handlers. `program` names the process in the held-stop
// line; on_stop runs once, outside the handler, with the signal number,
// and is not expected to return (when it does, the process exits with
// 128 + the signal).
void stop_install(const char* program, void (*on_stop)(int sig));

// Takes a pending stop, unless it is held. Inline: the platforms call it
// after every bus access.
inline void stop_check()
{
    if (detail::g_pending != 0) [[unlikely]]
        detail::take_pending();
}

// The run is ending by itself: a signal from now on changes nothing.
void stop_disarm();

// The signal recorded and not yet taken (0: none).
int stop_pending();

// Holds the stop while the flash is written; the holds nest. The last
// release takes a stop that came meanwhile.
void stop_hold();
void stop_release();
bool stop_held();

// The pipe end that becomes readable when a stop is pending, for a wait
// to poll beside its own descriptor; -1 before stop_install, while the
// stop is held, and once the run is ending (a stop taken, or stop_disarm).
int stop_fd();

// A reader of the output that goes away (`... -p NEW.ROM | head`) must not
// kill a run between an erase and its verify: SIGPIPE is ignored, the
// output is lost and the run goes on.
void output_reader_may_leave();

// Standard input, output and error open, each one that was closed on
// /dev/null: the first file a run opens takes the lowest free descriptor,
// and a closed standard input would have the keys read from it (the
// card's content file answering "y" to a forced flash). Call first.
void standard_streams_open();

// Standard output, when it is not a terminal (a terminal already is),
// flushed at the end of each line: a run that ends by a fault or by a
// signal's default action leaves in the file or pipe every line it had
// printed, so a log shows how far it got. Call before anything is
// written to standard output.
void output_flushed_per_line();

} // namespace common
