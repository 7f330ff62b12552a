/*
 * Looks up PCI functions in a folder laid out like the kernel's sysfs device folder.
 * list_functions finds the names, and each name, with the same root, then leads to that function's
 * resources or driver. Nothing is cached, so each call sees the current files. A folder or file
 * that cannot be read gives an empty or unused result, not an error.
 */
#include "platform/linux/pci_sysfs.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace linuxp {

namespace {

// Takes exactly len digits, with no sign, blank or prefix allowed. out is written only on success.
bool hex_field(const std::string& s, size_t pos, size_t len, unsigned max, unsigned* out)
{
    if (pos + len > s.size())
        return false;
    unsigned v = 0;
    for (size_t i = pos; i < pos + len; ++i) {
        const char c = s[i];
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0)
            return false;
        v = v * 16 + static_cast<unsigned>(d);
    }
    if (v > max)
        return false;
    *out = v;
    return true;
}

} // namespace

bool parse_function_name(const std::string& name, uint8_t* bus, uint8_t* devfn)
{
    // DDDD:BB:DD.F
    unsigned domain, b, d, f;
    if (name.size() != 12 || name[4] != ':' || name[7] != ':' || name[10] != '.')
        return false;
    // The limits 0x1F and 7 make device and function fit one byte: 0x1F << 3 | 7 is 0xFF.
    if (!hex_field(name, 0, 4, 0xFFFF, &domain) || !hex_field(name, 5, 2, 0xFF, &b) ||
        !hex_field(name, 8, 2, 0x1F, &d) || !hex_field(name, 11, 1, 7, &f))
        return false;
    if (domain != 0)
        return false;
    *bus = static_cast<uint8_t>(b);
    *devfn = static_cast<uint8_t>(d << 3 | f);
    return true;
}

std::string function_name(uint8_t bus, uint8_t devfn)
{
    char buf[16];
    // Bus 1 with devfn 0x0A gives "0000:01:01.2".
    std::snprintf(buf, sizeof buf, "0000:%02x:%02x.%u", bus, devfn >> 3, devfn & 7u);
    return buf;
}

std::vector<PciFunction> list_functions(const std::string& root)
{
    std::vector<PciFunction> out;
    DIR* dir = ::opendir(root.c_str());
    if (!dir)
        return out;
    while (dirent* e = ::readdir(dir)) {
        PciFunction f;
        f.name = e->d_name;
        // This also drops "." and "..", which readdir returns too.
        if (parse_function_name(f.name, &f.bus, &f.devfn))
            out.push_back(f);
    }
    ::closedir(dir);
    // readdir promises no order. Comparing devfn as a whole sorts by device first, because the
    // device number is in the high bits.
    std::sort(out.begin(), out.end(), [](const PciFunction& a, const PciFunction& b) {
        return a.bus != b.bus ? a.bus < b.bus : a.devfn < b.devfn;
    });
    return out;
}

std::vector<Resource> read_resources(const std::string& root, const std::string& name)
{
    // All the entries exist from the start, so callers can index up to ROM_RESOURCE even when the
    // file is missing. A line that does not parse leaves its entry zero without shifting the later
    // ones.
    std::vector<Resource> out(ROM_RESOURCE + 1);
    FILE* f = std::fopen((root + "/" + name + "/resource").c_str(), "r");
    if (!f)
        return out;
    char line[128];
    for (size_t i = 0; i < out.size() && std::fgets(line, sizeof line, f); ++i) {
        unsigned long long s = 0, e = 0, fl = 0;
        if (std::sscanf(line, "%llx %llx %llx", &s, &e, &fl) == 3)
            out[i] = Resource{s, e, fl};
    }
    std::fclose(f);
    return out;
}

std::string bound_driver(const std::string& root, const std::string& name)
{
    char target[4096];
    const std::string link = root + "/" + name + "/driver";
    // readlink adds no terminating zero, so one byte is kept free for it.
    ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0)
        return {};
    target[n] = 0;
    std::string t(target);
    size_t slash = t.rfind('/');
    return slash == std::string::npos ? t : t.substr(slash + 1);
}

} // namespace linuxp
