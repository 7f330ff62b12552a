// The ATI road's configuration tables (kilnmark.cfg), loaded as the
// program loads them, for a front door that runs ATI operations on its
// own behalf (a save for a backup, an identification for a description).
// Released, and the counts put back to 0, when the holder goes.
#pragma once

#include <string>

namespace qv {

struct AtiTables {
    AtiTables() = default;
    AtiTables(const AtiTables&) = delete;
    AtiTables& operator=(const AtiTables&) = delete;
    ~AtiTables();

    // kilnmark.cfg of the working directory, else the platform's fallback.
    // False when the program would stop before any command: no file, no
    // memory, no chip or no part in it.
    bool load();
    std::string path;  // the file read ("" : none)

private:
    bool allocated_ = false;
};

} // namespace qv
