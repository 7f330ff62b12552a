// The long options of quorvel's commands, read one way everywhere: the
// options both front doors take (the backup, the description, the
// restore), each door's own, and the rehearsal's. "--opt VALUE" and
// "--opt=VALUE" are one; an option given twice, a flag given a value, a
// value missing or empty and an unknown option are refused with one line.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace common {

struct LongOption {
    const char* name;    // "--backup-dir"
    std::string* value;  // where the value goes; null: a flag
    bool* flag;          // set when a flag is given; null for a value
    const char* need;    // what a value is, for "--backup-dir needs a folder name"
};

// How a command's arguments are laid out.
struct OptionSyntax {
    // The program's arguments follow the options: they start at "--" (which
    // is skipped) or at the first argument that does not start with "--".
    // Otherwise every argument is an option.
    bool program_args;
    const char* unknown_hint;  // said after an unknown option: "(quorvel --help)"
};

struct OptionsRead {
    int next = 0;       // the first argument that is no option
    std::string error;  // "" : all read
};

// Reads argv[first ...] against `options`, each at most once.
OptionsRead read_long_options(int argc, char** argv, int first, std::span<const LongOption> options,
                              const OptionSyntax& syntax);

// The options both front doors take.
struct DoorOptions {
    std::string backup_dir;     // where the backup before a write goes
    bool no_backup = false;     // no backup before a write
    bool fast = false;          // waits end when the part says it is ready
    std::string describe_card;  // describe the machine's display cards there instead of running
    std::string restore;        // put this backup back instead of running
    bool help = false;
    bool version = false;
};

// The rows of the shared options, to go with a door's own.
std::vector<LongOption> door_option_rows(DoorOptions& o);

// A combination the shared options refuse (one line), "" when none;
// `program_args` says whether the program was given arguments.
std::string door_options_clash(const DoorOptions& o, bool program_args);

} // namespace common
