// TOML text for the --state dump: strings, keys and integer lists written
// so that any TOML reader reads them back as they were.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// A TOML basic string; bytes outside printable ASCII as \u00XX.
std::string toml_string(const std::string& s);
// A bare key when it may be one, else a quoted key.
std::string toml_key(const std::string& k);
// [0x1, 0x2A] (hex, no padding).
std::string toml_list(const std::vector<uint32_t>& v);

} // namespace sim
