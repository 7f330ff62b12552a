// Device tests of the serial bit layer and the serial identification
// against one simulated NVIDIA chip with an instrumented serial part: what
// reaches the pins, in which order, with which delays.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "nv/eeprom.h"
#include "nv/nv_pci.h"
#include "platform/sim/flash/catalogue.h"
#include "platform/sim/machine.h"
#include "platform/sim/nv/nv_card.h"
#include "platform/sim/sim_platform.h"

namespace {

// What the bus and the part saw, in order.
struct Event {
    char kind;  // S select, R rising edge, F falling edge, E port 0xEB, w/r serial register, g register 0x200
    // Holds the pin level for S and R and the value moved for E, r and w; F and g carry a fixed 0,
    // since only their place in the order matters.
    uint32_t v;
    bool operator==(const Event& o) const { return kind == o.kind && v == o.v; }
};
using Log = std::vector<Event>;

// Reduces a log to its letters, so that a test can check the order of bus and pin events as one
// string such as "rwSrE".
std::string kinds(const Log& log)
{
    std::string s;
    for (const Event& e : log)
        s += e.kind;
    return s;
}

// An SPI part that logs its pins and answers each command byte sequence
// through `respond` (the bytes received so far in this selection).
class ScriptedPart : public sim::SpiFlash {
public:
    // The log is kept by reference and must outlive the part. The content is 64 KB of 0xFF, as in
    // an erased chip.
    explicit ScriptedPart(Log& log) : log_(log), content_(0x10000, 0xFF) {}

    // Called once per completed byte, including bytes clocked in while the driver receives.
    // Scripts therefore test the length of the command: after 0x9F the first received byte makes
    // it two bytes long, and a script that ignored this would queue its answer again.
    std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)> respond;
    int selections = 0;
    // The last entry belongs to the current selection, so a clock edge needs a selection before
    // it: clock_rising appends to commands.back().
    std::vector<std::vector<uint8_t>> commands;  // bytes received per selection

    // The interface wants a catalogue entry, so a fixed one is lent whatever part a test imitates;
    // the ID bytes on the pins come from `respond`.
    const sim::PartInfo& info() const override { return *sim::find_part("M25P05"); }
    uint32_t size() const override { return static_cast<uint32_t>(content_.size()); }
    const std::vector<uint8_t>& content() const override { return content_; }
    void load(const std::vector<uint8_t>& b) override { content_ = b; }
    uint64_t guest_errors() const override { return 0; }
    bool busy() const override { return false; }
    void dump_state(sim::StateLines&) const override {}

    // Asserting select starts a new command: the bit counters restart and answer bytes not yet
    // read are dropped, so nothing leaks from one selection into the next. Releasing it only logs
    // the event.
    void select(bool asserted) override
    {
        log_.push_back({'S', asserted ? 1u : 0u});
        if (asserted) {
            ++selections;
            commands.emplace_back();
            bits_ = 0;
            shift_ = 0;
            out_.clear();
            out_bit_ = 0;
            level_ = true;
        }
    }
    // Whole-byte transfers are not scripted; the tests drive the part bit by bit through the two
    // clock edges and miso().
    uint8_t transfer(uint8_t) override { return 0xFF; }
    // Shifts data in from the left end: levels 1,0,0,1,1,1,1,1 give 0x9F. The eighth edge stores
    // the byte but leaves the answer to the falling edge that follows.
    void clock_rising(bool mosi) override
    {
        log_.push_back({'R', mosi ? 1u : 0u});
        shift_ = static_cast<uint8_t>((shift_ << 1) | (mosi ? 1 : 0));
        if (++bits_ % 8 == 0) {
            commands.back().push_back(shift_);
            byte_done_ = true;
        }
    }
    // Moves the output on by one bit. With the answer 0x5C the eighth falling edge of the command
    // already puts out its top bit, 0, and the next ones give 1,0,1,1,1,0,0, so each bit is stable
    // before the rising edge that goes with it.
    void clock_falling() override
    {
        log_.push_back({'F', 0});
        if (byte_done_ && respond) {
            for (uint8_t b : respond(commands.back()))
                out_.push_back(b);
        }
        // Cleared even without a script, so that `respond` runs once per byte and not on each
        // later falling edge.
        byte_done_ = false;
        // The next bit goes out after the falling edge.
        if (out_.empty()) {
            // With nothing to send the line idles high, so an unanswered read gives 0xFF.
            level_ = true;
            return;
        }
        level_ = (out_.front() >> (7 - out_bit_)) & 1;
        if (++out_bit_ == 8) {
            out_bit_ = 0;
            out_.pop_front();
        }
    }
    bool miso() const override { return level_; }

private:
    Log& log_;
    std::vector<uint8_t> content_;
    int bits_ = 0;
    uint8_t shift_ = 0;
    bool byte_done_ = false;
    std::deque<uint8_t> out_;
    int out_bit_ = 0;
    bool level_ = true;
};

class RecordingPlatform : public sim::SimPlatform {
public:
    RecordingPlatform(sim::Machine& m, Log& log) : SimPlatform(m, -1, stdout), log_(log) {}
    // Address of the register window, set by the fixture once the card has booted; register events
    // are recognised by their offset from it.
    uint32_t base = 0;

    void port_out(uint16_t port, uint32_t value, int width) override
    {
        if (port == 0xEB)
            log_.push_back({'E', value});
        SimPlatform::port_out(port, value, width);
    }
    // Logged after the access because the event carries the value read.
    uint32_t window_read(uint32_t window, uint32_t addr, int width) override
    {
        uint32_t v = SimPlatform::window_read(window, addr, width);
        if (addr == base + NV_SERIAL_CONTROL)
            log_.push_back({'r', v});
        else if (addr == base + NV_REG_200)
            log_.push_back({'g', 0});
        return v;
    }
    // Logged before the access is passed on, so that "w" stands ahead of the S, R or F event which
    // the same write causes at the part.
    void window_write(uint32_t window, uint32_t addr, uint32_t value, int width) override
    {
        if (addr == base + NV_SERIAL_CONTROL)
            log_.push_back({'w', value});
        SimPlatform::window_write(window, addr, value, width);
    }

private:
    Log& log_;
};

class BitLayer : public testing::Test {
protected:
    // The order matters: the machine must boot before its card can be fetched, and the recording
    // platform must be installed before the window is mapped, so that the driver's accesses go
    // through it.
    void SetUp() override
    {
        sim::MachineSpec sheet;
        sheet.source = "bitlayer";
        sim::CardSpec cs;
        cs.bus = 1;
        cs.vendor = 0x10DE;
        cs.device_id = 0x0322;
        cs.nvidia = sim::NvidiaSpec{0x20000000, 0, 0x100000};
        sheet.cards.push_back(cs);
        std::string err;
        ASSERT_TRUE(machine.boot(sheet, &err)) << err;
        card = dynamic_cast<sim::NvCard*>(&machine.card(0));
        ASSERT_NE(card, nullptr);
        auto p = std::make_unique<ScriptedPart>(log);
        // The raw pointer is taken before ownership moves to the card; the tests use it to script
        // the part and to read what it received.
        part = p.get();
        card->attach_part(std::move(p));
        platform = std::make_unique<RecordingPlatform>(machine, log);
        hw::set_platform(platform.get());
        platform->base = card->config().bar_base(0);
        run->nv_base = hw::mmap(platform->base, NV_WINDOW_SIZE, 0, 0, 0, 0);
        ASSERT_TRUE(static_cast<bool>(run->nv_base));
        run->chip_flag = 1;
    }
    // The platform pointer is global while the object belongs to the fixture, so it is withdrawn
    // before the members are destroyed. GoogleTest also runs this after a failed assertion in
    // SetUp.
    void TearDown() override { hw::set_platform(nullptr); }

    // The data-out levels the part sampled on its rising edges.
    std::vector<int> sampled() const
    {
        std::vector<int> v;
        for (const Event& e : log)
            if (e.kind == 'R')
                v.push_back(static_cast<int>(e.v));
        return v;
    }

    // Declared first because the part and the platform hold references to it: members are
    // destroyed in reverse order, so the log goes last.
    Log log;
    std::unique_ptr<NvRun> run = new_nv_run(CardScan{});
    sim::Machine machine;
    sim::NvCard* card = nullptr;
    ScriptedPart* part = nullptr;
    std::unique_ptr<RecordingPlatform> platform;
};

TEST_F(BitLayer, SendsMostSignificantBitFirstOnRisingEdges)
{
    BypassEnable(*run);
    AssertChipSelect(*run);
    SendSerialData(*run, 0xA5);
    DeassertChipSelect(*run);
    EXPECT_EQ(sampled(), (std::vector<int>{1, 0, 1, 0, 0, 1, 0, 1}));
    ASSERT_EQ(part->commands.size(), 1u);
    EXPECT_EQ(part->commands[0], std::vector<uint8_t>{0xA5});
}

// The part changes its output on falling edges. A receive that sampled one falling edge late would
// read 0x80 as 0x01: seven zeros, then the top bit of the answer again, since this script repeats
// it after each byte.
TEST_F(BitLayer, ReceivesSampledBeforeEachRisingEdge)
{
    struct {
        std::vector<uint8_t> answer;
        uint8_t want;
    } cases[] = {{{0x80}, 0x80}, {{0x5C}, 0x5C}, {{0x01}, 0x01}};
    for (auto& c : cases) {
        BypassEnable(*run);
        AssertChipSelect(*run);
        part->respond = [&](const std::vector<uint8_t>&) { return c.answer; };
        SendSerialData(*run, 0x9F);  // any command: the answer follows its last falling edge
        EXPECT_EQ(ReceiveSerialData(*run), c.want);
        DeassertChipSelect(*run);
        BypassDisable(*run);
    }
}

TEST_F(BitLayer, EveryUpdateIsReadBackAndTheClockPulseReadsRegister200)
{
    BypassEnable(*run);
    AssertChipSelect(*run);
    // Drops the events of the bypass and select steps, so that the string below covers the single
    // clock pulse.
    log.clear();
    ClockBit(*run);
    // Rising edge: read, write, read back; 0x200; falling edge: write, read back; 0x200.
    EXPECT_EQ(kinds(log), "rwRrgwFrg");
    // Bit 0x04 is the clock level. Index 1 is the write that raises it and index 5 the write that
    // lowers it.
    EXPECT_EQ(log[1].v & 0x04, 0x04u);
    EXPECT_EQ(log[5].v & 0x04, 0u);
}

TEST_F(BitLayer, BypassEnableReleasesSelectLowersClockKeepsDataOut)
{
    run->nv_base.wd(NV_SERIAL_CONTROL, 0x0C);  // bypass off, select low, clock high, data out 1
    BypassEnable(*run);
    EXPECT_EQ(run->nv_base.rd(NV_SERIAL_CONTROL) & 0x0F, 0x0Bu);  // bypass, released, clock low, data out kept
    // The opposite data level: bypass already on, select low, clock high, data out 0. The result
    // 0x03 shows that a 0 is kept as well as a 1.
    run->nv_base.wd(NV_SERIAL_CONTROL, 0x05);
    BypassEnable(*run);
    EXPECT_EQ(run->nv_base.rd(NV_SERIAL_CONTROL) & 0x0F, 0x03u);
    BypassDisable(*run);
    EXPECT_EQ(run->nv_base.rd(NV_SERIAL_CONTROL) & 0x01, 0u);
}

TEST_F(BitLayer, ChipSelectChangesArePaddedWithTheDelayPort)
{
    BypassEnable(*run);
    log.clear();
    AssertChipSelect(*run);
    EXPECT_EQ(kinds(log), "rwSrE");  // selected by the write, then one delay
    log.clear();
    DeassertChipSelect(*run);
    EXPECT_EQ(kinds(log), "ErwSrE");  // a delay before and after the release
    // Index 3 is the S event; level 0 means that the part was released.
    EXPECT_EQ(log[3].v, 0u);
}

// Each poll is one selection. With 999 busy answers the thousandth poll finds the part ready and
// nothing is printed; with 1000 the limit is used up and the message appears.
TEST_F(BitLayer, WaitForReadyPollsUpToAThousandTimes)
{
    struct {
        int busy_polls;
        int polls;
        bool message;
    } cases[] = {{0, 1, false}, {999, 1000, false}, {1000, 1000, true}};
    for (auto& c : cases) {
        int seen = 0;
        part->respond = [&](const std::vector<uint8_t>& cmd) -> std::vector<uint8_t> {
            // Answers only right after the lone 0x05. The byte clocked in for the status makes the
            // command longer and gets no answer, so `seen` goes up once per poll.
            if (cmd.size() != 1 || cmd[0] != 0x05)
                return {};
            return {static_cast<uint8_t>(seen++ < c.busy_polls ? 0x01 : 0x00)};
        };
        part->selections = 0;
        BypassEnable(*run);
        testing::internal::CaptureStdout();
        WaitForReady(*run, 20, 2);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(part->selections, c.polls);
        EXPECT_EQ(out, c.message ? "Exceeded maximum wait time to program a single page" : "");
        BypassDisable(*run);
    }
}

TEST_F(BitLayer, WaitForReadyReadyAtOnceCostsTheInitialDelay)
{
    part->respond = [](const std::vector<uint8_t>& cmd) -> std::vector<uint8_t> {
        return cmd.size() == 1 && cmd[0] == 0x05 ? std::vector<uint8_t>{0x00} : std::vector<uint8_t>{};
    };
    BypassEnable(*run);
    sim::ns_t start = machine.clock().now();
    // The 50000 us initial delay comes to 3333 whole waits of 15 us, or 49995 us. The upper bound
    // leaves 230 us more, far less than the 30000 us poll delay, so one needless poll delay would
    // fail the test.
    WaitForReady(*run, 50000, 30000);
    sim::ns_t took = machine.clock().now() - start;
    EXPECT_EQ(part->selections, 1);
    EXPECT_GE(took, 3333 * 15 * sim::US);  // wait15microsec(3333)
    EXPECT_LT(took, 3335 * 15 * sim::US + 200 * sim::US);  // and one status read, no poll delay
}

TEST_F(BitLayer, WaitForReady1HoldsSelectOverTheStatusStream)
{
    part->respond = [](const std::vector<uint8_t>& cmd) -> std::vector<uint8_t> {
        // The wait must pass over 0x00, 0x80 and 0x00 and stop at 0x01, the first byte with bit 0
        // set. The fifth byte is there to show that no further one is clocked in.
        if (cmd.size() == 1 && cmd[0] == 0x9F)
            return {0x00, 0x80, 0x00, 0x01, 0x00};
        return {};
    };
    BypassEnable(*run);
    log.clear();
    WaitForReady1(*run);
    EXPECT_EQ(part->selections, 1);
    ASSERT_EQ(part->commands.size(), 1u);
    EXPECT_EQ(part->commands[0].size(), 1u + 4u);  // 0x9F, then four bytes clocked in
    EXPECT_EQ(part->commands[0][0], 0x9F);
    int selects = 0;
    for (const Event& e : log)
        selects += e.kind == 'S' ? 1 : 0;
    EXPECT_EQ(selects, 2);  // asserted once, released once
}

// Identification of serial parts through the branches of the ID commands.
struct IdScript {
    const char* name;
    std::vector<uint8_t> rdid;    // answer to 0x15
    std::vector<uint8_t> res;     // answer to 0xAB 00 00 00
    std::vector<uint8_t> late0;   // answer to 0x90 00 00 00
    std::vector<uint8_t> late1;   // answer to 0x90 00 00 01
    // Shows how far the identification had to go: 1 if the first command was enough, 2 if 0xAB
    // settled it, 4 if both 0x90 reads were needed.
    int selections;
    TX_EEPROM_ID id;
    const char* line;
};

// GoogleTest finds this overload by argument type and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const IdScript& c, std::ostream* os) { *os << c.name; }

// BitLayer already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class SerialIdentify : public BitLayer, public testing::WithParamInterface<IdScript> {};

TEST_P(SerialIdentify, FollowsTheAnswers)
{
    const IdScript& c = GetParam();
    // The 0xAB and 0x90 commands are answered after their fourth byte, when the three address
    // bytes are in; the last of these selects between the two 0x90 answers.
    part->respond = [&](const std::vector<uint8_t>& cmd) -> std::vector<uint8_t> {
        if (cmd.size() == 1 && cmd[0] == 0x15)
            return c.rdid;
        if (cmd.size() == 4 && cmd[0] == 0xAB)
            return c.res;
        if (cmd.size() == 4 && cmd[0] == 0x90)
            return cmd[3] == 0 ? c.late0 : c.late1;
        return {};
    };
    TX_EEPROM_ID id = EEPROM_ID_unknown;
    testing::internal::CaptureStdout();
    // True is expected even when no part is recognised, so the outcome must be read from `id` and
    // the printed line, not from the return value.
    EXPECT_EQ(checkFOR_EEPROM(*run, 0x0322, &id), NVBOOL_True);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(part->selections, c.selections);
    EXPECT_EQ(run->nv_base.rd(NV_SERIAL_CONTROL) & 0x01, 0u);  // bypass handed back
    EXPECT_EQ(run->nv_base.rd(NV_PROM_ACCESS), 1u);            // PROM pins handed back
}

// LateBit holds an ID that arrives one bit late: 5F 80 shifted left by one gives BF, and 24 00
// gives 48. ExtendedRdid expects the leading 7F bytes to be skipped, leaving 37,48. In the 0xAB
// cases a first byte of 9D is reported as the maker, while 05 05 is reported under maker 20.
// Nothing reads the idle line, hence device FF, again under maker 20.
INSTANTIATE_TEST_SUITE_P(
    Branches, SerialIdentify,
    testing::Values(
        IdScript{"ExtendedRdid", {0x7F, 0x7F, 0x37, 0x48}, {}, {}, {}, 1, EEPROM_ID_SST_25VF512,
                 "EEPROM man.ID,devcode (37,48) : SST 2.7-3.6V 25VF512 Flash EEPROM\n"},
        IdScript{"AtmelRdid", {0x1F, 0x60}, {}, {}, {}, 1, EEPROM_ID_ATMEL_AT25F1024,
                 "EEPROM man.ID,devcode (1F,60) : Atmel S2.7-3.6V AT25F1024 Flash EEPROM\n"},
        IdScript{"ResOtherMaker", {}, {0x05, 0x05}, {}, {}, 2, EEPROM_ID_ST_M25P05,
                 "EEPROM man.ID,devcode (20,05) : ST M25P05 Flash EEPROM\n"},
        IdScript{"ResPmc", {}, {0x9D, 0x7B}, {}, {}, 2, EEPROM_ID_PMC_PM25LV512,
                 "EEPROM man.ID,devcode (9D,7B) : PMC 3.3V Pm25LV512 Flash EEPROM\n"},
        IdScript{"LateBit", {}, {0xFF, 0xFF}, {0x5F, 0x80}, {0x24, 0x00}, 4, EEPROM_ID_SST_25VF512,
                 "EEPROM man.ID,devcode (BF,48) : SST 2.7-3.6V 25VF512 Flash EEPROM\n"},
        IdScript{"Nothing", {}, {}, {}, {}, 4, EEPROM_ID_unknown,
                 "EEPROM man.ID,devcode (20,FF) : Supported EEPROM not found.\n"}),
    [](const testing::TestParamInfo<IdScript>& i) { return std::string(i.param.name); });

} // namespace
