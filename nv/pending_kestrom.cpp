// Placeholder until the NVIDIA road is built; delete this file then.
#include <cstdio>

#include "nv/kestrom.h"

int kestrom(int, char**)
{
    std::printf("The NVIDIA road is not built yet.\n");
    return 1;
}
