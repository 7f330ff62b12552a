#include "platform/common/ati_tables.h"

#include <cstdio>
#include <cstdlib>

#include "ati/config.h"
#include "hw/platform.h"
#include "image/files.h"

namespace qv {

bool AtiTables::load()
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
    asicinfo = static_cast<ASICINFO*>(std::calloc(MAX_ASIC, sizeof(ASICINFO)));
    rominfo = static_cast<ROMINFO*>(std::calloc(MAX_ROM, sizeof(ROMINFO)));
    allocated_ = true;
    if (asicinfo && rominfo)
        readconfig(cfg);
    std::fclose(cfg);
    return asicinfo && rominfo && nasic != 0 && nrom != 0;
}

AtiTables::~AtiTables()
{
    if (!allocated_)
        return;
    std::free(asicinfo);
    std::free(rominfo);
    asicinfo = nullptr;
    rominfo = nullptr;
    nasic = nrom = 0;
}

} // namespace qv
