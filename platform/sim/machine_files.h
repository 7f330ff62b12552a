// The files one run of quorvel-sim reads and writes, checked before the
// boot so that nothing is found out only after a flash:
//   - an output (--trace, --state) that is the same file, after links, as
//     another the run reads or writes (the machine file, a content file,
//     a file of the program's, a backup, the other output) is refused,
//     nothing written;
//   - every content file must be writable back: its folder exists and may
//     be written, and an existing file may be written by this user;
//   - every content file (its folder while it does not exist yet) and an
//     existing state file is locked for the whole run, so a second run on
//     the same card waits a little and is then refused.
// Each function returns false with one line in *err.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/sim/machine_spec.h"

namespace sim {

// Another file of the run, and what it is for the message ("a file
// argument of the program").
struct RunFile {
    std::string name, what;
};

// The folder a backup writes in and how the names it takes there begin
// (its kept copies PREFIX..., its temporary ones .PREFIX...).
struct BackupNames {
    std::string folder;  // "" : no backup
    std::string prefix;
};

// outputs: (option, file name), e.g. ("--trace", "t.txt"), each checked
// against the machine file (machine_path "" for the built-in machine),
// the content files, `others`, the outputs before it and the backup's
// names.
bool check_outputs(const MachineSpec& sheet, const std::string& machine_path,
                   const std::vector<std::pair<std::string, std::string>>& outputs,
                   const std::vector<RunFile>& others, const BackupNames& backup, std::string* err);

bool check_content_writable(const MachineSpec& sheet, std::string* err);

// The locks stay held until the process ends.
bool lock_run_files(const MachineSpec& sheet, const std::string& state_path, std::string* err);

} // namespace sim
