// A verified copy of a card's ROM before anything writes its flash.
//
// Before a command that writes flash (-p, -u, -pm on an ATI card; the
// program command of the NVIDIA road, on each of two cards), the card's
// ROM is saved twice with the program's own save command, the two copies
// are compared, and one is kept as
//   quorvel-backup-BB-DD-YYYYMMDD-HHMMSS.rom   (bus, device in hex; local time)
// in the folder given (created when missing) or the working directory.
// One line on stderr says where. When no such copy can be made, nothing is
// written: one line says why and the front door ends the run with
// BACKUP_REFUSED. The save commands' own output never reaches stdout, so
// the program's output is the same with and without a backup.
//
// Everything goes through the program's hardware layer (the seam), so the
// same code serves every front door.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace qv {

// The front doors' status for a run refused before the program ran.
constexpr int BACKUP_REFUSED = 125;

// How every name a backup takes in its folder begins (its temporary files
// with a dot before it), so that a front door can keep its other files off
// them.
constexpr const char* BACKUP_NAME_PREFIX = "quorvel-backup-";

// Runs before quorvel_main with the same arguments. dir: the folder for
// the backups ("" or null: the working directory); who: the front door's
// name for its stderr lines. Returns 0 when the program may run (every
// card it would write has its backup, or it writes none), else
// BACKUP_REFUSED after its one line.
int backup_before_write(const char* dir, int argc, char** argv, const char* who);

// ---- The steps, for the tests --------------------------------------------------

// ATI road: the command line (common options removed as the program
// removes them) writes flash; *adapter the adapter it names.
bool ati_command_writes(int argc, char* const* argv, int* adapter);
// NVIDIA road: the command the driver's scan takes is the program command.
bool nv_command_writes(int argc, char* const* argv);

// One save into `path`: true with the bytes the save says it saved in
// *size; false with the save's reason in *why.
using SaveFn = bool (*)(void* ctx, const std::string& path, uint32_t* size, std::string* why);

// The backup of one card in `dir` ("" : the working directory): makes the
// folder, saves twice through `save`, compares, keeps one copy under its
// name with `stamp` (YYYYMMDD-HHMMSS), never replacing an older backup.
// True with the kept path in *kept; false with one reason in *why.
bool keep_backup(const std::string& dir, uint8_t bus, uint8_t device, const std::string& stamp,
                 SaveFn save, void* ctx, std::string* kept, std::string* why);

// The file name of a backup (without folder): BB, DD in hex.
std::string backup_name(uint8_t bus, uint8_t device, const std::string& stamp, int copy);

} // namespace qv
