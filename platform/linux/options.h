// The platform's own options: long options before the program's
// arguments (which are all single-dash letters or file names), ended by
// "--" or by the first argument that is not one of them.
#pragma once

#include <string>

#include "platform/common/long_options.h"

namespace linuxp {

// The options quorvel-sim takes too (common::DoorOptions; a backup_dir of
// "" is the working directory), and the native door's own.
struct Options : common::DoorOptions {
    bool allow_bound_driver = false;  // touch a card even with a kernel driver on it
    int first_program_arg = 1;  // index into argv
    std::string error;          // a bad option: the one line to show
};

Options parse_options(int argc, char** argv);

extern const char* const USAGE;

} // namespace linuxp
