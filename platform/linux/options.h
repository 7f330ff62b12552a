// The platform's own options: long options before the program's
// arguments (which are all single-dash letters or file names), ended by
// "--" or by the first argument that is not one of them.
#pragma once

#include <string>

namespace linuxp {

struct Options {
    bool allow_bound_driver = false;  // touch a card even with a kernel driver on it
    bool help = false;
    bool version = false;
    bool no_backup = false;      // no backup before a write
    bool fast = false;           // waits on the part end when it says it is ready
    std::string backup_dir;      // where the backups go ("" : the working directory)
    std::string describe_card;   // write this machine's description there instead of running
    std::string restore;         // put this backup back instead of running
    int first_program_arg = 1;  // index into argv
    std::string error;          // a bad option: the one line to show
};

Options parse_options(int argc, char** argv);

extern const char* const USAGE;

} // namespace linuxp
