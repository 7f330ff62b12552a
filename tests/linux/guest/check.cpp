// qv-guest-check: runs inside the test guest, as root, on the program's
// own hardware layer (hw/) over the Linux platform, against the kernel's
// view of the same machine. Each command checks one promise of the
// platform, prints what it saw, and exits 0 when everything held, 1 when
// something did not (a "FAIL:" line says what), 2 on a usage error. A
// refusal of the platform ends the run with its own line and status.
//
//   config                 every function: PCI BIOS calls and 0xCF8/0xCFC equal the config file
//   rom VVVV:DDDD FILE     the ROM through RomMap, byte for byte as FILE
//   regs VVVV:DDDD         the registers at BAR2 and the I/O BAR that mirrors them agree
//   move VVVV:DDDD ADDR    write ADDR into BAR0 and put it back (a refusal ends the run)
//   map VVVV:DDDD OFF      map the window at the card's config register OFF (a BAR)
//   waits                  wait15microsec, delay and clock against the monotonic clock
//   keys                   getch to the end of input
//   hold-lock SECONDS      hold the lock every quorvel run takes, as a run would
//
// --allow-bound-driver before the command lets the platform touch a card
// that a kernel driver holds (the kernel's own refusals then show).
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <string>
#include <vector>

#include "hw/hw.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/run_lock.h"

namespace {

constexpr const char* SYSFS = "/sys/bus/pci/devices";
constexpr uint16_t CONFIG_ADDRESS = 0xCF8;
constexpr uint16_t CONFIG_DATA = 0xCFC;

int g_failures = 0;

void fail(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void fail(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::printf("FAIL: ");
    std::vprintf(fmt, ap);
    std::printf("\n");
    va_end(ap);
    ++g_failures;
}

struct Function {
    std::string name;  // 0000:BB:DD.F
    uint8_t bus = 0, devfn = 0;
    std::vector<uint8_t> config;  // the kernel's config file
};

bool read_file(const std::string& path, std::vector<uint8_t>* out)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    out->clear();
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out->insert(out->end(), buf, buf + n);
    std::fclose(f);
    return true;
}

std::vector<uint8_t> config_file(const std::string& name)
{
    std::vector<uint8_t> c;
    if (!read_file(std::string(SYSFS) + "/" + name + "/config", &c))
        fail("%s: config file unreadable (%s)", name.c_str(), std::strerror(errno));
    return c;
}

// Domain 0 functions in bus, device, function order (the names sort so).
std::vector<Function> kernel_functions()
{
    std::vector<Function> fs;
    DIR* d = opendir(SYSFS);
    if (!d)
        return fs;
    while (dirent* e = readdir(d)) {
        unsigned dom, bus, dev, fn;
        char tail;
        if (std::sscanf(e->d_name, "%4x:%2x:%2x.%1u%c", &dom, &bus, &dev, &fn, &tail) != 4 || dom != 0)
            continue;
        Function f;
        f.name = e->d_name;
        f.bus = static_cast<uint8_t>(bus);
        f.devfn = static_cast<uint8_t>(dev << 3 | fn);
        fs.push_back(f);
    }
    closedir(d);
    std::sort(fs.begin(), fs.end(), [](const Function& a, const Function& b) { return a.name < b.name; });
    for (Function& f : fs)
        f.config = config_file(f.name);
    return fs;
}

uint32_t le(const std::vector<uint8_t>& c, size_t off, int width)
{
    uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i)
        v = v << 8 | c[off + i];
    return v;
}

uint32_t config_address(uint8_t bus, uint8_t devfn, uint32_t reg)
{
    return 0x80000000u | uint32_t(bus) << 16 | uint32_t(devfn) << 8 | reg;
}

// The card with vendor:device "VVVV:DDDD", found as the program finds it.
bool find_card(const char* id, uint8_t* bus, uint8_t* devfn, std::string* name)
{
    unsigned vendor, device;
    char tail;
    if (std::sscanf(id, "%4x:%4x%c", &vendor, &device, &tail) != 2) {
        std::fprintf(stderr, "qv-guest-check: %s is no VVVV:DDDD\n", id);
        return false;
    }
    if (!hw::PCI_find_device(static_cast<uint16_t>(device), static_cast<uint16_t>(vendor), 0, bus, devfn)) {
        fail("no %04x:%04x found by the PCI BIOS", vendor, device);
        return false;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "0000:%02x:%02x.%u", *bus, *devfn >> 3, *devfn & 7);
    *name = buf;
    return true;
}

// ---- config ----------------------------------------------------------------

void check_function_config(const Function& f)
{
    const std::vector<uint8_t>& c = f.config;
    const char* n = f.name.c_str();
    int wrong = 0;
    for (size_t off = 0; off < c.size() && off < 256; ++off) {
        uint8_t idx = static_cast<uint8_t>(off);
        if (hw::PCI_rb(f.bus, f.devfn, idx) != c[off] && wrong++ < 4)
            fail("%s: PCI_rb(0x%02zx) = 0x%02x, the file has 0x%02x", n, off, hw::PCI_rb(f.bus, f.devfn, idx), c[off]);
        if (off % 2 == 0 && hw::PCI_rw(f.bus, f.devfn, idx) != le(c, off, 2) && wrong++ < 4)
            fail("%s: PCI_rw(0x%02zx) differs from the file", n, off);
        if (off % 4 != 0)
            continue;
        if (hw::PCI_rd(f.bus, f.devfn, idx) != le(c, off, 4) && wrong++ < 4)
            fail("%s: PCI_rd(0x%02zx) = 0x%08x, the file has 0x%08x", n, off, hw::PCI_rd(f.bus, f.devfn, idx),
                 le(c, off, 4));
        hw::outportl(CONFIG_ADDRESS, config_address(f.bus, f.devfn, static_cast<uint32_t>(off)));
        if (hw::inportl(CONFIG_DATA) != le(c, off, 4) && wrong++ < 4)
            fail("%s: 0xCFC dword at 0x%02zx differs from the file", n, off);
        for (int b = 0; b < 4; ++b)
            if (hw::inp(static_cast<uint16_t>(CONFIG_DATA + b)) != c[off + b] && wrong++ < 4)
                fail("%s: port 0x%x at 0x%02zx differs from the file", n, CONFIG_DATA + b, off);
        for (int w = 0; w < 4; w += 2)
            if (hw::inpw(static_cast<uint16_t>(CONFIG_DATA + w)) != le(c, off + w, 2) && wrong++ < 4)
                fail("%s: port 0x%x word at 0x%02zx differs from the file", n, CONFIG_DATA + w, off);
    }
    if (c.size() < 256)
        fail("%s: the config file has %zu bytes (not root?)", n, c.size());
    if (wrong == 0)
        std::printf("config %s %04x:%04x equal\n", n, le(c, 0, 2), le(c, 2, 2));
}

// A function no one has: all ones through both roads.
void check_absent(const std::vector<Function>& fs)
{
    for (unsigned dev = 31; dev > 0; --dev) {
        uint8_t devfn = static_cast<uint8_t>(dev << 3);
        bool present = false;
        for (const Function& f : fs)
            present |= f.bus == 0 && (f.devfn >> 3) == dev;
        if (present)
            continue;
        hw::outportl(CONFIG_ADDRESS, config_address(0, devfn, 0));
        uint32_t port = hw::inportl(CONFIG_DATA);
        uint32_t bios = hw::PCI_rd(0, devfn, 0);
        if (port != 0xFFFFFFFF || bios != 0xFFFFFFFF)
            fail("absent 00:%02x.0 reads 0x%08x by 0xCFC, 0x%08x by the PCI BIOS", dev, port, bios);
        else
            std::printf("absent 00:%02x.0 all ones\n", dev);
        return;
    }
}

// Instances of each vendor:device numbered in bus, device, function order.
void check_find_device(const std::vector<Function>& fs)
{
    std::vector<uint32_t> done;
    for (const Function& f : fs) {
        uint32_t id = le(f.config, 0, 4);
        if (std::find(done.begin(), done.end(), id) != done.end())
            continue;
        done.push_back(id);
        uint16_t vendor = static_cast<uint16_t>(id), device = static_cast<uint16_t>(id >> 16);
        uint16_t index = 0;
        bool ok = true;
        for (const Function& g : fs) {
            if (le(g.config, 0, 4) != id)
                continue;
            uint8_t bus = 0xFF, devfn = 0xFF;
            if (!hw::PCI_find_device(device, vendor, index, &bus, &devfn) || bus != g.bus || devfn != g.devfn) {
                fail("find %04x:%04x index %u: not %s", vendor, device, index, g.name.c_str());
                ok = false;
            }
            ++index;
        }
        uint8_t bus, devfn;
        if (hw::PCI_find_device(device, vendor, index, &bus, &devfn)) {
            fail("find %04x:%04x index %u found a function the kernel does not list", vendor, device, index);
            ok = false;
        }
        if (ok)
            std::printf("find %04x:%04x %u in order\n", vendor, device, index);
    }
}

// Writes reach the function's config file, by both roads: the interrupt
// line register (0x3C) is plain storage.
void check_config_write(const Function& f)
{
    uint8_t old = hw::PCI_rb(f.bus, f.devfn, 0x3C);
    hw::PCI_wb(f.bus, f.devfn, 0x3C, 0x5A);
    uint8_t by_bios = config_file(f.name)[0x3C];
    hw::outportl(CONFIG_ADDRESS, config_address(f.bus, f.devfn, 0x3C));
    hw::outp(CONFIG_DATA, 0xA5);
    uint8_t by_port = config_file(f.name)[0x3C];
    hw::PCI_wb(f.bus, f.devfn, 0x3C, old);
    uint8_t back = config_file(f.name)[0x3C];
    if (by_bios != 0x5A || by_port != 0xA5 || back != old)
        fail("%s: interrupt line writes gave 0x%02x, 0x%02x, 0x%02x in the file", f.name.c_str(), by_bios,
             by_port, back);
    else
        std::printf("write %s reaches the config file by both roads\n", f.name.c_str());
}

int cmd_config()
{
    std::vector<Function> fs = kernel_functions();
    if (fs.empty())
        fail("the kernel lists no PCI function");
    for (const Function& f : fs)
        check_function_config(f);
    check_absent(fs);
    check_find_device(fs);
    for (const Function& f : fs)
        if (f.config.size() > 0x0B && f.config[0x0B] == 0x03)
            check_config_write(f);
    return g_failures ? 1 : 0;
}

// ---- rom ---------------------------------------------------------------------

int cmd_rom(const char* id, const char* file)
{
    std::vector<uint8_t> want;
    if (!read_file(file, &want) || want.empty()) {
        std::fprintf(stderr, "qv-guest-check: cannot read %s\n", file);
        return 2;
    }
    uint8_t bus, devfn;
    std::string name;
    if (!find_card(id, &bus, &devfn, &name))
        return 1;
    uint32_t raddr = hw::PCI_rd(bus, devfn, 0x30);
    if (raddr & 1)
        fail("%s: the ROM BAR was enabled before the program", name.c_str());
    hw::PCI_wb(bus, devfn, 0x30, 1);
    if ((config_file(name)[0x30] & 1) == 0)
        fail("%s: the enable bit did not reach the config file", name.c_str());
    hw::Window rom = hw::RomMap(raddr & ~0xFFu);
    if (!rom) {
        fail("%s: RomMap(0x%08x) failed", name.c_str(), raddr & ~0xFFu);
        return 1;
    }
    if (!rom.host)
        fail("%s: the ROM window has no direct mapping", name.c_str());
    size_t differ = 0, first = 0;
    for (size_t i = 0; i < want.size() && i < rom.len; ++i)
        if (rom.rb(static_cast<uint32_t>(i)) != want[i] && differ++ == 0)
            first = i;
    if (differ)
        fail("%s: %zu ROM bytes differ from %s, the first at 0x%zx", name.c_str(), differ, file, first);
    else
        std::printf("rom %s %zu bytes as given\n", name.c_str(), want.size());
    hw::RomUnmap(rom);
    hw::PCI_wd(bus, devfn, 0x30, raddr);
    if (le(config_file(name), 0x30, 4) != raddr)
        fail("%s: the ROM BAR is not back to 0x%08x", name.c_str(), raddr);
    return g_failures ? 1 : 0;
}

// ---- regs --------------------------------------------------------------------

int cmd_regs(const char* id)
{
    uint8_t bus, devfn;
    std::string name;
    if (!find_card(id, &bus, &devfn, &name))
        return 1;
    uint32_t io = hw::PCI_rd(bus, devfn, 0x14);
    uint32_t mem = hw::PCI_rd(bus, devfn, 0x18);
    if ((io & 1) == 0 || (mem & 1) != 0) {
        fail("%s: BAR1 0x%08x is no I/O BAR or BAR2 0x%08x no memory BAR", name.c_str(), io, mem);
        return 1;
    }
    uint16_t iobase = static_cast<uint16_t>(io & ~3u);
    uint16_t command = hw::PCI_rw(bus, devfn, 0x04);
    hw::PCI_ww(bus, devfn, 0x04, static_cast<uint16_t>(command | 0x3));
    hw::Window reg = hw::RomMap(mem & ~0xFu);
    if (!reg) {
        fail("%s: RomMap(0x%08x) failed", name.c_str(), mem & ~0xFu);
        return 1;
    }
    // The register file as both roads see it.
    int differ = 0;
    for (uint32_t off = 0; off < 0x100; off += 4) {
        uint32_t a = reg.rd(off), b = hw::inportl(static_cast<uint16_t>(iobase + off));
        if (a != b && differ++ < 4)
            fail("%s: register 0x%02x reads 0x%08x at BAR2, 0x%08x through the I/O BAR", name.c_str(), off, a, b);
    }
    // A scratch register written by one road reads back by the other.
    constexpr uint32_t SCRATCH = 0x10;
    uint32_t old = reg.rd(SCRATCH);
    reg.wd(SCRATCH, 0x12345678);
    uint32_t via_io = hw::inportl(static_cast<uint16_t>(iobase + SCRATCH));
    hw::outportl(static_cast<uint16_t>(iobase + SCRATCH), 0x9ABCDEF0);
    uint32_t via_mem = reg.rd(SCRATCH);
    reg.wd(SCRATCH, old);
    if (via_io != 0x12345678 || via_mem != 0x9ABCDEF0)
        fail("%s: scratch 0x%02x wrote 0x12345678 and 0x9abcdef0, read 0x%08x and 0x%08x", name.c_str(), SCRATCH,
             via_io, via_mem);
    // Beyond the 16 KB the card decodes the window reads all ones.
    if (reg.rd(0x4000) != 0xFFFFFFFF || reg.rd(hw::ROM_WINDOW_SIZE - 4) != 0xFFFFFFFF)
        fail("%s: the window past BAR2 reads 0x%08x", name.c_str(), reg.rd(0x4000));
    if (!differ && via_io == 0x12345678 && via_mem == 0x9ABCDEF0)
        std::printf("regs %s equal at BAR2 and the I/O BAR; memory size 0x%08x\n", name.c_str(), reg.rd(0xF8));
    hw::RomUnmap(reg);
    hw::PCI_ww(bus, devfn, 0x04, command);
    return g_failures ? 1 : 0;
}

// ---- move, map -------------------------------------------------------------

int cmd_move(const char* id, const char* addr_text)
{
    uint8_t bus, devfn;
    std::string name;
    if (!find_card(id, &bus, &devfn, &name))
        return 1;
    uint32_t addr = static_cast<uint32_t>(std::strtoul(addr_text, nullptr, 0));
    uint32_t old = hw::PCI_rd(bus, devfn, 0x10);
    std::printf("moving %s BAR0 to 0x%08x\n", name.c_str(), addr);
    std::fflush(stdout);
    hw::PCI_wd(bus, devfn, 0x10, addr);
    // Reaching this line means the write was let through.
    uint32_t now = le(config_file(name), 0x10, 4);
    hw::PCI_wd(bus, devfn, 0x10, old);
    std::printf("moved: BAR0 read 0x%08x\n", now);
    return 0;
}

int cmd_map(const char* id, const char* reg_text)
{
    uint8_t bus, devfn;
    std::string name;
    if (!find_card(id, &bus, &devfn, &name))
        return 1;
    uint8_t reg = static_cast<uint8_t>(std::strtoul(reg_text, nullptr, 0));
    uint32_t addr = hw::PCI_rd(bus, devfn, reg) & ~0xFu;
    std::printf("mapping %s at 0x%08x\n", name.c_str(), addr);
    std::fflush(stdout);
    hw::Window w = hw::RomMap(addr);
    if (!w) {
        std::printf("no window\n");
        return 1;
    }
    std::printf("mapped, first dword 0x%08x\n", w.rd(0));
    hw::RomUnmap(w);
    return 0;
}

// ---- waits -------------------------------------------------------------------

uint64_t now_ns()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}

constexpr double PERIOD_US = 15.085;

// Never shorter than asked (a toggle that flips on every read, or never,
// makes the wait far too short). Longer is allowed within reason: under
// emulation on a busy host a port read can take more than a period, and
// an edge missed between two reads lengthens the wait.
void check_wait15(uint32_t count)
{
    uint64_t t0 = now_ns();
    hw::wait15microsec(count);
    double us = double(now_ns() - t0) / 1000.0;
    double least = count * PERIOD_US, most = 10 * (count + 1) * PERIOD_US + 3000000.0;
    if (us < least || us > most)
        fail("wait15microsec(%u) took %.1f us, not within %.1f to %.1f", count, us, least, most);
    else
        std::printf("wait15microsec(%u) not shorter than asked\n", count);
}

void check_delay(uint32_t ms)
{
    uint64_t t0 = now_ns();
    hw::delay(ms);
    double took = double(now_ns() - t0) / 1e6;
    if (took < ms || took > 2 * ms + 2000.0)
        fail("delay(%u) took %.3f ms", ms, took);
    else
        std::printf("delay(%u) not shorter than asked\n", ms);
}

// clock() counts five units per BIOS tick of 1/18.2065 s: over a measured
// interval it moves by that many ticks, give or take the one in progress.
// Each clock() read is bracketed by two monotonic reads, so a guest that is
// descheduled between them widens the interval instead of failing the check.
void check_clock()
{
    uint64_t a0 = now_ns();
    long c0 = hw::clock();
    uint64_t b0 = now_ns();
    hw::delay(600);
    uint64_t a1 = now_ns();
    long c1 = hw::clock();
    uint64_t b1 = now_ns();
    double shortest = double(a1 - b0) / 1e9, longest = double(b1 - a0) / 1e9;
    long lo = 5 * (static_cast<long>(shortest * 0x1800B0 / 86400.0) - 1);
    long hi = 5 * (static_cast<long>(longest * 0x1800B0 / 86400.0) + 2);
    if (c1 - c0 < lo || c1 - c0 > hi)
        fail("clock() moved %ld units over %.3f to %.3f s, not %ld to %ld", c1 - c0, shortest, longest, lo, hi);
    else
        std::printf("clock() follows the time of day\n");
}

double ticks_at(time_t t)
{
    tm local;
    localtime_r(&t, &local);
    return (local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec) * 0x1800B0 / 86400.0;
}

// The tick count is the local time since midnight, read between two
// readings of the time of day (whole seconds), across midnight too.
void check_ticks()
{
    time_t before = time(nullptr);
    double got = hw::platform().bios_ticks();
    time_t after = time(nullptr);
    double lo = ticks_at(before) - 1, hi = ticks_at(after) + 0x1800B0 / 86400.0 + 1;
    if (hi < lo)  // midnight came between the two readings
        hi += 0x1800B0;
    if (got < lo && got + 0x1800B0 <= hi)
        got += 0x1800B0;
    if (got < lo || got > hi)
        fail("bios_ticks %.0f, the time of day gives %.0f to %.0f", got, lo, hi);
    else
        std::printf("bios ticks from the time of day\n");
}

int cmd_waits()
{
    for (uint32_t count : {0u, 1u, 3u, 10u, 100u, 1000u, 6630u})
        check_wait15(count);
    for (uint32_t ms : {1u, 10u, 55u, 200u})
        check_delay(ms);
    check_clock();
    check_ticks();
    return g_failures ? 1 : 0;
}

// ---- keys --------------------------------------------------------------------

int cmd_keys()
{
    std::string seen;
    for (int i = 0; i < 1000; ++i) {
        int k = hw::getch();
        if (k == hw::KEY_NONE)
            break;
        char buf[8];
        std::snprintf(buf, sizeof buf, " %02x", k);
        seen += buf;
    }
    // The end stays the end, without waiting; kbhit says getch would not wait.
    uint64_t t0 = now_ns();
    bool again = hw::getch() == hw::KEY_NONE && hw::kbhit();
    double ms = double(now_ns() - t0) / 1e6;
    std::printf("keys%s, then end of input\n", seen.c_str());
    if (!again || ms > 1000.0)
        fail("after the end of input getch gave a key, kbhit said it would wait, or they took %.0f ms", ms);
    return g_failures ? 1 : 0;
}

// ---- lock ------------------------------------------------------------------

int cmd_hold_lock(const char* seconds)
{
    std::string why = linuxp::take_run_lock(linuxp::Paths{}.sysfs, 0);
    if (!why.empty()) {
        std::printf("%s\n", why.c_str());
        return 1;
    }
    std::printf("holding the lock\n");
    std::fflush(stdout);
    hw::delay(static_cast<uint32_t>(std::strtoul(seconds, nullptr, 0) * 1000));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* usage = "usage: qv-guest-check [--allow-bound-driver] config | rom VVVV:DDDD FILE | regs VVVV:DDDD | "
                        "move VVVV:DDDD ADDR | map VVVV:DDDD REG | waits | keys | hold-lock SECONDS\n";
    bool allow_bound_driver = argc > 1 && std::strcmp(argv[1], "--allow-bound-driver") == 0;
    if (allow_bound_driver) {
        --argc;
        ++argv;
    }
    if (argc < 2) {
        std::fputs(usage, stderr);
        return 2;
    }
    std::string cmd = argv[1];
    linuxp::LinuxPlatform plat;
    plat.set_allow_bound_driver(allow_bound_driver);
    std::string why = plat.open();
    if (!why.empty()) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return linuxp::REFUSED;
    }
    hw::set_platform(&plat);
    int rc = 2;
    if (cmd == "config" && argc == 2)
        rc = cmd_config();
    else if (cmd == "rom" && argc == 4)
        rc = cmd_rom(argv[2], argv[3]);
    else if (cmd == "regs" && argc == 3)
        rc = cmd_regs(argv[2]);
    else if (cmd == "move" && argc == 4)
        rc = cmd_move(argv[2], argv[3]);
    else if (cmd == "map" && argc == 4)
        rc = cmd_map(argv[2], argv[3]);
    else if (cmd == "waits" && argc == 2)
        rc = cmd_waits();
    else if (cmd == "keys" && argc == 2)
        rc = cmd_keys();
    else if (cmd == "hold-lock" && argc == 3)
        rc = cmd_hold_lock(argv[2]);
    else
        std::fputs(usage, stderr);
    std::fflush(stdout);
    plat.restore();
    return rc;
}
