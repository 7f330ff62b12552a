// The progress line of the ATI road's long operations (erase, programming,
// verification, the lock check): shown on standard error only when it is a
// terminal, redrawn in place, and wiped when the operation ends, so the
// terminal is left as standard output made it. Standard output and the exit
// status never change; with standard error not a terminal nothing at all is
// written.
//
//   ProgressLine p("Programming", len);   // draws "Programming   0%"
//   for (...) p.at(done);                 // redraws when the percentage moves
//   // leaving the scope (or p.end()) wipes it, on every way out
#pragma once

#include <cstdint>

struct ProgressLine {
    // total 0: no fraction, the line shows the label alone ("Erasing ...").
    ProgressLine(const char* what, uint32_t total);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // `done` of `total` units are finished. Cheap when nothing changes.
    void at(uint32_t done)
    {
        if (shown && total != 0)
            redraw(done);
    }
    // Wipes the line now; later calls do nothing.
    void end();

    const char* what;
    uint32_t total;
    bool shown = false;
    int percent = -1;

private:
    void redraw(uint32_t done);
};
