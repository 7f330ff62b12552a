// Helpers the fuzz targets share: quiet output, a scratch folder, and the
// check that turns a broken promise of a reader into a finding.
#pragma once

#include <string>

namespace fuzz {

// Standard output goes to /dev/null: the program prints freely, and the
// fuzzer's own report on standard error stays readable. QV_FUZZ_VERBOSE
// set in the environment keeps it (to look at what one input does).
void quiet_stdout();

// A fresh folder under $TMPDIR (or /tmp), made once per process and made
// the working directory; the program writes and reads its files there.
const std::string& scratch_dir();

// A reader broke one of its documented promises: name it on standard
// error and abort, which libFuzzer and the replay driver report as a crash.
void check(bool ok, const char* what);

} // namespace fuzz
