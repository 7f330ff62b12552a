// The kernel's map of physical addresses (/proc/iomem) or ports
// (/proc/ioports): who owns which range, nested by indentation.
//
// Used before a BAR is moved: the new range must be free, or lie within
// the card's own ranges, so that no BAR lands on RAM or on another device.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace linuxp {

struct IoRange {
    uint64_t start = 0, end = 0;  // inclusive
    int depth = 0;                // nesting level (two spaces each)
    std::string name;             // "System RAM", "PCI Bus 0000:00", "0000:01:00.0", ...
};

// Parses the text of /proc/iomem or /proc/ioports; lines that are not
// "start-end : name" are skipped.
std::vector<IoRange> parse_iomem(const std::string& text);

// Reads and parses a file; empty when it cannot be read.
std::vector<IoRange> read_iomem(const std::string& path);

// Whether [start, end] may be decoded by the function named own: every
// range it overlaps is own's (or inside one of own's), or a bus window
// ("PCI Bus ...") that holds it whole, and at least one such window holds
// it. Returns "" when it may, else the name of the first range in the way
// ("no PCI bus window" when none holds it).
std::string range_conflict(const std::vector<IoRange>& map, uint64_t start, uint64_t end, const std::string& own);

} // namespace linuxp
