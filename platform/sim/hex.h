// Hexadecimal numbers in the simulator's own texts (trace lines, refusals,
// the state dump): "0x" and at least `digits` upper-case digits.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace sim {

inline std::string hex(uint64_t v, int digits)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%0*llX", digits, static_cast<unsigned long long>(v));
    return buf;
}

} // namespace sim
