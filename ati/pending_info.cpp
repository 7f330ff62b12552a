// Placeholder until the adapter listing is built; delete this file then.
#include <cstdio>

#include "ati/aticmd.h"

int ComLnInfo()
{
    std::printf("The adapter listing is not built yet.\n");
    return 1;
}
