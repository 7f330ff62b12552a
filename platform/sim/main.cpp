// quorvel-sim: placeholder until the simulated PC is built.
#include <cstdio>

int main()
{
    std::puts("quorvel-sim is not built yet.");
    return 1;
}
