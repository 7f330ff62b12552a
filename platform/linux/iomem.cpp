#include "platform/linux/iomem.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace linuxp {

std::vector<IoRange> parse_iomem(const std::string& text)
{
    std::vector<IoRange> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos)
            eol = text.size();
        const std::string line = text.substr(pos, eol - pos);
        pos = eol + 1;
        size_t i = 0;
        while (i < line.size() && line[i] == ' ')
            ++i;
        const int depth = static_cast<int>(i / 2);
        char* p = nullptr;
        const char* s = line.c_str() + i;
        if (!std::isxdigit(static_cast<unsigned char>(*s)))
            continue;
        unsigned long long a = std::strtoull(s, &p, 16);
        if (*p != '-')
            continue;
        const char* q = p + 1;
        if (!std::isxdigit(static_cast<unsigned char>(*q)))
            continue;
        unsigned long long b = std::strtoull(q, &p, 16);
        if (std::string(p, 3) != " : " || b < a)
            continue;
        out.push_back(IoRange{a, b, depth, std::string(p + 3)});
    }
    return out;
}

std::vector<IoRange> read_iomem(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f)
        return {};
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    std::fclose(f);
    return parse_iomem(text);
}

std::string range_conflict(const std::vector<IoRange>& map, uint64_t start, uint64_t end, const std::string& own)
{
    // Within one of the card's own ranges: the kernel gave it to the card.
    for (const IoRange& r : map)
        if (r.name == own && r.start <= start && end <= r.end)
            return {};
    int own_depth = -1;  // >= 0 while passing the children of an own range
    bool in_window = false;
    for (const IoRange& r : map) {
        if (own_depth >= 0 && r.depth <= own_depth)
            own_depth = -1;
        if (own_depth >= 0)
            continue;
        if (r.name == own) {
            own_depth = r.depth;
            continue;
        }
        if (r.end < start || r.start > end)
            continue;
        const bool window = r.name.compare(0, 8, "PCI Bus ") == 0;
        if (window && r.start <= start && end <= r.end) {
            in_window = true;
            continue;  // a bridge window that holds the range: its children decide
        }
        return r.name;
    }
    // Outside every bus window the card's cycles would reach nobody, or a
    // range the kernel does not list (firmware's, the CPU's).
    return in_window ? std::string() : std::string("no PCI bus window");
}

} // namespace linuxp
