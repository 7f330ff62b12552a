// hw::Platform on a real x86-64 PC under Linux, run as root.
//
// - PCI configuration, for the PCI BIOS calls and for mechanism #1 alike,
//   comes from the kernel's config files under the sysfs devices folder:
//   raw 0xCF8/0xCFC cycles from user space would race with the kernel's.
//   A dword written to 0xCF8 is latched; 0xCFC-0xCFF answer from the
//   latched function's file, all ones for an absent function.
// - Other ports go to the hardware: the speaker's timer channel (0x42,
//   and 0x43 for channel-2 commands), the speaker's gate bits of 0x61,
//   the delay ports (0x80, 0xEB) and the I/O BARs of PCI devices. Any
//   other port ends the run. Bit 4 of 0x61 comes from the monotonic clock
//   (see clock.h).
// - Physical windows are mapped from /dev/mem (O_SYNC, page-aligned), and
//   the program reaches them through the returned pointer: no system call
//   per access. Only the part of a window that the owning card decodes is
//   mapped; the rest reads all ones and takes writes nowhere, as a bus
//   with nothing there would. A map the kernel refuses, or of a range no
//   PCI device decodes, ends the run. Each map is a mapping of its own,
//   and a release frees the one its handle names: never another window
//   over the same range.
// - Interlocks, each ending the run before the hardware is touched: a
//   kernel driver bound to a function that would be written, mapped or
//   port-accessed (unless allowed); a configuration write that would move
//   a BAR onto a range the kernel gives to RAM or another device.
// - Every configuration register the program changed is put back by
//   restore(), which the front door runs on every way out.
//
// A run ends through the refusal hook: by default one line on standard
// error and exit status REFUSED (the exit path then restores). Tests give
// their own hook and paths so that none of this needs root.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "hw/platform.h"
#include "platform/linux/bars.h"
#include "platform/common/console.h"
#include "platform/linux/pci_sysfs.h"
#include "platform/linux/ports.h"

namespace linuxp {

// Exit status of every refusal of the platform (the program's own
// statuses are small numbers).
constexpr int REFUSED = 125;

struct Paths {
    std::string sysfs = "/sys/bus/pci/devices";
    std::string iomem = "/proc/iomem";
    std::string ioports = "/proc/ioports";
    std::string devmem = "/dev/mem";
    std::string config_fallback = "/etc/quorvel/kilnmark.cfg";
};

struct Hooks {
    PortIo* ports = nullptr;             // null: the machine's own ports
    uint64_t (*now_ns)() = nullptr;      // null: the monotonic clock
    // A long refresh wait's sleep to a moment of now_ns's clock. Null: a
    // sleep on the monotonic clock, or, where now_ns is given without
    // it, no sleep (the wait counts the toggle's reads).
    void (*sleep_until_ns)(uint64_t deadline_ns) = nullptr;
    void (*refuse)(const char* line) = nullptr;  // null: print it, exit(REFUSED)
    int in_fd = 0;                       // keys
    FILE* out = stdout;                  // the screen
    // After each write to a function's config file: a fake card keeps its
    // read-only bits there (a BAR's address bits below its size).
    void (*config_written)(const char* function, int fd) = nullptr;
};

// The line for a run that is not root; "" when euid is 0.
std::string root_refusal(unsigned euid);

// The default refusal: the line on standard error, then exit(REFUSED).
[[noreturn]] void refuse_and_exit(const char* line);

class LinuxPlatform : public hw::Platform {
public:
    explicit LinuxPlatform(Paths paths = {}, Hooks hooks = {});
    ~LinuxPlatform() override;
    LinuxPlatform(const LinuxPlatform&) = delete;
    LinuxPlatform& operator=(const LinuxPlatform&) = delete;

    // Raises the port privilege (unless ports are given) and opens the
    // memory device. "" when ready, else the one line that says why not.
    // Nothing on the machine is touched.
    std::string open();

    // Touch functions even when a kernel driver is bound to them.
    void set_allow_bound_driver(bool allow) { allow_bound_driver_ = allow; }

    // Puts back every configuration register the program changed, turns
    // the speaker off, releases the windows and the terminal. Safe to call
    // more than once. restore_for_signal does the configuration and the
    // terminal with plain system calls and allocates nothing, for a fatal
    // signal's handler.
    void restore();
    void restore_config() noexcept;
    void restore_for_signal() noexcept;

    const std::vector<PciFunction>& functions() const { return functions_; }

    uint32_t port_in(uint16_t port, int width) override;
    void port_out(uint16_t port, uint32_t value, int width) override;
    bool pcibios_read(uint8_t bus, uint8_t devfn, uint8_t index, int width, uint32_t* value) override;
    bool pcibios_write(uint8_t bus, uint8_t devfn, uint8_t index, int width, uint32_t value) override;
    bool pcibios_find_device(uint16_t device, uint16_t vendor, uint16_t index, uint8_t* bus,
                             uint8_t* devfn) override;
    bool map_physical(uint32_t addr, uint32_t len, volatile uint8_t** host, uint32_t* window) override;
    bool unmap_physical(uint32_t window) override;
    uint32_t mem_read(uint32_t addr, int width) override;
    void mem_write(uint32_t addr, uint32_t value, int width) override;
    void nearptr(bool) override {}
    uint32_t bios_ticks() override;
    bool wait_refresh_edges(uint64_t edges) override;
    uint64_t refresh_edges_now() override;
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
    const char* config_fallback() override;
    uint32_t rom_window_size(uint8_t bus, uint8_t devfn) override;
    void flash_write_begin() override;
    void flash_write_end() override;

private:
    struct Function;
    struct Region;

    Function* find(uint8_t bus, uint8_t devfn);
    bool config_read(Function& f, int off, int width, uint32_t* value);
    bool config_write(Function& f, int off, int width, uint32_t value);
    bool save_original(Function& f);
    bool write_config_file(Function& f, int off, const void* bytes, int width);
    const std::vector<Resource>& resources(Function& f);
    bool header(Function& f, ConfigHeader* h);
    bool driver_allows(Function& f, const char* what);
    bool move_allowed(Function& f, const Decode& d, const char* what);
    Function* port_owner(uint16_t port, int width);
    Function* window_owner(uint64_t first, uint64_t last, std::vector<Decode>* pieces);
    bool map_pieces(Region& r, const std::vector<Decode>& pieces, const std::string& what);
    bool fixed_port(uint16_t port) const;
    uint32_t cf8_access(uint16_t port, int width, bool write, uint32_t value);
    void refuse(const std::string& line);
    uint64_t now_ns();
    bool speaker_present();

    Paths paths_;
    Hooks hooks_;
    PortIo* ports_;
    std::vector<PciFunction> functions_;
    std::vector<std::unique_ptr<Function>> state_;  // one per entry of functions_
    std::vector<std::unique_ptr<Region>> regions_;
    common::Console console_;
    int mem_fd_ = -1;
    uint32_t latch_ = 0;
    uint32_t last_handle_ = 0;  // windows are numbered from 1, never reused
    bool allow_bound_driver_ = false;
    int speaker_ = -1;  // -1: not looked for yet
    bool speaker_on_ = false;
};

} // namespace linuxp
