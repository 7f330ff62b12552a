// Fuzz target: the kilnmark.cfg reader over a hostile file, once quiet and
// once with the diagnostic echo of every record (-d). The tables must stay
// within their fixed sizes and every text in them must end inside its
// field, whatever the file holds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ati/run.h"
#include "fuzz/support.h"

namespace {

bool ends_inside(const char* field, size_t cap) { return std::memchr(field, 0, cap) != nullptr; }

void read_once(const uint8_t* data, size_t size, int debug)
{
    // fmemopen refuses an empty buffer on some C libraries: an empty file
    // is then the same as /dev/null.
    FILE* fp = size ? fmemopen(const_cast<uint8_t*>(data), size, "rb") : std::fopen("/dev/null", "rb");
    if (!fp)
        return;
    // Each read on a fresh run, as each run of the program has.
    const std::unique_ptr<AtiRun> run = new_ati_run();
    fuzz::check(run != nullptr, "no memory for the run");
    run->options.debugMode = debug;
    readconfig(*run, fp);
    std::fclose(fp);
    const AtiRun& r = *run;

    fuzz::check(r.nasic <= MAX_ASIC && r.nrom <= MAX_ROM, "table count past its table");
    fuzz::check(r.errorcount != 0, "repeat count of 0 left in place");
    fuzz::check(ends_inside(r.linebuf, sizeof r.linebuf), "word buffer not terminated");
    for (int i = 0; i < r.nasic; ++i) {
        const ASICINFO& a = r.asicinfo[i];
        fuzz::check(ends_inside(a.ref, sizeof a.ref) && ends_inside(a.desc, sizeof a.desc), "asic text not terminated");
        fuzz::check((a.id & ~a.idmask) == 0, "asic ID not masked");
        fuzz::check(a.ninit <= 16 && a.nend <= 16 && a.nenable <= 8 && a.ndisable <= 8, "register list past its array");
    }
    for (int i = 0; i < r.nrom; ++i)
        fuzz::check(ends_inside(r.rominfo[i].desc, sizeof r.rominfo[i].desc), "rom text not terminated");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::quiet_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    read_once(data, size, 0);
    read_once(data, size, 1);
    return 0;
}
