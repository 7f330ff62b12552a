/*
 * Gives a fuzz target silent standard output, a private working folder and a fatal check. The
 * first scratch_dir call makes the folder and enters it; later calls just return its path.
 */
#include "fuzz/support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace fuzz {

void quiet_stdout()
{
    if (std::getenv("QV_FUZZ_VERBOSE"))
        return;
    std::fflush(stdout);
    if (!std::freopen("/dev/null", "w", stdout))
        std::fprintf(stderr, "fuzz: cannot silence standard output\n");
}

const std::string& scratch_dir()
{
    static const std::string dir = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/qv-fuzz-XXXXXX";
        if (!mkdtemp(tmpl.data()) || chdir(tmpl.c_str()) != 0) {
            std::fprintf(stderr, "fuzz: cannot make a scratch folder\n");
            std::abort();
        }
        return tmpl;
    }();
    // Registered after dir is built, so at exit the handler runs before dir is destroyed and can
    // still read the path. An abort skips the handler and leaves the folder behind.
    static const bool cleaned = [] {
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(scratch_dir(), ec);
        });
        return true;
    }();
    (void)cleaned;
    return dir;
}

void check(bool ok, const char* what)
{
    if (ok)
        return;
    std::fprintf(stderr, "fuzz: broken promise: %s\n", what);
    std::abort();
}

} // namespace fuzz
