// Fuzz target: the machine-file loader over hostile text, and the boot of
// every machine it accepts. A refusal must be one line naming the file;
// an accepted machine must boot or refuse the same way, never crash.
// Content paths resolve against an empty scratch folder.
#include <cstdint>
#include <string>

#include "fuzz/support.h"
#include "platform/sim/machine.h"
#include "platform/sim/machine_loader.h"

namespace {

constexpr const char* SOURCE = "fuzz.toml";

bool one_line_naming_file(const std::string& err)
{
    return err.rfind(SOURCE, 0) == 0 && err.find('\n') == std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::quiet_stdout();
    (void)fuzz::scratch_dir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    sim::MachineSpec machine;
    std::string err;
    if (!sim::load_machine_text(text, SOURCE, fuzz::scratch_dir(), &machine, &err)) {
        fuzz::check(one_line_naming_file(err), "loader refusal is not one line naming the file");
        return 0;
    }
    sim::Machine m;
    err.clear();
    if (!m.boot(machine, &err)) {
        fuzz::check(one_line_naming_file(err), "boot refusal is not one line naming the file");
        return 0;
    }
    (void)m.state_toml();
    return 0;
}
