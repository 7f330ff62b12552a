// The options of one run of the program, as the front end read them from
// the command line, and the diagnostic print they switch on. Below both
// roads: each road's run holds its own copy.
#pragma once

struct RunOptions {
    int uncheck = 0;    // -u: the card-number comparison counts as a match
    int force = 0;      // -f: override the refusals that say so
    int debugMode = 0;  // -d: diagnostic lines
};

// Prints like printf, flushed at once, only when options.debugMode is set.
void dprintf(const RunOptions& options, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
