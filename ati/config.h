// kilnmark.cfg: the ATI chips and parallel flash parts the program knows,
// as records, and the reader that fills them.
#pragma once

#include <cstdint>
#include <cstdio>

// One asic or asic_sf entry with the register lists that follow it.
struct ASICINFO {
    char ref[8];  // keyword that made the record, as written ("asic", "ASIC_SF", ...)
    uint16_t id;  // device ID, already ANDed with idmask
    uint16_t idmask;
    char desc[16];
    uint16_t flreg;  // flash-presence register; 0xFFFF: no test
    uint32_t flmask;
    uint32_t flval;
    uint16_t ninit, nres, nend, nenable, ndisable;
    uint16_t initreg[16];
    uint32_t initand[16];
    uint32_t initor[16];
    uint32_t initval[16];  // previous values, saved when access is opened
    uint32_t initand2[16];
    uint32_t initor2[16];
    uint16_t endreg[16];
    uint32_t endand[16];
    uint32_t endor[16];
    uint16_t enreg[8];
    uint32_t enand[8];
    uint32_t enor[8];
    uint16_t disreg[8];
    uint32_t disand[8];
    uint32_t disor[8];
};

// One rom entry: a parallel flash part.
struct ROMINFO {
    uint16_t id;  // device code * 256 + manufacturer code
    char desc[16];
    uint32_t size;
    uint32_t segsize;  // 0: byte-wise programming
};

constexpr int MAX_ASIC = 64;
constexpr int MAX_ROM = 256;

struct AtiRun;

// Fills the run's tables and counts from the file (their echo with -d).
// kilnmark.cfg of the working folder, else the platform's fallback, opened
// as the program reads it: a regular file of a sane size only (a folder
// opens on some systems but yields only a read error, a device such as
// /dev/zero never ends and a pipe's open waits for a writer).
// *path: the name opened. Null when neither opens.
FILE* open_kilnmark(const char** path);
void readconfig(AtiRun& run, FILE* fp);
// The next word into run.linebuf: its length, -1 at the end of the file.
int nextword(AtiRun& run, FILE* fp);
void nextline(FILE* fp);
