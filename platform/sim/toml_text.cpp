/*
 * Writes strings, keys and integer lists as TOML text; a key goes through the string escaper only
 * when it cannot stand bare.
 */
#include "platform/sim/toml_text.h"

#include <cctype>
#include <cstdio>

#include "platform/sim/hex.h"

namespace sim {

namespace {

bool bare_key(const std::string& k)
{
    // TOML has no empty bare key, so toml_key writes this one as "".
    if (k.empty())
        return false;
    for (char c : k)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'))
            return false;
    return true;
}

} // namespace

std::string toml_string(const std::string& s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string toml_key(const std::string& k) { return bare_key(k) ? k : toml_string(k); }

std::string toml_list(const std::vector<uint32_t>& v)
{
    std::string s = "[";
    for (size_t i = 0; i < v.size(); ++i)
        s += (i ? ", " : "") + hex(v[i], 1);
    return s + "]";
}

} // namespace sim
