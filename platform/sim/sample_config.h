// The sample kilnmark.cfg (examples/kilnmark.cfg), built into the
// simulator so that a machine it writes can be run where no sample is
// installed.
#pragma once

namespace sim {

extern const char* const SAMPLE_CONFIG;

} // namespace sim
