#include "platform/common/toml_text.h"

#include <cstdio>

namespace common {

namespace {

bool control(unsigned char c) { return c < 0x20 || c == 0x7F; }

// The length of the UTF-8 sequence at s[i] (1 to 4), or 0 when the byte
// there starts none: a stray continuation byte, an overlong form, a
// surrogate, a code point past U+10FFFF, or a sequence cut short.
size_t utf8_length(std::string_view s, size_t i)
{
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80)
        return 1;
    size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // the second byte's range
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        lo = c == 0xE0 ? 0xA0 : 0x80;
        hi = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        lo = c == 0xF0 ? 0x90 : 0x80;
        hi = c == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (i + n > s.size())
        return 0;
    for (size_t k = 1; k < n; ++k) {
        const unsigned char b = static_cast<unsigned char>(s[i + k]);
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF))
            return 0;
    }
    return n;
}

void escaped(std::string& out, unsigned char c)
{
    char b[8];
    std::snprintf(b, sizeof b, "\\u%04X", c);
    out += b;
}

// A basic string of `s`, its UTF-8 kept as it is when `utf8`, else every
// byte taken for the character of its number.
std::string basic_string(std::string_view s, bool utf8)
{
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const size_t n = utf8 ? utf8_length(s, i) : (c < 0x80 ? 1 : 0);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (n == 0 || control(c)) {
            escaped(out, c);
        } else {
            out.append(s.substr(i, n));
            i += n;
            continue;
        }
        ++i;
    }
    return out + "\"";
}

} // namespace

std::string toml_text(std::string_view s) { return basic_string(s, true); }

std::string toml_cells(std::string_view s) { return basic_string(s, false); }

bool toml_exact(std::string_view s)
{
    for (size_t i = 0; i < s.size();) {
        const size_t n = utf8_length(s, i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

std::string toml_key(std::string_view k)
{
    bool bare = !k.empty();
    for (char ch : k) {
        const unsigned char c = static_cast<unsigned char>(ch);
        bare = bare && ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-');
    }
    return bare ? std::string(k) : toml_text(k);
}

std::string toml_list(const std::vector<uint32_t>& v)
{
    std::string s = "[";
    for (size_t i = 0; i < v.size(); ++i) {
        char b[16];
        std::snprintf(b, sizeof b, "0x%X", v[i]);
        s += (i ? ", " : "") + std::string(b);
    }
    return s + "]";
}

std::string toml_comment(std::string_view text)
{
    std::string out = text.empty() ? "#" : "# ";
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const size_t n = utf8_length(text, i);
        if (c == '\n' || c == '\r')
            out += ' ';
        else if (n == 0 || (control(c) && c != '\t'))
            out += '?';
        else
            out.append(text.substr(i, n));
        i += n ? n : 1;
    }
    return out + "\n";
}

} // namespace common
