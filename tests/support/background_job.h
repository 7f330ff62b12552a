// #include "tests/support/background_job.h"
//
// Runs `job` as a job in the background on a terminal of its own: a child
// leads a new session with a pseudo terminal as its controlling terminal,
// and its own child, in a process group of its own, calls job(tty). What
// only such a job meets (SIGTTOU when it sets the terminal's mode) can so
// be tested without the test's own terminal.
//
// Returns what job returned, or BG_NO_TERMINAL, or BG_STOPPED for a job
// the terminal stopped (it is killed then; a stopped job never ends by
// itself), or BG_DIED for one that ended otherwise or not within three
// seconds.
#pragma once

#include <functional>

constexpr int BG_NO_TERMINAL = 90;
constexpr int BG_STOPPED = 92;
constexpr int BG_DIED = 93;

int run_as_background_job(const std::function<int(int tty)>& job);
