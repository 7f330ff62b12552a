// The program's own hardware access operations. Every other part of the
// program reaches the machine only through these.
//
// They live in namespace hw because some names (clock, delay, mmap) would
// otherwise collide with the C library's; call them as hw::clock() etc.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hw/platform.h"
#include "hw/window.h"

namespace hw {

// ---- PCI BIOS wrappers (int 1Ah, AH = 0xB1) --------------------------------
// device_number: device in bits 7-3, function in bits 2-0. A read returns
// all ones when the service fails; the writes report nothing.
uint8_t PCI_rb(uint8_t bus_number, uint8_t device_number, uint8_t index);
uint16_t PCI_rw(uint8_t bus_number, uint8_t device_number, uint8_t index);
uint32_t PCI_rd(uint8_t bus_number, uint8_t device_number, uint8_t index);
void PCI_wb(uint8_t bus_number, uint8_t device_number, uint8_t index, uint8_t byte_write);
void PCI_ww(uint8_t bus_number, uint8_t device_number, uint8_t index, uint16_t word_write);
void PCI_wd(uint8_t bus_number, uint8_t device_number, uint8_t index, uint32_t dword_write);

// Find PCI device (0xB102): instance `index` of device/vendor, in bus then
// device order. Returns true and the bus and device-function on success.
bool PCI_find_device(uint16_t device_id, uint16_t vendor_id, uint16_t index, uint8_t* bus,
                     uint8_t* device_number);

// ---- Physical memory --------------------------------------------------------
// Maps len bytes at physical address addr. prot, flags, fd and off are
// accepted and ignored. On failure prints "mapping physical address
// failed\n" and returns a null window.
Window mmap(uint32_t addr, uint32_t len, int prot, int flags, int fd, long off);
constexpr uint32_t ROM_WINDOW_SIZE = 0x20000;
// Maps a 128 KB window at addr. Reports nothing; a null window on failure.
Window RomMap(uint32_t addr);
// Releases a window from RomMap: 1 on success, 0 on failure.
int RomUnmap(Window rom);
void nearptr_enable();
void nearptr_disable();

// ---- Timing -------------------------------------------------------------------
// Busy wait on the port 0x61 refresh toggle (bit 4): one change to align,
// then count more. Waits between count and count + 1 periods of ~15 us.
// (On Linux, where the toggle is the monotonic clock, a wait of a
// millisecond or more sleeps to the same edge.)
void wait15microsec(uint32_t count);
// Waits at least ms milliseconds.
void delay(uint32_t ms);
// Time since the first call in 1/91 s (five units per BIOS tick), across
// the midnight wrap of the tick count.
long clock();
constexpr long CLOCKS_PER_SEC_91 = 91;
// Forgets clock's first call, so the next call counts from 0 again.
// set_platform calls it: another machine has its own tick count, and a
// first call taken on the old one could make a later difference jump.
void clock_restart();

// ---- Waits on a part (--fast) ---------------------------------------------------
// With fast waits on, a wait for a part's busy time ends as soon as the part
// says it is ready, and never runs longer than the fixed wait it replaces.
// Off (the default) every wait is the fixed one. The front doors set it
// once, before the program runs.
void set_fast_waits(bool on);
bool fast_waits();

// A fixed wait of ms milliseconds as refresh edges, counted at 16 us an
// edge (the toggle's period is 15 us, a little more on some PCs): a poll
// bounded by it never outlasts the delay.
constexpr uint64_t edges_in_ms(uint32_t ms) { return uint64_t(ms) * 1000 / 16; }

// Calls ready() until it holds, counting the refresh toggle between calls,
// for at most `edges` changes of the toggle (the span of the fixed wait
// it replaces: wait15microsec(n) counts n + 1). True as soon as ready()
// holds, false when it does not at the span's end either. The span is
// counted by the platform's own count where it keeps one, else by the
// levels read (then ready() must take less than a period, or edges are
// missed); a toggle or a count that stops ends the poll too.
template <class Ready>
bool poll_edges(uint64_t edges, Ready ready)
{
    Platform& pf = platform();
    const uint64_t start = pf.refresh_edges_now();
    uint32_t level = start ? 0 : pf.port_in(REFRESH_PORT, 1) & REFRESH_BIT;
    uint64_t seen = 0;
    uint32_t reads = 0;
    for (;;) {
        if (ready())
            return true;
        if (start) {
            const uint64_t now = pf.refresh_edges_now() - start;
            if (now != seen) {
                seen = now;
                reads = 0;
            } else if (++reads == MAX_READS_PER_EDGE) {
                return false;  // a count that stopped: as a stopped toggle
            }
            if (seen >= edges)
                return ready();
            continue;
        }
        const uint32_t now = pf.port_in(REFRESH_PORT, 1) & REFRESH_BIT;
        if (now != level) {
            level = now;
            ++seen;
            reads = 0;
        } else if (++reads == MAX_READS_PER_EDGE) {
            return false;  // a toggle that stopped: as the fixed wait, give up
        }
        if (seen >= edges)
            return ready();  // as the fixed wait's last look, at its end
    }
}

// delay(ms) by default; with fast waits, until ready() holds (at most as
// long). For a pause whose purpose is the part's busy time.
template <class Ready>
void settle(uint32_t ms, Ready ready)
{
    if (fast_waits())
        poll_edges(edges_in_ms(ms), ready);
    else
        delay(ms);
}

// ---- Ports ----------------------------------------------------------------------
// Inline: the timing loops poll a port millions of times a run.
inline uint8_t inp(uint16_t port) { return static_cast<uint8_t>(platform().port_in(port, 1)); }
inline uint16_t inpw(uint16_t port) { return static_cast<uint16_t>(platform().port_in(port, 2)); }
inline uint32_t inportl(uint16_t port) { return platform().port_in(port, 4); }
inline void outp(uint16_t port, uint8_t value) { platform().port_out(port, value, 1); }
inline void outportl(uint16_t port, uint32_t value) { platform().port_out(port, value, 4); }

// ---- Speaker ----------------------------------------------------------------------
void sound(uint32_t frequency);  // 0: off

// ---- BIOS video (int 10h) -------------------------------------------------------
void int10_write_char(uint8_t page, uint8_t ch, uint8_t attr, uint16_t count);  // 09h
void int10_get_cursor(uint8_t page, uint8_t* row, uint8_t* col);                 // 03h
void int10_set_cursor(uint8_t page, uint8_t row, uint8_t col);                   // 02h

// ---- Text read from a ROM ------------------------------------------------------------
// Prints like printf a line that carries text read from a ROM (a sign-on
// message, a model name, a version). To a file or a pipe the bytes go out
// exactly as printf makes them. On a terminal, bytes outside printable
// text (0x20 to 0x7E) other than a line end ("\n", "\r\n") are shown as
// \xNN: an erased part's 0xFF bytes or a hostile ROM's escape sequences
// never reach the terminal raw.
int rom_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The terminal's form of n bytes, into out (cap bytes, NUL-terminated,
// cut at a whole item when it is full); the length written.
size_t terminal_form(const char* in, size_t n, char* out, size_t cap);

// ---- Keyboard ---------------------------------------------------------------------
// getch/getche return the key (0-255) or KEY_NONE when no key can ever
// arrive; a caller waiting for a key ends its wait on KEY_NONE.
int getch();
int getche();
bool kbhit();

} // namespace hw
