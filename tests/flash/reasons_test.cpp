// A part that ignores what the guest sends counts it as before and tells
// its sink why, once per ignored command.
#include "flash_helpers.h"

#include <functional>

using namespace flashtest;
using sim::Clock;

namespace {

// What one action made a part report. Both numbers are differences taken around the action, not
// the part's running totals.
struct Heard {
    std::vector<std::string> reasons;
    uint64_t guest_errors = 0;
    uint64_t refused = 0;
};

// Runs `setup` first, then takes both counters as a baseline and installs the sink, and only then
// runs `act`. Whatever the setup provokes therefore stays out of the result. T is the bus type, so
// one function serves parallel and SPI parts.
template <class T>
Heard run(const std::string& part, bool is_protected, const std::function<void(T&, Clock&)>& setup,
          const std::function<void(T&)>& act)
{
    Clock clock;
    auto p = make<T>(part, clock, is_protected);
    Heard h;
    // A part that could not be made gives an empty result, which the callers' check for exactly
    // one reason turns into a failure.
    if (!p)
        return h;
    setup(*p, clock);
    const uint64_t errors0 = p->guest_errors();
    // This counter is read as text from the part's state, so both readings go through `stoull`
    // before the subtraction.
    const std::string refused0 = state_value(*p, "refused_writes");
    // The lambda holds `h` by reference, so the sink must not be called once this function has
    // returned. Each reason is copied into a string.
    p->set_guest_error_sink([&h](const char* why) { h.reasons.push_back(why); });
    act(*p);
    h.guest_errors = p->guest_errors() - errors0;
    h.refused = std::stoull(state_value(*p, "refused_writes")) - std::stoull(refused0);
    return h;
}

// Setups for cases that start from a fresh part. The slot must hold something callable, as calling
// an empty `std::function` throws.
void nothing_par(sim::ParallelFlash&, Clock&) {}
void nothing_spi(sim::SpiFlash&, Clock&) {}

} // namespace

TEST(GuestErrors, ParallelPartsSayWhyTheyIgnoredACommand)
{
    struct Case {
        const char* name;
        const char* part;
        bool is_protected;
        std::function<void(sim::ParallelFlash&, Clock&)> setup;
        std::function<void(sim::ParallelFlash&)> act;
        const char* reason;
        // Expected increases: a malformed command gives 1, 0, a write stopped by protection 0, 1,
        // and a write while busy 0, 0, though it still reports a reason.
        uint64_t guest_errors, refused;
    };
    const Case cases[] = {
        {"data without the sequence", "SST39VF512", false, nothing_par,
         [](sim::ParallelFlash& p) { p.write(0x1234, 0x00); },
         "data write without the byte-program sequence", 1, 0},
        {"second unlock cycle at the wrong address", "SST39VF010", false, nothing_par,
         [](sim::ParallelFlash& p) {
             // This first cycle is valid and reports nothing. The single reason comes from the
             // next write, one address past 2AAA.
             p.write(0x5555, 0xAA);
             p.write(0x2AAB, 0x55);
         },
         "second unlock cycle is not 55 at 2AAA", 1, 0},
        {"unknown command", "AM29LV010", false, nothing_par, [](sim::ParallelFlash& p) { unlock(p, 0x77); },
         "unknown command after the unlock cycles", 1, 0},
        {"unknown sixth cycle", "SST39VF512", false, nothing_par,
         [](sim::ParallelFlash& p) {
             // Cycles one to three; the next two writes repeat the unlock, so 0x77 arrives as the
             // sixth cycle, where 0x10 or 0x30 would start an erase.
             unlock(p, 0x80);
             p.write(0x5555, 0xAA);
             p.write(0x2AAA, 0x55);
             p.write(0x5555, 0x77);
         },
         "unknown command after the erase unlock cycles", 1, 0},
        {"protected page-write EEPROM", "SST29EE512", true, nothing_par,
         [](sim::ParallelFlash& p) { p.write(0x100, 0x12); }, "write while software data protection is on", 0, 1},
        {"write while busy", "SST39VF512", false,
         [](sim::ParallelFlash& p, Clock&) { unlock(p, 0xA0), p.write(0x10, 0x00); },
         [](sim::ParallelFlash& p) { p.write(0x5555, 0xAA); }, "write while busy", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Heard h = run<sim::ParallelFlash>(c.part, c.is_protected, c.setup, c.act);
        // Catches silence as well as a repeated report, and guards the `[0]` below. A failure here
        // ends the whole test, so later cases do not run.
        ASSERT_EQ(h.reasons.size(), 1u);
        EXPECT_EQ(h.reasons[0], c.reason);
        EXPECT_EQ(h.guest_errors, c.guest_errors);
        EXPECT_EQ(h.refused, c.refused);
    }
}

TEST(GuestErrors, SpiPartsSayWhyTheyIgnoredAnInstruction)
{
    struct Case {
        const char* name;
        const char* part;
        bool is_protected;
        std::function<void(sim::SpiFlash&, Clock&)> setup;
        std::function<void(sim::SpiFlash&)> act;
        const char* reason;
        uint64_t guest_errors, refused;
    };
    // Leaves the part programming: 06 sets the write-enable latch, 02 programs one byte at address
    // 0, and the clock is not advanced. The 06 needs a transfer of its own, since a byte following
    // it would void it.
    const auto program_busy = [](sim::SpiFlash& p, Clock&) {
        spi_xfer(p, {0x06});
        spi_xfer(p, {0x02, 0, 0, 0, 0x00});
    };
    const Case cases[] = {
        {"unknown instruction", "M25P05", false, nothing_spi, [](sim::SpiFlash& p) { spi_xfer(p, {0x77}); },
         "instruction the part does not know", 1, 0},
        {"program without the latch", "PM25LV010", false, nothing_spi,
         [](sim::SpiFlash& p) { spi_xfer(p, {0x02, 0, 0, 0, 0x00}); },
         "program, erase or status write without the write-enable latch", 0, 1},
        {"chip erase of a protected part", "M25P10", true, nothing_spi,
         [](sim::SpiFlash& p) { spi_xfer(p, {0x06}), spi_xfer(p, {0xC7}); }, "chip erase while blocks are protected", 0, 1},
        {"program of a protected block", "AT25F512", true, nothing_spi,
         [](sim::SpiFlash& p) { spi_xfer(p, {0x06}), spi_xfer(p, {0x02, 0x00, 0xFF, 0x00, 0x00}); },
         "program of a protected block", 0, 1},
        {"instruction while busy", "M25P05", false, program_busy,
         [](sim::SpiFlash& p) { spi_xfer(p, {0x03, 0, 0, 0}, 1); }, "instruction while busy; only status reads are served",
         1, 0},
        {"erase without its confirm byte", "SST45LF010", false, nothing_spi,
         [](sim::SpiFlash& p) { spi_xfer(p, {0x60, 0, 0, 0, 0xD1}); }, "chip erase not confirmed", 1, 0},
        {"bytes after a complete instruction", "M25P05", false, nothing_spi,
         [](sim::SpiFlash& p) { spi_xfer(p, {0x06, 0x00}); }, "bytes after a complete instruction void it", 1, 0},
        {"write instruction cut short", "M25P05", false, nothing_spi,
         [](sim::SpiFlash& p) { spi_xfer(p, {0x06}), spi_xfer(p, {0xD8, 0x01}); }, "write instruction cut short does nothing",
         1, 0},
        {"AAI mode takes no other instruction", "SST25VF512", false,
         [](sim::SpiFlash& p, Clock& clock) {
             // Latch first, then AF with address 0 and one data byte enters AAI mode.
             spi_xfer(p, {0x06});
             spi_xfer(p, {0xAF, 0, 0, 0, 0x00});
             // Lets that byte finish, so the read in `act` is refused for the mode and not because
             // the part is busy.
             clock.advance(sim::MS);
         },
         [](sim::SpiFlash& p) { spi_xfer(p, {0x03, 0, 0, 0}, 1); },
         "instruction in AAI mode, which takes AAI, RDSR and WRDI only", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Heard h = run<sim::SpiFlash>(c.part, c.is_protected, c.setup, c.act);
        ASSERT_EQ(h.reasons.size(), 1u);
        EXPECT_EQ(h.reasons[0], c.reason);
        EXPECT_EQ(h.guest_errors, c.guest_errors);
        EXPECT_EQ(h.refused, c.refused);
    }
}

// A part made by make_part counts without a sink and reports once one is set.
TEST(GuestErrors, CountingNeedsNoSink)
{
    Clock clock;
    std::string err;
    auto p = sim::make_part("SST39VF512", {}, false, clock, &err);
    ASSERT_NE(p, nullptr) << err;
    // The count and the sink are reached through the base pointer, but bus writes need the
    // parallel interface.
    auto* par = dynamic_cast<sim::ParallelFlash*>(p.get());
    ASSERT_NE(par, nullptr);
    par->write(0x10, 0x00);
    EXPECT_EQ(p->guest_errors(), 1u);
    std::vector<std::string> heard;
    p->set_guest_error_sink([&heard](const char* why) { heard.push_back(why); });
    par->write(0x10, 0x00);
    // This is the running total, so the write made before the sink was set is included.
    EXPECT_EQ(p->guest_errors(), 2u);
    // One entry only: setting a sink does not replay the earlier error.
    EXPECT_EQ(heard, std::vector<std::string>{"data write without the byte-program sequence"});
}
