// A verified copy of every byte a flash write can change, kept before the
// write touches the card.
//
// Before a command that writes flash (-p, -u, -pm on an ATI card; the
// program command of the NVIDIA road, on each of two cards), the whole
// part of each card it would write, as far as the road can read it (the
// 128 KB ROM window of an ATI card, the whole EEPROM of an NVIDIA card by
// its identification), is read twice through the road's own reads, the
// two compared, written to a hidden file in the folder given (created
// when missing) or the working directory, and read back. When the program
// first writes that card (hw::FlashWriteGuard) the copy is kept as
//   quorvel-backup-BB-DD[-PARTNUMBER]-YYYYMMDD-HHMMSS.rom
// (bus, device in hex; the BIOS part number the ATI road reads in the ROM;
// local time), with one line on stderr saying where. A run that ends
// without writing the card keeps nothing. When no copy can be made,
// nothing is written: one line says why and the front door ends the run
// with BACKUP_REFUSED. The reads' own output never reaches stdout, so the
// program's output is the same with and without a backup.
//
// A hidden copy is removed on every way out of the run that made it (a
// stop signal too); one a dead run left (a power cut, a kill) is removed
// by the next run that backs up into that folder. One of a live run is
// never touched.
//
// Everything goes through the program's hardware layer (the seam), so the
// same code serves every front door.
#pragma once

#include <cstdint>
#include <string>

#include "hw/card_scan.h"
#include <vector>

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
// card it would write has its copy ready, or it writes none), else
// BACKUP_REFUSED after its one line.
int backup_before_write(const char* dir, int argc, char** argv, const char* who);

// The copy of the card at bus:device on the road CheckVGABIOS found (0
// ATI, 1 NVIDIA) with its scan, for a front door that writes that card
// itself (a restore). 0, or BACKUP_REFUSED after its line.
int backup_card(const char* dir, int road, const CardScan& scan, uint8_t bus, uint8_t device, const char* who);

// ---- The steps, for the tests --------------------------------------------------

// ATI road: the command line (common options removed as the program
// removes them) writes flash; *adapter the adapter it names.
bool ati_command_writes(int argc, char* const* argv, int* adapter);
// NVIDIA road: the command the driver's scan takes is the program command.
bool nv_command_writes(int argc, char* const* argv);

// One read of the whole part into *out; false with the reason in *why.
using ReadFn = bool (*)(void* ctx, std::vector<uint8_t>* out, std::string* why);

// The BIOS part number a road reads in a copy ("" : none).
using PartFn = std::string (*)(const std::vector<uint8_t>& copy);

// A copy read and on the disk under its hidden name, not yet kept.
struct PendingBackup {
    std::string dir;   // "" : the working directory
    std::string temp;  // its hidden file
    int fd = -1;       // open and locked while the run lives
    uint8_t bus = 0, device = 0;
    std::string part;  // the BIOS part number for the name ("" : none)
    std::string stamp;
    size_t size = 0;
};

// Makes the folder, removes what dead runs left there, reads twice through
// `read`, compares, writes the hidden file and reads it back. True with
// *out filled; false with one reason in *why (and nothing left behind).
// part: names the copy by the part number it finds (null: none).
bool read_backup(const std::string& dir, uint8_t bus, uint8_t device, PartFn part, const std::string& stamp,
                 ReadFn read, void* ctx, PendingBackup* out, std::string* why);
// Keeps it under its name, never replacing an older backup. True with the
// path in *kept; false with the reason (the hidden file is removed).
bool keep_backup(PendingBackup* b, std::string* kept, std::string* why);
// Removes the hidden file of a copy that is not kept.
void drop_backup(PendingBackup* b);
// Removes the hidden files dead runs left in dir; returns how many.
int clean_stale_backups(const std::string& dir);

// The file name of a backup (without folder): BB, DD in hex; part as read
// (a character that does not belong in a file name becomes '_').
std::string backup_name(uint8_t bus, uint8_t device, const std::string& part, const std::string& stamp,
                        int copy);
// The card a backup's file name names; false for another name.
bool backup_slot(const std::string& path, uint8_t* bus, uint8_t* device);

} // namespace qv
