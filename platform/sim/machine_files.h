// The files one run of quorvel-sim reads and writes, checked before the
// boot so that nothing is found out only after a flash:
//   - an output (--trace, --state) that is also an input (the machine
//     file, a content file) is refused, nothing written;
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

// outputs: (option, file name), e.g. ("--trace", "t.txt"); machine_path ""
// for the built-in machine.
bool check_outputs(const MachineSpec& spec, const std::string& machine_path,
                   const std::vector<std::pair<std::string, std::string>>& outputs, std::string* err);

bool check_content_writable(const MachineSpec& spec, std::string* err);

// The locks stay held until the process ends.
bool lock_run_files(const MachineSpec& spec, const std::string& state_path, std::string* err);

} // namespace sim
