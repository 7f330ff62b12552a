// The seam between the program and the machine it runs on.
//
// Everything the program knows about hardware goes through one Platform:
// a real PC (later, platform/linux) or the simulated PC (platform/sim).
// The program picks it once, at start-up, with set_platform(), before any
// of its own logic runs. Nothing above this seam may assume which one.
#pragma once

#include <cstdint>

namespace hw {

// Key code getch() returns when no key can ever arrive (standard input
// ended). On a real PC it never happens; every wait for a key treats it
// as the end of that wait.
constexpr int KEY_NONE = -1;

// Port 0x61 bit 4, the refresh toggle: the program's short waits count
// its changes (about one every 15 us).
constexpr uint16_t REFRESH_PORT = 0x61;
constexpr uint8_t REFRESH_BIT = 0x10;
// A toggle that never changed would hang the program: a wait gives up on
// an edge after far more reads than any real period takes.
constexpr uint32_t MAX_READS_PER_EDGE = 100000;

// The refresh wait's rule, for Platform::wait_refresh_edges and for a
// platform that makes the reads itself: read() is one byte read of
// REFRESH_PORT. One read takes the level; reads follow until it has
// changed `edges` times; false when one edge took MAX_READS_PER_EDGE reads.
template <class Read>
bool count_refresh_edges(uint64_t edges, Read read)
{
    uint32_t level = read() & REFRESH_BIT;
    for (uint64_t e = 0; e < edges; ++e) {
        for (uint32_t reads = 0;; ++reads) {
            if (reads == MAX_READS_PER_EDGE)
                return false;
            uint32_t now = read() & REFRESH_BIT;
            if (now != level) {
                level = now;
                break;
            }
        }
    }
    return true;
}

class Platform {
public:
    virtual ~Platform() = default;

    // I/O ports. width is 1, 2 or 4 bytes.
    virtual uint32_t port_in(uint16_t port, int width) = 0;
    virtual void port_out(uint16_t port, uint32_t value, int width) = 0;

    // PCI BIOS (int 1Ah, AH = 0xB1). Each returns false when the service
    // reports failure (AH not 0). devfn: device in bits 7-3, function 2-0.
    virtual bool pcibios_read(uint8_t bus, uint8_t devfn, uint8_t index, int width, uint32_t* value) = 0;
    virtual bool pcibios_write(uint8_t bus, uint8_t devfn, uint8_t index, int width, uint32_t value) = 0;
    virtual bool pcibios_find_device(uint16_t device, uint16_t vendor, uint16_t index,
                                     uint8_t* bus, uint8_t* devfn) = 0;

    // Physical memory (DPMI 0x0800 / 0x0801). map_physical returns false
    // when no window can be had. Else *window receives the mapping's own
    // handle (never 0, never given twice in a run): the program may hold
    // two windows over one range, and a release must free the one it
    // names, never the other. *host receives a pointer for direct volatile
    // access, or null when every access must go through window_read and
    // window_write (the simulator: each access reaches a device).
    virtual bool map_physical(uint32_t addr, uint32_t len, volatile uint8_t** host, uint32_t* window) = 0;
    // Releases exactly the mapping `window` names; false when it is not
    // mapped (never was, or was released already).
    virtual bool unmap_physical(uint32_t window) = 0;
    virtual uint32_t mem_read(uint32_t addr, int width) = 0;
    virtual void mem_write(uint32_t addr, uint32_t value, int width) = 0;
    // An access through a window that has no host pointer, at physical
    // address addr. The default is the plain bus access; a platform that
    // holds the program to its windows' lifetimes checks `window` first.
    // Defined out of line: an inline default is guessed at every window
    // access of the program, which costs a compare and a branch each.
    virtual uint32_t window_read(uint32_t window, uint32_t addr, int width);
    virtual void window_write(uint32_t window, uint32_t addr, uint32_t value, int width);
    virtual void nearptr(bool enable) = 0;

    // Time: the BIOS tick count since midnight (about 18.2 per second,
    // 0x1800B0 ticks a day, back to 0 at midnight), and a wait of at
    // least ms milliseconds.
    virtual uint32_t bios_ticks() = 0;
    virtual void delay_ms(uint32_t ms) = 0;

    // A busy wait on the refresh toggle (count_refresh_edges). The
    // default makes each read with port_in; a platform may make the same
    // reads nearer its bus (the simulated PC does: a second's wait is a
    // million reads), or sleep through a long wait to the same edge
    // where its toggle is its own clock (Linux).
    virtual bool wait_refresh_edges(uint64_t edges)
    {
        return count_refresh_edges(edges, [this] { return port_in(REFRESH_PORT, 1); });
    }

    // The refresh toggle's changes since a fixed moment, counted from a
    // clock finer than a read of the toggle; 0 when the platform keeps no
    // such count. A poll whose status read outlasts a period (a
    // bit-banged status register) measures its span by it: sampled
    // levels would miss edges.
    virtual uint64_t refresh_edges_now() { return 0; }

    // PC speaker: on at hz, off for 0.
    virtual void sound(uint32_t hz) = 0;

    // BIOS video (int 10h): 09h, 03h, 02h.
    virtual void video_write_char(uint8_t page, uint8_t ch, uint8_t attr, uint16_t count) = 0;
    virtual void video_get_cursor(uint8_t page, uint8_t* row, uint8_t* col) = 0;
    virtual void video_set_cursor(uint8_t page, uint8_t row, uint8_t col) = 0;

    // Keyboard. getch waits for a key and returns it (0-255), or KEY_NONE
    // when none can ever arrive. kbhit is true when getch would not wait.
    virtual int getch() = 0;
    virtual bool kbhit() = 0;

    // Standard error, for progress lines a person watches: whether it is a
    // terminal, and raw text to it. A platform without such a terminal
    // keeps the defaults, and nothing is shown.
    virtual bool stderr_is_terminal() { return false; }
    virtual void stderr_write(const char* text, uint32_t len) { (void)text, (void)len; }

    // Whether standard output is a terminal: text read from a ROM is then
    // shown in a safe form (rom_printf). A platform that cannot tell keeps
    // the default, and the bytes go out as they are.
    virtual bool stdout_is_terminal() { return false; }

    // A configuration file to read when the working directory has none.
    // A real PC has no such place (null); a simulated PC that ships with
    // its own card may name the sample installed beside it.
    virtual const char* config_fallback() { return nullptr; }

    // The size of the expansion ROM window a function decodes, where the
    // platform knows it without sizing the live BAR; 0 when it does not
    // (a caller then takes the program's 128 KB ROM window).
    virtual uint32_t rom_window_size(uint8_t bus, uint8_t devfn) { (void)bus, (void)devfn; return 0; }

    // The flash is being written: from the first erase to the end of the
    // verify, a card stopped half-way is left without a BIOS. A platform
    // may hold stop signals in between (taking them at the end); the
    // default does nothing. hw::FlashWriteGuard calls the pair.
    virtual void flash_write_begin() {}
    virtual void flash_write_end() {}
};

namespace detail {
extern Platform* g_platform;
[[noreturn]] void no_platform();
} // namespace detail

// The platform in use; set_platform must have been called first. Inline:
// every bus access of the program starts here.
inline Platform& platform()
{
    if (!detail::g_platform) [[unlikely]]
        detail::no_platform();
    return *detail::g_platform;
}
void set_platform(Platform* p);

} // namespace hw
