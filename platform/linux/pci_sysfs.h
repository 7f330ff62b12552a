// PCI functions as the kernel lists them under /sys/bus/pci/devices, and
// their configuration files.
//
// Only domain 0 is reachable through the PCI BIOS and mechanism #1, so only
// its functions are listed. The list is in bus, device, function order,
// the order in which the PCI BIOS numbers the instances of one device.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace linuxp {

struct PciFunction {
    uint8_t bus = 0;
    uint8_t devfn = 0;  // device in bits 7-3, function in bits 2-0
    std::string name;   // "0000:01:00.0"
};

// Parses a sysfs device name of domain 0; false for any other name.
bool parse_function_name(const std::string& name, uint8_t* bus, uint8_t* devfn);

// The name the kernel gives bus/devfn in domain 0.
std::string function_name(uint8_t bus, uint8_t devfn);

// The domain-0 functions under root, sorted by bus, device, function.
std::vector<PciFunction> list_functions(const std::string& root);

// One BAR as the kernel assigned it (a line of the sysfs resource file):
// start and end (inclusive) and the flags; size 0 when unused.
struct Resource {
    uint64_t start = 0, end = 0, flags = 0;
    uint64_t size() const { return end >= start && (start || end) ? end - start + 1 : 0; }
    bool is_io() const { return (flags & 0x100) != 0; }  // IORESOURCE_IO
};
constexpr int ROM_RESOURCE = 6;  // BARs 0-5, then the expansion ROM

// Reads root/name/resource: up to seven lines (BARs 0-5, ROM). Missing
// lines read as unused.
std::vector<Resource> read_resources(const std::string& root, const std::string& name);

// The driver bound to the function (basename of root/name/driver), or "".
std::string bound_driver(const std::string& root, const std::string& name);

} // namespace linuxp
