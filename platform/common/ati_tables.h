// The ATI road's configuration tables (kilnmark.cfg), loaded into a run as
// the program loads them, for a front door that runs ATI operations on its
// own behalf (a save for a backup, an identification for a description).
#pragma once

#include <string>

struct AtiRun;

namespace qv {

struct AtiTables {
    // kilnmark.cfg of the working directory, else the platform's fallback,
    // into run's tables. False when the program would stop before any
    // command: no file, no chip or no part in it.
    bool load(AtiRun& run);
    std::string path;  // the file read ("" : none)
};

} // namespace qv
