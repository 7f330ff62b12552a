// The ATI road's commands, as the front end calls them, each on the run.
#pragma once

#include "ati/run.h"

int ComLnInfo(AtiRun& run);                                             // -i: adapter listing
int ComLnSave(AtiRun& run, char* num, char* fn, char* kb);              // -s: save the ROM
int ComLnProgram(AtiRun& run, char* num, char* fn, char* rb, int mac);  // -p, -u, -pm
// -v and -c: 0 when shown, 1 when there was no adapter or access to show.
int ComHVInfo(AtiRun& run);                                             // -v: board identity
int ComHVChecksum(AtiRun& run);                                         // -c: ROM checksum
int ComSFProgram(AtiRun& run, int anum, char* fn, int mac);             // program a serial-flash board
