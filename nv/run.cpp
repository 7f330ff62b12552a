// A fresh run of the NVIDIA road.
#include "nv/run.h"

std::unique_ptr<NvRun> new_nv_run(const CardScan& scan)
{
    auto run = std::make_unique<NvRun>();
    run->scan = scan;
    return run;
}
