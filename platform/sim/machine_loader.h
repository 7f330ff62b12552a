// Reads a machine file (TOML) into a MachineSpec, checking every key, type
// and allowed value. Unknown keys are errors. On failure *err is one line:
// "FILE: KEY: PROBLEM" (KEY like card[1].flash.part).
#pragma once

#include <string>
#include <vector>

#include "platform/sim/machine_spec.h"

namespace sim {

// From a file; relative content paths resolve against the file's folder.
bool load_machine_file(const std::string& path, MachineSpec* out, std::string* err);

// From text; `source` names it in messages, `base_dir` resolves content paths.
bool load_machine_text(const std::string& text, const std::string& source,
                       const std::string& base_dir, MachineSpec* out, std::string* err);

// s with every control character written as an escape (\n, \t, \xNN),
// so a message that quotes a key, a value or a file name stays one line.
std::string one_line(const std::string& s);

// The built-in machine (no --machine): one AGP ATI card with a parallel
// SST39VF512 whose content lives in "quorvel-card.rom" in the working
// directory; without that file the part holds default_bios().
MachineSpec default_machine();
extern const char* const DEFAULT_MACHINE_TOML;

// The sample BIOS of the built-in card: a 64 KB expansion ROM image.
std::vector<uint8_t> default_bios();

} // namespace sim
