// The ATI road's commands, as the front end calls them.
#pragma once

int ComLnInfo();                                          // -i: adapter listing
int ComLnSave(char* num, char* fn, char* kb);             // -s: save the ROM
int ComLnProgram(char* num, char* fn, char* rb, int mac); // -p, -u, -pm
// -v and -c: 0 when shown, 1 when there was no adapter or access to show.
int ComHVInfo();                                          // -v: board identity
int ComHVChecksum();                                      // -c: ROM checksum
int ComSFProgram(int anum, char* fn, int mac);            // program a serial-flash board
