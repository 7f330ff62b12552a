#include "platform/common/ati_tables.h"

#include <cstdio>

#include "ati/run.h"
#include "ati/config.h"

namespace qv {

bool AtiTables::load(AtiRun& run)
{
    const char* name = nullptr;
    FILE* cfg = open_kilnmark(&name);
    if (!cfg) {
        path.clear();
        return false;
    }
    path = name;
    readconfig(run, cfg);
    std::fclose(cfg);
    return run.nasic != 0 && run.nrom != 0;
}

} // namespace qv
