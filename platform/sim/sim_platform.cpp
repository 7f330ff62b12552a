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
    : m_(machine), console_(in_fd, out, common::Console::Echo::run_on)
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
    if (m_.tracing())
        m_.trace("flash write begins: stop signals held");
    common::stop_hold();
}

void SimPlatform::flash_write_end()
{
    if (m_.tracing())
        m_.trace("flash write ends");
    common::stop_release();
}

// The bus accesses read the machine once: the sanitizer checks this
// object's type at each member read, and these run millions of times.
uint32_t SimPlatform::port_in(uint16_t port, int width)
{
    Machine& m = m_;
    uint32_t v = m.port_in(port, width);
    after_service(m);
    return v;
}

// The reads the seam's loop would make, each a full port read and
// service (the same time, trace lines, power cut and stop), without the
// seam's call for each.
bool SimPlatform::wait_refresh_edges(uint64_t edges)
{
    Machine& m = m_;
    return hw::count_refresh_edges(edges, [&m] {
        uint32_t v = m.port61_read();
        after_service(m);
        return v;
    });
}

// The virtual clock's periods, counted from 1 so that 0 stays "no count".
uint64_t SimPlatform::refresh_edges_now() { return m_.clock().now() / m_.costs().refresh_period + 1; }

void SimPlatform::port_out(uint16_t port, uint32_t value, int width)
{
    Machine& m = m_;
    m.port_out(port, value, width);
    after_service(m);
}

bool SimPlatform::pcibios_read(uint8_t bus, uint8_t devfn, uint8_t index, int width, uint32_t* value)
{
    bool ok = m_.pcibios_read(bus, devfn, index, width, value);
    after_service(m_);
    return ok;
}

bool SimPlatform::pcibios_write(uint8_t bus, uint8_t devfn, uint8_t index, int width, uint32_t value)
{
    bool ok = m_.pcibios_write(bus, devfn, index, width, value);
    after_service(m_);
    return ok;
}

bool SimPlatform::pcibios_find_device(uint16_t device, uint16_t vendor, uint16_t index, uint8_t* bus,
                                      uint8_t* devfn)
{
    bool ok = m_.pcibios_find_device(device, vendor, index, bus, devfn);
    common::stop_check();
    return ok;
}

bool SimPlatform::map_physical(uint32_t addr, uint32_t len, volatile uint8_t** host, uint32_t* window)
{
    bool ok = !m_.mapping_refused(addr, len);
    if (m_.tracing())
        m_.trace("map 0x%08X len 0x%X -> %s", addr, len, ok ? "ok" : "refused");
    if (host)
        *host = nullptr;
    const uint32_t handle = ok ? windows_.map(addr, len, m_.rom_end_within(addr, len)) : 0;
    if (window)
        *window = handle;
    return ok;
}

bool SimPlatform::unmap_physical(uint32_t window)
{
    uint32_t addr = 0, len = 0;
    if (m_.tracing() && windows_.range(window, &addr, &len))
        m_.trace("unmap 0x%08X len 0x%X", addr, len);
    const std::string fault = windows_.release(window);
    if (!fault.empty())
        window_fault(fault);
    return true;
}

void SimPlatform::window_fault(const std::string& line)
{
    if (m_.tracing())
        m_.trace("%s", line.c_str());
    if (on_window_fault_)
        on_window_fault_(line.c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(nullptr);  // the trace too
    std::_Exit(WINDOW_FAULT);
}

void SimPlatform::access_fault(uint32_t window, uint32_t addr, int width, bool write)
{
    window_fault(windows_.access_fault(window, addr, width, write));
}

// The window accesses go to the machine themselves rather than through
// mem_read/mem_write: the check is made once, and these are most of a
// run's bus accesses.
uint32_t SimPlatform::window_read(uint32_t window, uint32_t addr, int width)
{
    if (!windows_.access_ok(window, addr, width)) [[unlikely]]
        access_fault(window, addr, width, false);
    Machine& m = m_;
    uint32_t v = m.mem_read(addr, width);
    after_service(m);
    return v;
}

void SimPlatform::window_write(uint32_t window, uint32_t addr, uint32_t value, int width)
{
    if (!windows_.access_ok(window, addr, width)) [[unlikely]]
        access_fault(window, addr, width, true);
    Machine& m = m_;
    m.mem_write(addr, value, width);
    after_service(m);
}

uint32_t SimPlatform::mem_read(uint32_t addr, int width) { return window_read(0, addr, width); }

void SimPlatform::mem_write(uint32_t addr, uint32_t value, int width) { window_write(0, addr, value, width); }

void SimPlatform::nearptr(bool enable)
{
    if (m_.tracing())
        m_.trace("nearptr %s", enable ? "enable" : "disable");
}

uint32_t SimPlatform::bios_ticks()
{
    m_.clock().advance(m_.costs().bios_ticks);
    after_service(m_);
    return m_.bios_ticks();
}

void SimPlatform::delay_ms(uint32_t ms)
{
    if (m_.tracing())
        m_.trace("delay %u ms", ms);
    // A cut inside the wait happens at its own moment: the clock stops there.
    m_.clock().advance(static_cast<ns_t>(ms) * MS);
    after_service(m_);
}

void SimPlatform::sound(uint32_t hz) { m_.sound(hz); }

void SimPlatform::video_write_char(uint8_t page, uint8_t ch, uint8_t attr, uint16_t count)
{
    m_.clock().advance(m_.costs().video);
    if (m_.tracing())
        m_.trace("video 09h page %u char 0x%02X attr 0x%02X count %u", page, ch, attr, count);
    Screen& s = m_.screen();
    // Writes run on from the cursor across rows; the cursor stays.
    int pos = s.row * SCREEN_COLS + s.col;
    for (uint16_t i = 0; i < count && pos < SCREEN_ROWS * SCREEN_COLS; ++i, ++pos)
        s.cells[pos / SCREEN_COLS][pos % SCREEN_COLS] = {ch, attr};
    console_.write_char(ch, attr, count);
}

void SimPlatform::video_get_cursor(uint8_t page, uint8_t* row, uint8_t* col)
{
    m_.clock().advance(m_.costs().video);
    *row = m_.screen().row;
    *col = m_.screen().col;
    if (m_.tracing())
        m_.trace("video 03h page %u -> row %u col %u", page, *row, *col);
}

void SimPlatform::video_set_cursor(uint8_t page, uint8_t row, uint8_t col)
{
    m_.clock().advance(m_.costs().video);
    if (m_.tracing())
        m_.trace("video 02h page %u row %u col %u", page, row, col);
    Screen& s = m_.screen();
    s.row = row < SCREEN_ROWS ? row : SCREEN_ROWS - 1;
    s.col = col < SCREEN_COLS ? col : SCREEN_COLS - 1;
}

int SimPlatform::getch()
{
    m_.clock().advance(m_.costs().key);
    // A signal ends a wait for a key at once, even one that came just
    // before the wait began (its pipe stays readable).
    int k = console_.getch(common::stop_fd(), common::stop_check);
    if (m_.tracing()) {
        if (k == hw::KEY_NONE)
            m_.trace("getch -> end of input");
        else
            m_.trace("getch -> 0x%02X", k);
    }
    common::stop_check();
    return k;
}

bool SimPlatform::kbhit()
{
    m_.clock().advance(m_.costs().key);
    const bool hit = console_.kbhit(common::stop_fd(), common::stop_check);
    if (m_.tracing())
        m_.trace("kbhit -> %s", hit ? "yes" : "no");
    common::stop_check();
    return hit;
}

uint32_t SimPlatform::rom_window_size(uint8_t bus, uint8_t devfn)
{
    for (size_t i = 0; i < m_.card_count(); ++i) {
        Card& c = m_.card(i);
        if (c.spec().bus == bus && (c.spec().device << 3) == devfn)
            return c.bar_size(ROM_BAR);
    }
    return 0;
}

} // namespace sim
