#include "platform/common/ati_tables.h"

#include <cstdio>

#include "ati/run.h"
#include "hw/platform.h"
#include "image/files.h"

namespace qv {

bool AtiTables::load(AtiRun& run)
{
    path = "kilnmark.cfg";
    // As the program opens it: a regular file of a sane size only.
    FILE* cfg = image::open_input(path.c_str(), image::TEXT_FILE_MAX);
    if (!cfg) {
        if (const char* alt = hw::platform().config_fallback()) {
            path = alt;
            cfg = image::open_input(alt, image::TEXT_FILE_MAX);
        }
    }
    if (!cfg) {
        path.clear();
        return false;
    }
    readconfig(run, cfg);
    std::fclose(cfg);
    return run.nasic != 0 && run.nrom != 0;
}

} // namespace qv
