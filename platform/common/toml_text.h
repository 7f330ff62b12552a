// TOML text, written one way by everything that writes it: the machine
// files of the rehearsal and the card description, and the simulator's
// --state dump. A TOML document is UTF-8 and its basic strings hold no
// bare control character, so a string is written with ", \ and the
// control characters (0x00-0x1F, 0x7F) escaped and its UTF-8 as it is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// A TOML basic string holding `s`. A byte that is no part of UTF-8 cannot
// stand in a TOML document: it is written as the character of its number
// (\u00XX), which keeps the text TOML but reads back as other bytes; a
// writer that must read back what it wrote asks toml_exact() first.
std::string toml_text(std::string_view s);

// Whether toml_text(s) reads back as `s` (whether `s` is UTF-8).
bool toml_exact(std::string_view s);

// A row of screen cells as a TOML basic string: each byte one character,
// U+0000 to U+00FF, so that a row's characters line up with its cells'
// attribute bytes whatever the code page draws.
std::string toml_cells(std::string_view s);

// A bare key when it may be one, else a quoted one.
std::string toml_key(std::string_view k);

// [0x1, 0x2A] (hex, no padding).
std::string toml_list(const std::vector<uint32_t>& v);

// "# text\n" ("#\n" for no text): one line, with every byte a comment may
// not hold (a control character but tab, a byte that is no part of
// UTF-8) written as "?" and a line end as a space.
std::string toml_comment(std::string_view text);

} // namespace common
