// Placeholder until the parallel-flash commands are built; delete this file then.
#include <cstdio>

#include "ati/aticmd.h"

int ComLnSave(char*, char*, char*)
{
    std::printf("The save command is not built yet.\n");
    return 1;
}

int ComLnProgram(char*, char*, char*, int)
{
    std::printf("The program command is not built yet.\n");
    return 1;
}

void ComHVInfo() { std::printf("The identity command is not built yet.\n"); }
void ComHVChecksum() { std::printf("The checksum command is not built yet.\n"); }
