// Placeholder until serial-flash programming is built; delete this file then.
#include <cstdio>

#include "ati/aticmd.h"

int ComSFProgram(int, char*, int)
{
    std::printf("Serial flash programming is not built yet.\n");
    return 1;
}
