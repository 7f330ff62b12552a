// A command a part or an interface ignores writes one trace line with the
// reason ("guest error BB:DD WHO: WHY"), besides being counted, so that a
// person reading --trace sees why a flash did not take.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/sim/ati/seprom.h"
#include "platform/sim/flash/part.h"
#include "support/run_sim.h"

namespace {

using namespace sim;


TEST(GuestErrors, SerialInterfaceSaysWhatItIgnored)
{
    struct Case {
        const char* name;
        void (*act)(SepromInterface&);
        const char* why;
    } cases[] = {
        {"UnknownWord", [](SepromInterface& s) { s.write_cntl1(0x00123456); },
         "a control word the interface does not know"},
        {"ReadWhileArmed", [](SepromInterface& s) { s.write_cntl1(0x00000001); (void)s.rom_read(0); },
         "a ROM read while a command word is armed reads nothing"},
        {"OneByteAway", [](SepromInterface& s) { s.write_cntl1(0x00000001); s.rom_write(4, 0); },
         "a one-byte command word is started at offset 0 only"},
        {"StatusAway", [](SepromInterface& s) { s.write_cntl1(0x00000008); s.rom_write(1, 0); },
         "a status write is started at offset 0 only"},
        {"PageOutOfSequence", [](SepromInterface& s) {
             s.write_cntl1(0x00030200);
             s.rom_write(0x100, 1);
             s.rom_write(0x102, 2);
         },
         "a page byte out of sequence; the data stream goes on"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Clock clock;
        CardFaults card;
        std::string err;
        std::unique_ptr<FlashPart> owner = make_part("M25P05", {}, false, clock, &err);
        auto* part = dynamic_cast<SpiFlash*>(owner.get());
        ASSERT_NE(part, nullptr) << err;
        SepromInterface sep(*part, clock, card);
        std::vector<std::string> heard;
        sep.set_guest_error_sink([&](const char* why) { heard.push_back(why); });
        c.act(sep);
        EXPECT_EQ(heard, std::vector<std::string>{c.why});
        EXPECT_EQ(sep.guest_errors(), 1u);
    }
}

// On whole runs: the reasons reach the trace with the card's slot and who
// ignored the command; a run that goes well writes none.
TEST(GuestErrors, TraceNamesTheSlotThePartAndTheReason)
{
    struct Case {
        const char* name;
        const char* machine;
        const char* content;   // copied from examples/machines ("" : none)
        const char* part;      // the part instead of the file's ("" : the file's)
        const char* fault;     // a line added to the machine file's end
        const char* image;     // from examples/machines, or "mkbios:OPTIONS"
        const char* line;      // "" : no guest error at all
    } cases[] = {
        {"SerialPartWithoutLatch", "ati-sf-st.toml", "", "", "[card.flash.faults]\nignore_write_enable = true\n",
         "mkbios:--device 0x4150",
         "guest error 01:00 M25P05: program, erase or status write without the write-enable latch"},
        // A strap that says parallel over a serial part: the unlock cycles
        // go to the PROM window, where nothing takes them.
        {"SerialPartBehindAParallelStrap", "nv-byte.toml", "nv-byte-card.rom", "SST25VF512", "",
         "nv-update-bmp.rom", "guest error 01:00 prom: write to a serial part through the PROM window"},
        {"CleanNvidiaFlash", "nv-byte.toml", "nv-byte-card.rom", "", "", "nv-update-bmp.rom", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir d;
        SimRun r;
        r.machine_toml = example_file(std::string("machines/") + c.machine) + c.fault;
        if (*c.part) {
            const size_t at = r.machine_toml.find("part = \"");
            ASSERT_NE(at, std::string::npos);
            r.machine_toml.replace(at, r.machine_toml.find('\n', at) - at, std::string("part = \"") + c.part + "\"");
        }
        if (*c.content)
            r.files[c.content] = example_file(std::string("machines/") + c.content);
        const std::string image = c.image;
        if (image.rfind("mkbios:", 0) == 0) {
            ASSERT_EQ(d.sh("'" + bin_dir() + "/mkbios' " + image.substr(7) + " -o new.rom"), 0);
            r.files["new.rom"] = d.file("new.rom");
        } else {
            r.files["new.rom"] = example_file("machines/" + image);
        }
        r.with_kilnmark = true;
        r.sim_args = {"--trace", "t.txt"};
        r.args = {"-p", "new.rom"};
        SimResult res = run_sim(r);
        const std::string trace = res.files_after["t.txt"];
        ASSERT_FALSE(trace.empty()) << res.err;
        if (*c.line) {
            EXPECT_NE(trace.find(std::string(" us  ") + c.line + "\n"), std::string::npos) << res.out;
        } else {
            EXPECT_EQ(res.status, 0) << res.out;
            EXPECT_EQ(trace.find("guest error"), std::string::npos);
        }
    }
}

} // namespace
