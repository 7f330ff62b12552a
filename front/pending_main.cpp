// Placeholder until the front end is built; delete this file then.
#include <cstdio>

#include "front/flashcfg.h"

int quorvel_main(int, char**)
{
    std::printf("The front end is not built yet.\n");
    return 1;
}
