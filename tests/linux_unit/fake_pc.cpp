/*
 * Builds a throwaway PC out of ordinary files and runs the Linux platform over it. SetUp makes the
 * temporary folder, write_machine fills it and sets the paths, and boot then constructs the
 * platform from those paths and opens it. The config and peek helpers reopen the files on each
 * call, so they see what the platform has written so far. The poke helpers write to the same files
 * directly, past the platform and its hooks.
 */
#include "fake_pc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fakepc {

// Static because the hook lambdas capture nothing and can reach no fixture object. The values
// outlive a test, so SetUp resets the clock and the refusals, and write_machine empties the size
// map.
uint64_t FakePc::now = 0;
std::vector<std::string> FakePc::refusals;
std::map<std::string, uint32_t> FakePc::rom_bar_sizes;

// The ranges named after a function must agree with the BARs in default_devices: fd000000-fdffffff
// is BAR 0 of 00:02.0, 0x1000000 bytes from 0xFD000000. Two spaces of indent make one level of
// nesting.
std::string default_iomem()
{
    return "00000000-00000fff : Reserved\n"
           "00001000-0009fbff : System RAM\n"
           "000a0000-000bffff : PCI Bus 0000:00\n"
           "000c0000-000c9bff : Video ROM\n"
           "000f0000-000fffff : Reserved\n"
           "  000f0000-000fffff : System ROM\n"
           "00100000-0ffdffff : System RAM\n"
           "  01000000-01e00e56 : Kernel code\n"
           "0ffe0000-0fffffff : Reserved\n"
           "10000000-febfffff : PCI Bus 0000:00\n"
           "  fd000000-fdffffff : 0000:00:02.0\n"
           "  feb80000-febbffff : 0000:00:03.0\n"
           "  febc0000-febcffff : 0000:00:02.0\n"
           "  febd0000-febd3fff : 0000:00:02.0\n"
           "  febd4000-febd4fff : 0000:00:03.0\n"
           "fec00000-fec003ff : IOAPIC 0\n"
           "fed00000-fed003ff : HPET 0\n"
           "fffc0000-ffffffff : Reserved\n";
}

// The card's c000-c0ff ends right where the network card's c100-c13f starts, so a 256-byte BAR
// moved to 0xC100 collides.
std::string default_ioports()
{
    return "0000-0cf7 : PCI Bus 0000:00\n"
           "  0000-001f : dma1\n"
           "  0040-0043 : timer0\n"
           "  0050-0053 : timer1\n"
           "  0060-0060 : keyboard\n"
           "  0061-0061 : PNP0800:00\n"
           "0cf8-0cff : PCI conf1\n"
           "0d00-ffff : PCI Bus 0000:00\n"
           "  c000-c0ff : 0000:00:02.0\n"
           "  c100-c13f : 0000:00:03.0\n";
}

std::vector<Dev> default_devices()
{
    std::vector<Dev> d;
    // Offset 0x0A takes subclass and base class in one little-endian word: 0x0600 puts 0x00 at
    // 0x0A and 0x06 (bridge) at 0x0B.
    d.push_back(Dev("0000:00:00.0", 0x8086, 0x1237).set(0x0A, 2, 0x0600));
    Dev ati("0000:00:02.0", 0x1002, 0x5159);
    ati.set(0x04, 2, 0x0003).set(0x06, 2, 0x0200).set(0x0A, 2, 0x0300);
    ati.bar(0, 0xFD000000, 0x1000000).bar(1, 0xC000, 0x100, true).bar(2, 0xFEBD0000, 0x4000).bar(6, 0xFEBC0000, 0x10000);
    d.push_back(ati);
    Dev nic("0000:00:03.0", 0x8086, 0x100E);
    nic.set(0x0A, 2, 0x0200).bar(0, 0xFEB80000, 0x40000).bar(1, 0xC100, 0x40, true);
    nic.driver = "e1000";
    d.push_back(nic);
    return d;
}

void FakePc::SetUp()
{
    // mkdtemp replaces the X's in place, so this has to be a writable array.
    char tmpl[] = "/tmp/qv-linux-unit-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    now = 0;
    refusals.clear();
}

void FakePc::TearDown()
{
    // The platform goes first, while the files it was opened on still exist.
    pc.reset();
    std::filesystem::remove_all(dir);
}

void FakePc::boot(const std::vector<Dev>& devs, const std::string& iomem, const std::string& ioports)
{
    write_machine(devs, iomem, ioports);
    linuxp::Hooks hooks = other_hooks(&ports);
    hooks.now_ns = [] { return now; };
    // Plays the part of the ROM BAR's hardwired address bits after a configuration write.
    // Functions without an entry in rom_bar_sizes keep their bytes as written.
    hooks.config_written = [](const char* function, int fd) {
        const auto it = rom_bar_sizes.find(function);
        uint8_t b[4];
        if (it == rom_bar_sizes.end() || ::pread(fd, b, 4, 0x30) != 4)
            return;
        uint32_t v = static_cast<uint32_t>(b[0]) | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
        // The size must be a power of two. For 0x10000 the mask is 0xFFFF0001, so 0xFEBF8001 is
        // stored as 0xFEBF0001.
        v &= ~(it->second - 1) | 1u;  // address bits from the size up, and the enable bit
        for (int i = 0; i < 4; ++i)
            b[i] = static_cast<uint8_t>(v >> (8 * i));
        (void)!::pwrite(fd, b, 4, 0x30);
    };
    pc = std::make_unique<linuxp::LinuxPlatform>(paths, hooks);
    ASSERT_EQ(pc->open(), "");
}

linuxp::Hooks FakePc::other_hooks(linuxp::PortIo* ports)
{
    linuxp::Hooks h;
    h.ports = ports;
    h.refuse = [](const char* line) { refusals.push_back(line); };
    h.in_fd = -1;
    h.out = nullptr;
    return h;
}

void FakePc::write_machine(const std::vector<Dev>& devs, const std::string& iomem, const std::string& ioports)
{
    namespace fs = std::filesystem;
    paths.sysfs = dir + "/devices";
    paths.iomem = dir + "/iomem";
    paths.ioports = dir + "/ioports";
    paths.devmem = dir + "/mem";
    paths.config_fallback = dir + "/etc/kilnmark.cfg";
    fs::create_directories(paths.sysfs);
    fs::create_directories(dir + "/drivers");
    rom_bar_sizes.clear();
    for (const Dev& d : devs) {
        if (d.rom_bar_size)
            rom_bar_sizes[d.name] = d.rom_bar_size;
        const std::string p = paths.sysfs + "/" + d.name;
        fs::create_directories(p);
        std::ofstream(p + "/config", std::ios::binary)
            .write(reinterpret_cast<const char*>(d.config.data()), static_cast<std::streamsize>(d.config.size()));
        std::ofstream r(p + "/resource");
        // A line's position tells which BAR it describes, so an unused one is still written, as
        // zeros.
        for (const linuxp::Resource& x : d.res) {
            char line[96];
            std::snprintf(line, sizeof line, "0x%016llx 0x%016llx 0x%016llx\n", static_cast<unsigned long long>(x.start),
                          static_cast<unsigned long long>(x.end), static_cast<unsigned long long>(x.flags));
            r << line;
        }
        if (!d.driver.empty()) {
            fs::create_directories(dir + "/drivers/" + d.driver);
            // A relative target is resolved from the folder holding the link: two levels up from
            // devices/<name> is dir.
            fs::create_symlink("../../drivers/" + d.driver, p + "/driver");
        }
    }
    // An entry that is not a PCI function, with no config or resource file in it.
    fs::create_directories(paths.sysfs + "/not-a-function");
    std::ofstream(paths.iomem) << iomem;
    std::ofstream(paths.ioports) << ioports;
    // Physical memory as a sparse file: a map at address A reads offset A.
    const int fd = ::open(paths.devmem.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // 4 GB, so that each 32-bit address has an offset; bytes never poked read as zero.
    ASSERT_EQ(::ftruncate(fd, 0x100000000LL), 0);
    ::close(fd);
}

// A missing file gives all zeros, not the all ones of an absent function.
std::array<uint8_t, 256> FakePc::config(const std::string& name) const
{
    std::array<uint8_t, 256> c{};
    std::ifstream(paths.sysfs + "/" + name + "/config", std::ios::binary)
        .read(reinterpret_cast<char*>(c.data()), static_cast<std::streamsize>(c.size()));
    return c;
}

// Little-endian; off may be at most 252, as four bytes are taken.
uint32_t FakePc::config_dword(const std::string& name, int off) const
{
    const auto c = config(name);
    return static_cast<uint32_t>(c[static_cast<size_t>(off)]) | c[static_cast<size_t>(off) + 1] << 8 |
           c[static_cast<size_t>(off) + 2] << 16 | static_cast<uint32_t>(c[static_cast<size_t>(off) + 3]) << 24;
}

// The config_written hook does not run here, so a ROM BAR poked this way keeps bits below its
// size.
void FakePc::poke_config(const std::string& name, int off, uint8_t v)
{
    const int fd = ::open((paths.sysfs + "/" + name + "/config").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, &v, 1, off), 1);
    ::close(fd);
}

void FakePc::poke_mem(uint64_t addr, const std::string& bytes)
{
    const int fd = ::open(paths.devmem.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(addr)), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// Returns an empty string when the open fails or fewer than len bytes could be read, for instance
// past the 4 GB end.
std::string FakePc::peek_mem(uint64_t addr, size_t len) const
{
    std::string s(len, '\0');
    const int fd = ::open(paths.devmem.c_str(), O_RDONLY);
    if (fd < 0 || ::pread(fd, s.data(), len, static_cast<off_t>(addr)) != static_cast<ssize_t>(len))
        s.clear();
    if (fd >= 0)
        ::close(fd);
    return s;
}

} // namespace fakepc
