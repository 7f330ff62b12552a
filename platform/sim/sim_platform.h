// hw::Platform over a simulated Machine: the program's hardware seam
// reaching the models, with the virtual time every service costs, the
// console (standard input and output) and the text screen.
//
// - Ports, configuration and memory accesses go to the Machine (which
//   charges their time).
// - bios_ticks costs BusCosts::bios_ticks and reads the machine's tick.
// - delay_ms advances the clock.
// - map_physical fails for a range over a card with fault map_fails (or an
//   empty or wrapping range); otherwise host is null, so every access goes
//   through window_read/window_write and reaches a device (a plain
//   mem_read/mem_write is an access through no window in particular).
// - Windows are held to their lifetimes (WindowLedger): an access through
//   a released window or outside every live one, or a release of a window
//   that is not mapped, ends the run as a fault would, before the access
//   reaches a device: one line on standard error after everything printed
//   so far, and status WINDOW_FAULT.
// - Video 09h writes `count` copies at the cursor without moving it and
//   echoes the characters on standard output (common::Console, run on as
//   they come): with ANSI colours when it is a terminal, plain otherwise.
// - Keyboard: standard input through common::Console, raw mode when it is
//   a terminal and the run is not a background job (restored by
//   restore_terminal, which the exit path calls). At end of input getch
//   returns hw::KEY_NONE and kbhit returns true, so no wait can hang. kbhit
//   never blocks.
// - Standard error: a terminal when isatty says so; progress text goes to
//   it unbuffered.
#pragma once

#include <cstdint>
#include <string>

#include "hw/platform.h"
#include "platform/common/console.h"
#include "platform/sim/machine.h"
#include "platform/sim/window_ledger.h"

namespace sim {

class SimPlatform : public hw::Platform {
public:
    // in_fd / out: the console (standard input and output by default).
    explicit SimPlatform(Machine& machine, int in_fd = 0, FILE* out = stdout);
    ~SimPlatform() override;

    uint32_t port_in(uint16_t port, int width) override;
    bool wait_refresh_edges(uint64_t edges) override;
    uint64_t refresh_edges_now() override;
    void port_out(uint16_t port, uint32_t value, int width) override;
    bool pcibios_read(uint8_t bus, uint8_t devfn, uint8_t index, int width, uint32_t* value) override;
    bool pcibios_write(uint8_t bus, uint8_t devfn, uint8_t index, int width, uint32_t value) override;
    bool pcibios_find_device(uint16_t device, uint16_t vendor, uint16_t index, uint8_t* bus,
                             uint8_t* devfn) override;
    bool map_physical(uint32_t addr, uint32_t len, volatile uint8_t** host, uint32_t* window) override;
    bool unmap_physical(uint32_t window) override;
    uint32_t mem_read(uint32_t addr, int width) override;
    void mem_write(uint32_t addr, uint32_t value, int width) override;
    uint32_t window_read(uint32_t window, uint32_t addr, int width) override;
    void window_write(uint32_t window, uint32_t addr, uint32_t value, int width) override;
    void nearptr(bool enable) override;
    uint32_t bios_ticks() override;
    void delay_ms(uint32_t ms) override;
    void sound(uint32_t hz) override;
    void video_write_char(uint8_t page, uint8_t ch, uint8_t attr, uint16_t count) override;
    void video_get_cursor(uint8_t page, uint8_t* row, uint8_t* col) override;
    void video_set_cursor(uint8_t page, uint8_t row, uint8_t col) override;
    int getch() override;
    bool kbhit() override;
    bool stderr_is_terminal() override;
    bool stdout_is_terminal() override;
    void stderr_write(const char* text, uint32_t len) override;
    // A stop signal that comes while the flash is written is held until
    // the verify ends.
    void flash_write_begin() override;
    void flash_write_end() override;
    const char* config_fallback() override { return config_fallback_.empty() ? nullptr : config_fallback_.c_str(); }
    uint32_t rom_window_size(uint8_t bus, uint8_t devfn) override;

    // The configuration the program reads when its working directory has
    // none (empty: none).
    void set_config_fallback(std::string path) { config_fallback_ = std::move(path); }

    // Puts the terminal back as it was (safe to call more than once).
    void restore_terminal();

    // Runs at a window fault with its line, and is not expected to return
    // (quorvel-sim's prints it, writes the state and the flash content
    // back, and exits). Without one, or when it returns: standard output
    // flushed, the line on standard error, every stream flushed (the
    // trace's too), _Exit(WINDOW_FAULT).
    void set_window_fault(void (*on_fault)(const char* line)) { on_window_fault_ = on_fault; }

private:
    [[noreturn]] void window_fault(const std::string& line);
    // Out of line and cold: the access paths stay short.
    [[noreturn, gnu::noinline, gnu::cold]] void access_fault(uint32_t window, uint32_t addr, int width, bool write);

    // What the bus accesses read, in a plain struct: reached through a
    // reference to it, the sanitizer does not check this polymorphic
    // object's type, as it does at each of its own members an access reads.
    struct Bus {
        Machine& m;
        WindowLedger windows;
    };
    Bus bus_;
    common::Console console_;
    std::string config_fallback_;
    void (*on_window_fault_)(const char* line) = nullptr;
};

} // namespace sim
