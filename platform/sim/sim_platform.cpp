#include "platform/sim/sim_platform.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/common/signals.h"

namespace sim {

namespace {

// A stop asked for by a signal falls between two services: every service
// that costs time (and so every wait) checks for it when it is done. (A
// power cut by time needs no check: the clock itself stops at it.) A free
// function of the machine: every bus access comes here, and a member would
// have the sanitizer check this object's type once more on each.
inline void after_service(const Machine&)
{
    common::stop_check();
}

} // namespace

SimPlatform::SimPlatform(Machine& machine, int in_fd, FILE* out)
      : bus_{machine, {}}, console_(in_fd, out, common::Console::Echo::run_on)
{
}

SimPlatform::~SimPlatform()
{
    restore_terminal();
}

bool SimPlatform::stderr_is_terminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}

bool SimPlatform::stdout_is_terminal()
{
    return ::isatty(STDOUT_FILENO) == 1;
}

void SimPlatform::stderr_write(const char* text, uint32_t len)
{
    while (len > 0) {
        ssize_t n = ::write(STDERR_FILENO, text, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;  // a terminal that went away: nothing more to show
        text += n;
        len -= static_cast<uint32_t>(n);
    }
}

void SimPlatform::restore_terminal() { console_.restore(); }


// A power cut is not held: it is how tests stop a run half-way.
void SimPlatform::flash_write_begin()
{
    if (bus_.m.tracing())
        bus_.m.trace("flash write begins: stop signals held");
    common::stop_hold();
}

void SimPlatform::flash_write_end()
{
    if (bus_.m.tracing())
        bus_.m.trace("flash write ends");
    common::stop_release();
}

// The bus accesses reach the machine through a reference to bus_ (see
// Bus): these run millions of times.
uint32_t SimPlatform::port_in(uint16_t port, int width)
{
    Bus& b = bus_;
    Machine& m = b.m;
    uint32_t v = m.port_in(port, width);
    after_service(m);
    return v;
}

// The reads the seam's loop would make, each a full port read and
// service (the same time, trace lines, power cut and stop), without the
// seam's call for each.
bool SimPlatform::wait_refresh_edges(uint64_t edges)
{
    Bus& b = bus_;
    Machine& m = b.m;
    return hw::count_refresh_edges(edges, [&m] {
        uint32_t v = m.port61_read();
        after_service(m);
        return v;
    });
}

// The virtual clock's periods, counted from 1 so that 0 stays "no count".
uint64_t SimPlatform::refresh_edges_now() { return bus_.m.clock().now() / bus_.m.costs().refresh_period + 1; }

void SimPlatform::port_out(uint16_t port, uint32_t value, int width)
{
    Bus& b = bus_;
    Machine& m = b.m;
    m.port_out(port, value, width);
    after_service(m);
}

bool SimPlatform::pcibios_read(uint8_t bus, uint8_t devfn, uint8_t index, int width, uint32_t* value)
{
    bool ok = bus_.m.pcibios_read(bus, devfn, index, width, value);
    after_service(bus_.m);
    return ok;
}

bool SimPlatform::pcibios_write(uint8_t bus, uint8_t devfn, uint8_t index, int width, uint32_t value)
{
    bool ok = bus_.m.pcibios_write(bus, devfn, index, width, value);
    after_service(bus_.m);
    return ok;
}

bool SimPlatform::pcibios_find_device(uint16_t device, uint16_t vendor, uint16_t index, uint8_t* bus,
                                      uint8_t* devfn)
{
    bool ok = bus_.m.pcibios_find_device(device, vendor, index, bus, devfn);
    common::stop_check();
    return ok;
}

bool SimPlatform::map_physical(uint32_t addr, uint32_t len, volatile uint8_t** host, uint32_t* window)
{
    bool ok = !bus_.m.mapping_refused(addr, len);
    if (bus_.m.tracing())
        bus_.m.trace("map 0x%08X len 0x%X -> %s", addr, len, ok ? "ok" : "refused");
    if (host)
        *host = nullptr;
    const uint32_t handle = ok ? bus_.windows.map(addr, len, bus_.m.rom_end_within(addr, len)) : 0;
    if (window)
        *window = handle;
    return ok;
}

bool SimPlatform::unmap_physical(uint32_t window)
{
    uint32_t addr = 0, len = 0;
    if (bus_.m.tracing() && bus_.windows.range(window, &addr, &len))
        bus_.m.trace("unmap 0x%08X len 0x%X", addr, len);
    const std::string fault = bus_.windows.release(window);
    if (!fault.empty())
        window_fault(fault);
    return true;
}

void SimPlatform::window_fault(const std::string& line)
{
    if (bus_.m.tracing())
        bus_.m.trace("%s", line.c_str());
    if (on_window_fault_)
        on_window_fault_(line.c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(nullptr);  // the trace too
    std::_Exit(WINDOW_FAULT);
}

void SimPlatform::access_fault(uint32_t window, uint32_t addr, int width, bool write)
{
    window_fault(bus_.windows.access_fault(window, addr, width, write));
}

// The window accesses go to the machine themselves rather than through
// mem_read/mem_write: the check is made once, and these are most of a
// run's bus accesses.
uint32_t SimPlatform::window_read(uint32_t window, uint32_t addr, int width)
{
    Bus& b = bus_;
    if (!b.windows.access_ok(window, addr, width)) [[unlikely]]
        access_fault(window, addr, width, false);
    Machine& m = b.m;
    uint32_t v = m.mem_read(addr, width);
    after_service(m);
    return v;
}

void SimPlatform::window_write(uint32_t window, uint32_t addr, uint32_t value, int width)
{
    Bus& b = bus_;
    if (!b.windows.access_ok(window, addr, width)) [[unlikely]]
        access_fault(window, addr, width, true);
    Machine& m = b.m;
    m.mem_write(addr, value, width);
    after_service(m);
}

uint32_t SimPlatform::mem_read(uint32_t addr, int width) { return window_read(0, addr, width); }

void SimPlatform::mem_write(uint32_t addr, uint32_t value, int width) { window_write(0, addr, value, width); }

void SimPlatform::nearptr(bool enable)
{
    if (bus_.m.tracing())
        bus_.m.trace("nearptr %s", enable ? "enable" : "disable");
}

uint32_t SimPlatform::bios_ticks()
{
    bus_.m.clock().advance(bus_.m.costs().bios_ticks);
    after_service(bus_.m);
    return bus_.m.bios_ticks();
}

void SimPlatform::delay_ms(uint32_t ms)
{
    if (bus_.m.tracing())
        bus_.m.trace("delay %u ms", ms);
    // A cut inside the wait happens at its own moment: the clock stops there.
    bus_.m.clock().advance(static_cast<ns_t>(ms) * MS);
    after_service(bus_.m);
}

void SimPlatform::sound(uint32_t hz) { bus_.m.sound(hz); }

void SimPlatform::video_write_char(uint8_t page, uint8_t ch, uint8_t attr, uint16_t count)
{
    bus_.m.clock().advance(bus_.m.costs().video);
    if (bus_.m.tracing())
        bus_.m.trace("video 09h page %u char 0x%02X attr 0x%02X count %u", page, ch, attr, count);
    Screen& s = bus_.m.screen();
    // Writes run on from the cursor across rows; the cursor stays.
    int pos = s.row * SCREEN_COLS + s.col;
    for (uint16_t i = 0; i < count && pos < SCREEN_ROWS * SCREEN_COLS; ++i, ++pos)
        s.cells[pos / SCREEN_COLS][pos % SCREEN_COLS] = {ch, attr};
    console_.write_char(ch, attr, count);
}

void SimPlatform::video_get_cursor(uint8_t page, uint8_t* row, uint8_t* col)
{
    bus_.m.clock().advance(bus_.m.costs().video);
    *row = bus_.m.screen().row;
    *col = bus_.m.screen().col;
    if (bus_.m.tracing())
        bus_.m.trace("video 03h page %u -> row %u col %u", page, *row, *col);
}

void SimPlatform::video_set_cursor(uint8_t page, uint8_t row, uint8_t col)
{
    bus_.m.clock().advance(bus_.m.costs().video);
    if (bus_.m.tracing())
        bus_.m.trace("video 02h page %u row %u col %u", page, row, col);
    Screen& s = bus_.m.screen();
    s.row = row < SCREEN_ROWS ? row : SCREEN_ROWS - 1;
    s.col = col < SCREEN_COLS ? col : SCREEN_COLS - 1;
}

int SimPlatform::getch()
{
    bus_.m.clock().advance(bus_.m.costs().key);
    // A signal ends a wait for a key at once, even one that came just
    // before the wait began (its pipe stays readable).
    int k = console_.getch(common::stop_fd(), common::stop_check);
    if (bus_.m.tracing()) {
        if (k == hw::KEY_NONE)
            bus_.m.trace("getch -> end of input");
        else
            bus_.m.trace("getch -> 0x%02X", k);
    }
    common::stop_check();
    return k;
}

bool SimPlatform::kbhit()
{
    bus_.m.clock().advance(bus_.m.costs().key);
    const bool hit = console_.kbhit(common::stop_fd(), common::stop_check);
    if (bus_.m.tracing())
        bus_.m.trace("kbhit -> %s", hit ? "yes" : "no");
    common::stop_check();
    return hit;
}

uint32_t SimPlatform::rom_window_size(uint8_t bus, uint8_t devfn)
{
    for (size_t i = 0; i < bus_.m.card_count(); ++i) {
        Card& c = bus_.m.card(i);
        if (c.sheet().bus == bus && (c.sheet().device << 3) == devfn)
            return c.bar_size(ROM_BAR);
    }
    return 0;
}

} // namespace sim
