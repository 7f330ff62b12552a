// The options of one run of the program, as the front end read them from
// the command line, and the diagnostic print they switch on. Below both
// roads: each road's run holds its own copy.
#pragma once

struct RunOptions {
    int uncheck = 0;    // -u: the card-number comparison counts as a match
    int force = 0;      // -f: override the refusals that say so
    int debugMode = 0;  // -d: diagnostic lines
};

// The flags of the run in progress, until each road's run holds them.
extern int uncheck;
extern int force;
extern int debugMode;

// Prints like printf, flushed at once, only when debugMode is set.
void dprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
