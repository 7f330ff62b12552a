#include "platform/linux/linux_platform.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "facts/pci_config.h"
#include "platform/common/signals.h"
#include "platform/linux/clock.h"
#include "platform/linux/iomem.h"

namespace linuxp {

namespace {

constexpr uint16_t CONFIG_ADDRESS = 0xCF8;
constexpr uint16_t CONFIG_DATA = 0xCFC;
constexpr uint32_t CONFIG_ENABLE = 0x80000000u;
constexpr uint16_t SPEAKER_PORT = 0x61;
constexpr uint16_t PIT_CH2 = 0x42, PIT_MODE = 0x43;
constexpr uint32_t PIT_HZ = 1193182;
constexpr size_t PAGE = 4096;
constexpr int CONFIG_SIZE = 256;
constexpr uint64_t ROM_SHADOW_FLAG = 0x2;  // IORESOURCE_ROM_SHADOW: the kernel's ROM is the copy at 0xC0000

// The value a read of this width gives when nothing on the bus answers, and also the mask that
// cuts a value to that width.
uint32_t ones(int width) { return width == 1 ? 0xFFu : width == 2 ? 0xFFFFu : 0xFFFFFFFFu; }

std::string hex32(uint64_t v)
{
    char b[24];
    std::snprintf(b, sizeof b, "0x%08llX", static_cast<unsigned long long>(v));
    return b;
}

std::string hex16(uint16_t v)
{
    char b[8];
    std::snprintf(b, sizeof b, "0x%04X", v);
    return b;
}

std::string bar_name(int bar) { return bar == ROM_RESOURCE ? std::string("the ROM BAR") : "BAR " + std::to_string(bar); }

} // namespace

struct LinuxPlatform::Function {
    PciFunction id;
    std::vector<Resource> res;
    int fd = -2;  // -2: not opened yet, -1: cannot be opened
    bool rom_sized = false;  // res[ROM_RESOURCE] is the BAR's own range (or cannot be had)
    bool saved = false;
    std::array<uint8_t, CONFIG_SIZE> original{};
    std::array<bool, CONFIG_SIZE> written{};
};

struct LinuxPlatform::Region {
    uint32_t handle = 0;
    uint32_t addr = 0, len = 0;
    uint8_t* base = nullptr;  // page-aligned start of the reservation
    size_t size = 0;
    // Adds the offset within the page back: for addr 0xC0200 the reservation begins at 0xC0000 and
    // the program gets base + 0x200.
    volatile uint8_t* host() const { return base + (addr & (PAGE - 1)); }
};

std::string root_refusal(unsigned euid)
{
    if (euid == 0)
        return {};
    return "quorvel: must run as root: the card is reached through I/O ports (iopl) and physical memory (/dev/mem)";
}

// stdout is flushed first so that earlier output comes before the refusal. std::exit() runs the
// atexit handlers, so an exit path registered there still restores the machine.
void refuse_and_exit(const char* line)
{
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", line);
    std::exit(REFUSED);
}

// state_ keeps the order of the function list, which decides what an index means in
// pcibios_find_device() and which card is tried first in map_physical(). Resource sizes are read
// once, here; bases are read from the device when needed.
LinuxPlatform::LinuxPlatform(Paths paths, Hooks hooks)
    : paths_(std::move(paths)), hooks_(hooks), ports_(hooks.ports ? hooks.ports : &real_ports()),
      functions_(list_functions(paths_.sysfs)), console_(hooks.in_fd, hooks.out)
{
    for (const PciFunction& f : functions_) {
        auto s = std::make_unique<Function>();
        s->id = f;
        s->res = read_resources(paths_.sysfs, f.name);
        state_.push_back(std::move(s));
    }
}

// The restore has to come before the descriptors are closed: restore_config() writes through them
// and skips a function whose fd is negative.
LinuxPlatform::~LinuxPlatform()
{
    restore();
    for (auto& f : state_)
        if (f->fd >= 0)
            ::close(f->fd);
    if (mem_fd_ >= 0)
        ::close(mem_fd_);
}

// Root was checked first: what still refuses is the kernel (a container,
// a locked-down kernel) or a device that is not there.
const char* const NEEDS = " (quorvel needs root on a kernel that allows port access and /dev/mem)";

// Returns an empty string on success, else the line to show. With a ports hook no privilege is
// raised, and a second call keeps the memory device already open.
std::string LinuxPlatform::open()
{
    if (!hooks_.ports) {
        const int e = raise_io_privilege();
        if (e != 0)
            return std::string("quorvel: I/O port access (iopl) refused: ") + std::strerror(e) + NEEDS;
    }
    if (mem_fd_ < 0) {
        // O_SYNC asks for uncached mappings, so that register accesses go to the device and not to
        // the CPU's cache.
        mem_fd_ = ::open(paths_.devmem.c_str(), O_RDWR | O_SYNC | O_CLOEXEC);
        if (mem_fd_ < 0)
            return "quorvel: " + paths_.devmem + ": " + std::strerror(errno) + NEEDS;
    }
    return {};
}

// With a refuse hook this returns, so a caller must still give up with its own failure value
// afterwards; without one the process ends here.
void LinuxPlatform::refuse(const std::string& line)
{
    if (hooks_.refuse) {
        hooks_.refuse(line.c_str());
        return;
    }
    // The line says the card is put back: so it is, before the exit,
    // whatever else the exit path of the front door does.
    restore();
    refuse_and_exit(line.c_str());
}

uint64_t LinuxPlatform::now_ns() { return hooks_.now_ns ? hooks_.now_ns() : monotonic_ns(); }

// ---- configuration space -------------------------------------------------

LinuxPlatform::Function* LinuxPlatform::find(uint8_t bus, uint8_t devfn)
{
    for (auto& f : state_)
        if (f->id.bus == bus && f->id.devfn == devfn)
            return f.get();
    return nullptr;
}

// Opens the function's config file at the first access and keeps the descriptor, or the failure,
// for the rest of the run. *value is set only on success.
bool LinuxPlatform::config_read(Function& f, int off, int width, uint32_t* value)
{
    if ((width != 1 && width != 2 && width != 4) || off < 0 || off + width > CONFIG_SIZE)
        return false;
    if (f.fd == -2) {
        const std::string path = paths_.sysfs + "/" + f.id.name + "/config";
        f.fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (f.fd < 0)
            f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);  // reads still answer; writes fail
    }
    if (f.fd < 0)
        return false;
    uint8_t b[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    // A short count is a failure too, so that no caller takes the 0xFF filler in b for register
    // contents.
    if (::pread(f.fd, b, static_cast<size_t>(width), off) != width)
        return false;
    uint32_t v = 0;
    // Configuration space is little-endian: the bytes 34 12 give 0x1234 on a read of width 2.
    for (int i = width - 1; i >= 0; --i)
        v = v << 8 | b[i];
    *value = v;
    return true;
}

// Fails as a whole if one dword cannot be read; h may then be partly filled and must not be used.
bool LinuxPlatform::header(Function& f, ConfigHeader* h)
{
    for (int off = 0; off < static_cast<int>(h->size()); off += 4) {
        uint32_t v = 0;
        if (!config_read(f, off, 4, &v))
            return false;
        for (int i = 0; i < 4; ++i)
            (*h)[static_cast<size_t>(off + i)] = static_cast<uint8_t>(v >> (8 * i));
    }
    return true;
}

// Looks the driver up again at each call, so one that binds during the run is noticed at the next
// checked access. The what text only goes into the refusal.
bool LinuxPlatform::driver_allows(Function& f, const char* what)
{
    if (allow_bound_driver_)
        return true;
    const std::string drv = bound_driver(paths_.sysfs, f.id.name);
    if (drv.empty())
        return true;
    refuse("quorvel: " + f.id.name + " is in use by the kernel driver " + drv + " (refused before " + what +
           "); unbind it first: echo " + f.id.name + " > /sys/bus/pci/drivers/" + drv +
           "/unbind, or run quorvel --allow-bound-driver");
    return false;
}

bool LinuxPlatform::move_allowed(Function& f, const Decode& d, const char* what)
{
    const std::vector<IoRange> map = read_iomem(d.io ? paths_.ioports : paths_.iomem);
    const uint64_t end = d.base + d.size - 1;
    const std::string in_way = map.empty() ? std::string("no readable ") + (d.io ? "/proc/ioports" : "/proc/iomem")
                                           : range_conflict(map, d.base, end, f.id.name);
    if (in_way.empty())
        return true;
    const std::string why = in_way == "no PCI bus window" ? "no PCI bus window holds it" : in_way + " is there";
    refuse("quorvel: " + f.id.name + ": " + what + " " + bar_name(d.bar) + " " + (std::strcmp(what, "moving") ? "at " : "to ") + hex32(d.base) + "-" + hex32(end) +
           " refused (" + why + "); the card's configuration is put back");
    return false;
}

bool LinuxPlatform::save_original(Function& f)
{
    uint32_t probe = 0;
    if (!config_read(f, 0, 4, &probe))
        return false;
    if (!f.saved) {
        for (int o = 0; o < CONFIG_SIZE; o += 4) {
            uint32_t v = 0xFFFFFFFF;
            if (!config_read(f, o, 4, &v))
                break;  // the rest of the space cannot be read: nothing there to put back
            for (int i = 0; i < 4; ++i)
                f.original[static_cast<size_t>(o + i)] = static_cast<uint8_t>(v >> (8 * i));
        }
        f.saved = true;
    }
    return true;
}

// For a display card the firmware ran, the kernel names the shadow copy at
// 0xC0000 (128 KB) as its ROM and forgets the BAR's own size, which is
// often 64 KB: taken for the BAR, that size would map and read 64 KB past
// what the card decodes (another device's registers, or the I/O APIC the
// kernel refuses to map). So the BAR is sized once, as the firmware sized
// it, with its decoder off: all ones written with the enable bit clear,
// read back, the saved value written again (and put back at the end like
// any write). A card a driver holds is left alone and keeps the kernel's
// size: nothing of it is mapped then anyway.
const std::vector<Resource>& LinuxPlatform::resources(Function& f)
{
    Resource& rom = f.res[ROM_RESOURCE];
    if (f.rom_sized || !(rom.flags & ROM_SHADOW_FLAG))
        return f.res;
    f.rom_sized = true;
    uint32_t was = 0, mask = 0;
    if ((!allow_bound_driver_ && !bound_driver(paths_.sysfs, f.id.name).empty()) || !save_original(f) ||
        !config_read(f, pci::ROM_ADDRESS, 4, &was))
        return f.res;
    for (int i = 0; i < 4; ++i)
        f.written[static_cast<size_t>(pci::ROM_ADDRESS + i)] = true;
    const uint32_t ones = pci::ROM_ADDRESS_MASK;
    const bool sized = write_config_file(f, pci::ROM_ADDRESS, &ones, 4) && config_read(f, pci::ROM_ADDRESS, 4, &mask);
    (void)write_config_file(f, pci::ROM_ADDRESS, &was, 4);
    mask &= pci::ROM_ADDRESS_MASK;
    if (!sized || mask == 0)
        return f.res;  // no answer: the kernel's size stays, as before
    const uint64_t base = was & pci::ROM_ADDRESS_MASK, size = static_cast<uint64_t>(~mask) + 1;
    rom = Resource{base, base + size - 1, rom.flags & ~static_cast<uint64_t>(ROM_SHADOW_FLAG)};
    return f.res;
}

bool LinuxPlatform::config_write(Function& f, int off, int width, uint32_t value)
{
    if ((width != 1 && width != 2 && width != 4) || off < 0 || off + width > CONFIG_SIZE)
        return false;
    if (!driver_allows(f, "a configuration write"))
        return false;
    if (!save_original(f))
        return false;
    if (off < static_cast<int>(ConfigHeader().size())) {
        ConfigHeader before{};
        if (!header(f, &before))
            return false;
        const ConfigHeader after = header_after(before, off, width, value);
        for (const Decode& d : moved_bars(before, after, resources(f)))
            if (!move_allowed(f, d, "moving"))
                return false;
        // Switching a ROM decoder on where it already sits places it there
        // as a move would: a firmware may leave a ROM BAR at an address no
        // bus window holds (UEFI firmware writes all ones to one it has
        // read), where the card's ROM is not reached and the bytes read are
        // another's (the firmware's own flash at the top of 4 GB).
        if (!(header_dword(before, pci::ROM_ADDRESS) & pci::ROM_ENABLE) &&
            (header_dword(after, pci::ROM_ADDRESS) & pci::ROM_ENABLE) &&
            (header_dword(before, pci::ROM_ADDRESS) & pci::ROM_ADDRESS_MASK) ==
                (header_dword(after, pci::ROM_ADDRESS) & pci::ROM_ADDRESS_MASK) &&
            (before[pci::HEADER_TYPE] & pci::HEADER_LAYOUT) == 0) {
            const uint64_t size = resources(f)[ROM_RESOURCE].size();
            const Decode rom{ROM_RESOURCE, false, header_dword(after, pci::ROM_ADDRESS) & pci::ROM_ADDRESS_MASK,
                             size ? size : UNKNOWN_BAR_SIZE};
            if (!move_allowed(f, rom, "switching on"))
                return false;
        }
    }
    uint8_t b[4];
    for (int i = 0; i < width; ++i)
        b[i] = static_cast<uint8_t>(value >> (8 * i));
    for (int i = 0; i < width; ++i)
        f.written[static_cast<size_t>(off + i)] = true;
    return write_config_file(f, off, b, width);
}

bool LinuxPlatform::write_config_file(Function& f, int off, const void* bytes, int width)
{
    const bool ok = ::pwrite(f.fd, bytes, static_cast<size_t>(width), off) == width;
    if (hooks_.config_written)
        hooks_.config_written(f.id.name.c_str(), f.fd);
    return ok;
}

bool LinuxPlatform::pcibios_read(uint8_t bus, uint8_t devfn, uint8_t index, int width, uint32_t* value)
{
    common::stop_check();
    Function* f = find(bus, devfn);
    return f && config_read(*f, index, width, value);
}

bool LinuxPlatform::pcibios_write(uint8_t bus, uint8_t devfn, uint8_t index, int width, uint32_t value)
{
    common::stop_check();
    Function* f = find(bus, devfn);
    return f && config_write(*f, index, width, value);
}

// The ID is read from each device in turn, not from the list. *bus and *devfn are left alone when
// nothing matches.
bool LinuxPlatform::pcibios_find_device(uint16_t device, uint16_t vendor, uint16_t index, uint8_t* bus,
                                        uint8_t* devfn)
{
    common::stop_check();
    if (vendor == 0xFFFF)
        return false;  // the PCI BIOS answers "bad vendor ID"
    uint16_t seen = 0;
    for (auto& f : state_) {
        uint32_t id = 0;
        if (!config_read(*f, 0, 4, &id))
            continue;
        // The vendor is in the low half: 0x56781234 is vendor 0x1234, device 0x5678.
        if ((id & 0xFFFF) != vendor || (id >> 16) != device)
            continue;
        // seen counts every match, so index 0 is the first card of this kind and index 1 the
        // second.
        if (seen++ == index) {
            *bus = f->id.bus;
            *devfn = f->id.devfn;
            return true;
        }
    }
    return false;
}

void LinuxPlatform::restore_config() noexcept
{
    // BARs and the ROM BAR first (whole dwords: a half-written BAR would
    // decode at an address nobody chose), then the command register, then
    // any other byte; the status register is write-one-to-clear and is
    // never written back.
    for (auto it = state_.rbegin(); it != state_.rend(); ++it) {
        Function& f = **it;
        if (!f.saved || f.fd < 0)
            continue;
        auto put = [&](int off, int width) {
            uint8_t now[4];
            if (::pread(f.fd, now, static_cast<size_t>(width), off) != width ||
                std::memcmp(now, &f.original[static_cast<size_t>(off)], static_cast<size_t>(width)) != 0)
                (void)!::pwrite(f.fd, &f.original[static_cast<size_t>(off)], static_cast<size_t>(width), off);
            for (int i = 0; i < width; ++i)
                f.written[static_cast<size_t>(off + i)] = false;
        };
        auto touched = [&](int off, int width) {
            for (int i = 0; i < width; ++i)
                if (f.written[static_cast<size_t>(off + i)])
                    return true;
            return false;
        };
        for (int i = 0; i < pci::BAR_COUNT; ++i)
            if (touched(pci::bar(i), 4))
                put(pci::bar(i), 4);
        if (touched(pci::ROM_ADDRESS, 4))
            put(pci::ROM_ADDRESS, 4);
        if (touched(pci::COMMAND, 2))
            put(pci::COMMAND, 2);
        for (int off = 0; off < CONFIG_SIZE; ++off)
            if (f.written[static_cast<size_t>(off)] && off != pci::STATUS && off != pci::STATUS + 1)
                put(off, 1);
        f.written.fill(false);
        f.saved = false;
    }
}

// Leaves regions_ alone, unlike restore(): clearing it frees memory, and the signal may have
// interrupted the allocator. The speaker is not silenced here either.
void LinuxPlatform::restore_for_signal() noexcept
{
    restore_config();
    console_.restore();
}

// Runs from refuse(), the destructor and the exit path, so each step must bear repeating. Host
// pointers handed out by map_physical() are invalid afterwards.
void LinuxPlatform::restore()
{
    restore_config();
    if (speaker_on_)
        sound(0);
    for (auto& r : regions_)
        ::munmap(r->base, r->size);
    regions_.clear();
    console_.restore();
}

// ---- ports ---------------------------------------------------------------

uint32_t LinuxPlatform::cf8_access(uint16_t port, int width, bool write, uint32_t value)
{
    // The address goes into latch_, never to the real port 0xCF8, which the kernel uses as well;
    // the data ports turn into config_read() and config_write() with all their checks.
    if (port < CONFIG_DATA) {
        // Only a dword at 0xCF8 is the address; 0xCF9 is the reset
        // control on many chipsets and is never passed on.
        if (port == CONFIG_ADDRESS && width == 4) {
            if (write)
                latch_ = value;
            return latch_;
        }
        return ones(width);
    }
    // Without the enable bit no configuration cycle is meant: a read gives all ones and a write is
    // dropped.
    if (!(latch_ & CONFIG_ENABLE))
        return ones(width);
    const uint8_t bus = static_cast<uint8_t>(latch_ >> 16);
    const uint8_t devfn = static_cast<uint8_t>(latch_ >> 8);
    // The port's low two bits choose the byte: latch 0x80010010 and port 0xCFE mean bus 1, devfn
    // 0, offset 0x12.
    const int off = static_cast<int>(latch_ & 0xFC) + (port - CONFIG_DATA);
    if (off + width > CONFIG_SIZE)
        return ones(width);
    Function* f = find(bus, devfn);
    if (write) {
        if (f)
            config_write(*f, off, width, value & ones(width));
        return 0;
    }
    uint32_t v = 0;
    return f && config_read(*f, off, width, &v) ? v : ones(width);
}

// The speaker's timer channel and gate, and the delay ports. Channels 0
// and 1 of the timer are the kernel's clock and are not offered.
bool LinuxPlatform::fixed_port(uint16_t port) const
{
    return port == PIT_CH2 || port == PIT_MODE || port == SPEAKER_PORT || port == 0x80 || port == 0xEB;
}

// Reads the headers anew at each call, so a BAR that was just moved is found at its new address.
LinuxPlatform::Function* LinuxPlatform::port_owner(uint16_t port, int width)
{
    for (auto& f : state_) {
        ConfigHeader h{};
        if (!header(*f, &h))
            continue;
        // The access must lie whole within one range: 0x100 ports at 0xE000 take a dword at
        // 0xE0FC, but not at 0xE0FD.
        for (const Decode& d : decoded_ranges(h, f->res))
            if (d.io && port >= d.base && port + static_cast<uint64_t>(width) <= d.base + d.size)
                return f.get();
    }
    return nullptr;
}

uint32_t LinuxPlatform::port_in(uint16_t port, int width)
{
    common::stop_check();
    if (port >= CONFIG_ADDRESS && port <= CONFIG_DATA + 3)
        return cf8_access(port, width, false, 0);
    // Bit 4 comes from now_ns(), so a clock hook drives the toggle too; the other bits are the
    // port's own.
    if (port == SPEAKER_PORT)
        return (ports_->in(port, 1) & ~static_cast<uint32_t>(REFRESH_BIT)) | refresh_bit(now_ns());
    if (fixed_port(port))
        return ports_->in(port, width);
    Function* f = port_owner(port, width);
    if (!f) {
        refuse("quorvel: port " + hex16(port) + " is not a PCI device's I/O range, the speaker's timer or gate, "
               "or a delay port: refused");
        return ones(width);
    }
    if (!driver_allows(*f, "a port access"))
        return ones(width);
    return ports_->in(port, width);
}

void LinuxPlatform::port_out(uint16_t port, uint32_t value, int width)
{
    common::stop_check();
    if (port >= CONFIG_ADDRESS && port <= CONFIG_DATA + 3) {
        cf8_access(port, width, true, value);
        return;
    }
    // 0xB6 has 0x80 in its top two bits and passes. 0x36 would program channel 0, and 0xC0 and
    // above is the read-back command, so both are refused.
    if (port == PIT_MODE && (value & 0xC0) != 0x80) {
        // Only a command for channel 2 (the speaker's) goes out.
        char cmd[8];
        std::snprintf(cmd, sizeof cmd, "0x%02X", value & 0xFFu);
        refuse(std::string("quorvel: timer command ") + cmd +
               " is not for the speaker's channel: refused");
        return;
    }
    // If the port reads 0x2D and the program writes 0x02, 0x0E goes out.
    if (port == SPEAKER_PORT) {
        // The gate and data bits are the speaker's; the others (the NMI
        // check enables) stay as the kernel set them.
        ports_->out(port, (ports_->in(port, 1) & 0x0Cu) | (value & 0x03u), 1);
        return;
    }
    if (fixed_port(port)) {
        ports_->out(port, value, width);
        return;
    }
    Function* f = port_owner(port, width);
    if (!f) {
        refuse("quorvel: port " + hex16(port) + " is not a PCI device's I/O range, the speaker's timer or gate, "
               "or a delay port: refused");
        return;
    }
    if (driver_allows(*f, "a port access"))
        ports_->out(port, value, width);
}

// ---- physical memory -----------------------------------------------------

// The card that decodes a window: the one whose range holds its first
// byte (the program maps at a BAR's base; a 128 KB window over a 16 KB
// register BAR often reaches the next card's BARs, and those of a card
// listed earlier must not take the window over), else the first whose
// range the window meets. Only that range is mapped (`pieces`): the
// program's windows are larger than many BARs (a 64 KB ROM in its 128 KB
// ROM window), and what lies past the BAR, even another BAR of the same
// card, is not the ROM or the registers the window is for.
LinuxPlatform::Function* LinuxPlatform::window_owner(uint64_t first, uint64_t last, std::vector<Decode>* pieces)
{
    auto meets = [&](const Decode& d) { return !d.io && d.base <= last && d.base + d.size - 1 >= first; };
    for (int pass = 0; pass < 2; ++pass) {
        for (auto& f : state_) {
            ConfigHeader h{};
            if (!header(*f, &h))
                continue;
            std::vector<Decode> ranges = decoded_ranges(h, f->res);
            for (const Decode& d : ranges)
                if (d.bar == ROM_RESOURCE && meets(d)) {
                    ranges = decoded_ranges(h, resources(*f));  // the ROM BAR's own size
                    break;
                }
            bool holds_first = false;
            for (const Decode& d : ranges)
                holds_first |= !d.io && d.base <= first && d.base + d.size - 1 >= first;
            if (pass == 0 && !holds_first)
                continue;
            for (const Decode& d : ranges)
                if (meets(d) && (pass == 1 || d.base <= first))
                    pieces->push_back(d);
            if (!pieces->empty())
                return f.get();
        }
    }
    return nullptr;
}

// The region's pages that the pieces decode, mapped from /dev/mem over
// its all-ones copy; false (the region unmapped) after the refusal.
bool LinuxPlatform::map_pieces(Region& r, const std::vector<Decode>& pieces, const std::string& what)
{
    const uint64_t first = r.addr, last = static_cast<uint64_t>(r.addr) + r.len - 1;
    const uint64_t start = first & ~static_cast<uint64_t>(PAGE - 1);
    for (const Decode& d : pieces) {
        const uint64_t lo = std::max(first, d.base) & ~static_cast<uint64_t>(PAGE - 1);
        const uint64_t hi = (std::min(last, d.base + d.size - 1) + PAGE) & ~static_cast<uint64_t>(PAGE - 1);
        void* at = ::mmap(r.base + (lo - start), static_cast<size_t>(hi - lo), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_FIXED, mem_fd_, static_cast<off_t>(lo));
        if (at == MAP_FAILED) {
            const int e = errno;
            ::munmap(r.base, r.size);
            refuse(what + " (" + bar_name(d.bar) + ") refused by the kernel: " + std::strerror(e));
            return false;
        }
    }
    return true;
}

bool LinuxPlatform::map_physical(uint32_t addr, uint32_t len, volatile uint8_t** host, uint32_t* window)
{
    common::stop_check();
    if (host)
        *host = nullptr;
    if (window)
        *window = 0;
    const uint64_t first = addr, last = static_cast<uint64_t>(addr) + len - 1;
    if (len == 0 || last > 0xFFFFFFFFu)
        return false;
    std::vector<Decode> pieces;
    Function* owner = window_owner(first, last, &pieces);
    const std::string range = hex32(first) + "-" + hex32(last);
    if (!owner) {
        refuse("quorvel: mapping " + range + " refused: no PCI device decodes it");
        return false;
    }
    if (!driver_allows(*owner, "a memory map"))
        return false;
    if (mem_fd_ < 0) {
        refuse("quorvel: mapping " + range + " of " + owner->id.name + " refused: " + paths_.devmem + " is not open");
        return false;
    }
    auto r = std::make_unique<Region>();
    r->addr = addr;
    r->len = len;
    const uint64_t start = first & ~static_cast<uint64_t>(PAGE - 1);
    r->size = static_cast<size_t>(((last + PAGE) & ~static_cast<uint64_t>(PAGE - 1)) - start);
    void* res = ::mmap(nullptr, r->size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (res == MAP_FAILED) {
        refuse("quorvel: mapping " + range + " of " + owner->id.name + " refused: " + std::strerror(errno));
        return false;
    }
    r->base = static_cast<uint8_t*>(res);
    std::memset(r->base, 0xFF, r->size);  // what nobody decodes reads all ones
    if (!map_pieces(*r, pieces, "quorvel: mapping " + range + " of " + owner->id.name))
        return false;
    r->handle = ++last_handle_;
    if (host)
        *host = r->host();
    if (window)
        *window = r->handle;
    regions_.push_back(std::move(r));
    return true;
}

// By handle, not by range: the program may hold two windows over one range
// (a check that closes and reopens the card's access, then a second map
// released at once), and freeing the other one would leave a pointer the
// program goes on using to unmapped pages.
bool LinuxPlatform::unmap_physical(uint32_t window)
{
    for (auto it = regions_.begin(); it != regions_.end(); ++it) {
        if (window != 0 && (*it)->handle == window) {
            ::munmap((*it)->base, (*it)->size);
            regions_.erase(it);
            return true;
        }
    }
    return false;
}

// The first region that holds the whole access answers, with a single volatile load of the asked
// width, as a register may react to each access. Outside the regions, or across the end of one,
// the result is all ones.
uint32_t LinuxPlatform::mem_read(uint32_t addr, int width)
{
    for (auto& r : regions_) {
        if (addr >= r->addr && static_cast<uint64_t>(addr) + width <= static_cast<uint64_t>(r->addr) + r->len) {
            volatile uint8_t* p = r->host() + (addr - r->addr);
            switch (width) {
            case 1: return *p;
            case 2: return *reinterpret_cast<volatile uint16_t*>(p);
            default: return *reinterpret_cast<volatile uint32_t*>(p);
            }
        }
    }
    return ones(width);
}

// A write that no region holds whole is dropped without a refusal. The driver check was made when
// the window was mapped and is not repeated here.
void LinuxPlatform::mem_write(uint32_t addr, uint32_t value, int width)
{
    for (auto& r : regions_) {
        if (addr >= r->addr && static_cast<uint64_t>(addr) + width <= static_cast<uint64_t>(r->addr) + r->len) {
            volatile uint8_t* p = r->host() + (addr - r->addr);
            switch (width) {
            case 1: *p = static_cast<uint8_t>(value); return;
            case 2: *reinterpret_cast<volatile uint16_t*>(p) = static_cast<uint16_t>(value); return;
            default: *reinterpret_cast<volatile uint32_t*>(p) = value; return;
            }
        }
    }
}

// ---- time, speaker, screen, keys -----------------------------------------

uint32_t LinuxPlatform::bios_ticks()
{
    common::stop_check();
    return bios_ticks_now();
}

// A long wait sleeps to the edge the toggle's reads would have counted to
// (the toggle is this clock: refresh_bit) instead of burning a CPU for up
// to seconds of a part's erase; it never ends before that edge. A short
// one counts the reads, as the program's other platforms do.
bool LinuxPlatform::wait_refresh_edges(uint64_t edges)
{
    if (edges < SLEEP_EDGES || (hooks_.now_ns && !hooks_.sleep_until_ns))
        return hw::Platform::wait_refresh_edges(edges);
    common::stop_check();
    const uint64_t deadline = refresh_edge_at(now_ns(), edges);
    if (hooks_.sleep_until_ns)
        hooks_.sleep_until_ns(deadline);
    else
        sleep_until_ns(deadline, common::stop_check);
    common::stop_check();
    return true;
}

// The same clock as bit 4 of port 0x61, counted from 1 (0: no count).
uint64_t LinuxPlatform::refresh_edges_now() { return now_ns() / REFRESH_HALF_PERIOD_NS + 1; }

void LinuxPlatform::delay_ms(uint32_t ms)
{
    sleep_ms(ms, common::stop_check);
    // sleep_ms() checks only after an interruption; this catches a stop that came without one.
    common::stop_check();
}

bool LinuxPlatform::speaker_present()
{
    // Below 0 means not looked up yet, so the file is read once. The entry has to cover both 0x42
    // and 0x43, as 0040-0043 does.
    if (speaker_ < 0) {
        // The kernel lists the PIT it found ("timer0", "timer1").
        speaker_ = 0;
        for (const IoRange& r : read_iomem(paths_.ioports))
            if (r.start <= PIT_CH2 && PIT_MODE <= r.end && r.name.compare(0, 5, "timer") == 0)
                speaker_ = 1;
    }
    return speaker_ == 1;
}

void LinuxPlatform::sound(uint32_t hz)
{
    if (!speaker_present())
        return;
    const uint32_t gate = ports_->in(SPEAKER_PORT, 1);
    if (hz == 0) {
        // Clears gate and data together, which silences the speaker while the timer channel keeps
        // its divisor.
        ports_->out(SPEAKER_PORT, gate & ~3u, 1);
        speaker_on_ = false;
        return;
    }
    uint32_t div = PIT_HZ / hz;
    // 440 Hz gives 2711 (0x0A97), sent as 0x97, then 0x0A. Below 19 Hz the divisor would not fit
    // 16 bits and is held at 0xFFFF; above PIT_HZ the division gives 0, raised to 1.
    div = div < 1 ? 1 : div > 0xFFFF ? 0xFFFF : div;
    ports_->out(PIT_MODE, 0xB6, 1);  // channel 2, lobyte/hibyte, square wave
    ports_->out(PIT_CH2, div & 0xFF, 1);
    ports_->out(PIT_CH2, div >> 8, 1);
    // The gate opens last, once both divisor bytes are in, so that a silent speaker starts at the
    // new pitch.
    ports_->out(SPEAKER_PORT, gate | 3u, 1);
    speaker_on_ = true;
}

void LinuxPlatform::video_write_char(uint8_t, uint8_t ch, uint8_t attr, uint16_t count)
{
    console_.write_char(ch, attr, count);
}

void LinuxPlatform::video_get_cursor(uint8_t, uint8_t* row, uint8_t* col) { console_.get_cursor(row, col); }

void LinuxPlatform::video_set_cursor(uint8_t, uint8_t row, uint8_t col) { console_.set_cursor(row, col); }

int LinuxPlatform::getch()
{
    const int k = console_.getch(common::stop_fd(), common::stop_check);
    common::stop_check();
    return k;
}

bool LinuxPlatform::kbhit()
{
    common::stop_check();
    return console_.kbhit();
}

bool LinuxPlatform::stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

bool LinuxPlatform::stdout_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

// write() may take only part of the text, so the loop goes on with the rest. An error other than
// EINTR ends it quietly.
void LinuxPlatform::stderr_write(const char* text, uint32_t len)
{
    while (len > 0) {
        const ssize_t n = ::write(STDERR_FILENO, text, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text += n;
        len -= static_cast<uint32_t>(n);
    }
}

// A card stopped between its erase and the end of its verify is left
// without a BIOS: stop signals wait until the verify is done.
void LinuxPlatform::flash_write_begin() { common::stop_hold(); }
// Has to follow flash_write_begin() on failure paths too, or stop signals stay held.
void LinuxPlatform::flash_write_end() { common::stop_release(); }

// The size of the ROM BAR: the kernel's, or for a display card whose
// kernel resource is the shadow copy, the BAR's own as resources() sized
// it with the decoder off (the live BAR is never sized).
uint32_t LinuxPlatform::rom_window_size(uint8_t bus, uint8_t devfn)
{
    Function* f = find(bus, devfn);
    if (!f || f->res.size() <= ROM_RESOURCE)
        return 0;
    const Resource& rom = resources(*f)[ROM_RESOURCE];
    if (rom.size() > 0xFFFFFFFFu || (rom.flags & ROM_SHADOW_FLAG))
        return 0;
    if (f->rom_sized)
        return static_cast<uint32_t>(rom.size());
    // The kernel's own resource names the BAR where the kernel left it.
    ConfigHeader h{};
    if (!header(*f, &h) || rom.start != (header_dword(h, pci::ROM_ADDRESS) & pci::ROM_ADDRESS_MASK))
        return 0;
    return static_cast<uint32_t>(rom.size());
}

// The text belongs to paths_, so the pointer is good only as long as the platform exists.
const char* LinuxPlatform::config_fallback()
{
    return paths_.config_fallback.empty() ? nullptr : paths_.config_fallback.c_str();
}

} // namespace linuxp
