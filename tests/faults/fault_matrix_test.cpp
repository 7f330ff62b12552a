// The fault matrix: every fault a machine file can ask for, on every road
// it applies to (ATI parallel, ATI serial, NVIDIA parallel, NVIDIA serial),
// booted in quorvel-sim. For each pair -p must print the failure texts of
// its road (or succeed where the road copes with the fault), end with its
// status within a bounded virtual time, never print the road's closing
// success line on a failure, end alike with --fast (same output, status and
// content, in no more virtual time), and the read-only commands (-v, -c, -s, and -i
// on ATI boards) must leave every byte of the flash as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "image/builder.h"
#include "image/nv_builder.h"
#include "tests/support/run_sim.h"

namespace {

enum Road { ATI_PARALLEL, ATI_SERIAL, NV_PARALLEL, NV_SERIAL, ROADS };
constexpr const char* ROAD_NAME[ROADS] = {"ATI parallel", "ATI serial", "NVIDIA parallel", "NVIDIA serial"};

// The faults of the machine-file reference, in its order.
constexpr const char* FAULTS[] = {"stuck_busy",   "busy_ms",      "no_answer",     "ignore_write_enable",
                                  "accepts_plain_writes", "weak_bits", "flaky_pages", "erase_leaves",
                                  "id90_late_bit", "map_fails", "interface_stuck", "prom_stuck",
                                  "no_flash_present"};

constexpr uint64_t SEC_NS = 1000ull * 1000 * 1000;

// The line a road's -p prints last when the image was written and verified.
const char* success_line(Road r)
{
    return r == ATI_PARALLEL || r == ATI_SERIAL ? "65536 of 65536 bytes verified.\n"
                                                : "Compared EEPROM with new.rom successfully, no miscompares.\n";
}

struct Board {
    const char* part = nullptr;   // null: the road's own part
    int rom_type = 0;             // ATI: 0 the road's own code
    const char* device = nullptr; // ATI: null the road's own chip
    std::string part_faults = {}; // body of card.flash.faults; "{addr}" is filled in
    std::string card_faults = {};
    bool is_protected = false;
    bool small_image = false;     // NVIDIA: program a 2 KB image (a slow part's waits add up per page)
};

struct Pair {
    const char* fault;
    Road road;
    const char* not_applicable;  // why the fault cannot reach this road; null: it does
    Board board = {};
    std::vector<std::string> p_lines = {};  // texts -p prints, in this order ("{addr}" etc. filled in)
    int p_status = 0;
    bool p_succeeds = false;           // the road copes: the image is written and verified
    std::map<std::string, int> ro_status = {};  // read-only command -> status (default 0)
    // Virtual time the run may take: the waits its path allows, added up.
    uint64_t limit_s = 60;
    bool p_ends = false;  // the last text ends the output (a failure without a message of its own)
};

// Texts of the roads that the table repeats.
// The five attempts of -p when the access cannot be opened (result 3).
std::string five(const char* line)
{
    std::string s;
    for (int i = 0; i < 5; ++i)
        s += std::string("Parallel ROM\n") + line;
    return s;
}
const std::string REG_MAP_5 = five("Reg mapping error.\n");
const std::string NOT_DETECTED_5 = five("Flash not detected.\n");
const char* const BANNER = "\n   ERROR 0FL01 : press '1' to continue\n";
const char* const ATI_INTRO_END = "ASIC DeviceID = 0x4150\n";  // serial board: the last line before the part
const char* const NV_NOT_FOUND = "ERROR: Supported EEPROM not found.\n";
const char* const NV_BYTE_FAILED =
    "ERROR! Byte programming failed ... Aborting.\nError: Programming cycle had an error ... Aborting.\n";
const char* const NV_MISCOMPARE = "Error: EEPROM miscompared with file\n";
const char* const NV_PROM = "Error: Could not enable the PROM pins!\nError: accessing EEPROM\n";
const char* const NV_MAP = "mapping physical address failed\nCannot map NV34 (GeForce FX 5200) with PCI ID=0x322.\n";

std::vector<Pair> matrix()
{
    const char* spi_only = "the machine file refuses it on a parallel part: SPI parts only";
    const char* ati_iface = "the ATI serial-EEPROM interface is not used on this road";
    const char* nv_only = "the PROM access register exists on NVIDIA chips only";
    const char* ati_presence = "the flash-presence register is an ATI chip's";
    return {
        // ---- stuck_busy: the part never becomes ready.
        {"stuck_busy", ATI_PARALLEL, nullptr, {.part_faults = "stuck_busy = true"},
         // Its reads are the toggling status, so the board's part number is lost first.
         {"\nError: BIOS P/N doesn't match.\n", "Use '-f' to force flashing.\n"}, 1},
        {"stuck_busy", ATI_SERIAL, nullptr, {.part_faults = "stuck_busy = true"},
         {ATI_INTRO_END}, 1, false, {{"-i", 1}}, 60, true},  // the ready wait after identification: 1, no text
        {"stuck_busy", NV_PARALLEL, nullptr, {.part_faults = "stuck_busy = true"},
         {": Supported EEPROM not found.\n", NV_NOT_FOUND}, 1, false, {{"-s", 1}}},
        {"stuck_busy", NV_SERIAL, nullptr, {.part_faults = "stuck_busy = true"},
         {": Supported EEPROM not found.\n", NV_NOT_FOUND}, 1, false, {{"-s", 1}}},

        // ---- busy_ms: every erase and program takes longer than the waits allow.
        {"busy_ms", ATI_PARALLEL, nullptr, {.part_faults = "busy_ms = 30000"},
         {"Flash type = D4BF, SST39VF512\n", "Write Error 11: 0 of 65536 bytes written\n"}, 1},
        {"busy_ms", ATI_SERIAL, nullptr, {.part = "SST25VF512", .rom_type = 7, .part_faults = "busy_ms = 11000"},
         {"Flash type = SST 25VF512\n", "Error: timeout: poll rom idle after bulk erase\n"}, 1},
        {"busy_ms", NV_PARALLEL, nullptr, {.part_faults = "busy_ms = 30000"},
         {"Software EEPROM erase finished.\n", "failure at 0x0000, expected 0x", NV_BYTE_FAILED,
          "Flash Update Failed.\n"},
         1},
        {"busy_ms", NV_SERIAL, nullptr,
         {.part = "PM25LV512", .part_faults = "busy_ms = 40000", .small_image = true},
         {"Exceeded maximum wait time to program a single page", "Mismatch in byte page-mode programming",
          NV_MISCOMPARE},
         // The 30 s erase wait, then up to three 2 s page waits for each of the 16 pages.
         1, false, {}, 30 + 16 * 3 * 2 + 10},

        // ---- no_answer: the part never drives its outputs (parallel: no ID mode).
        {"no_answer", ATI_PARALLEL, nullptr, {.part_faults = "no_answer = true"}, {"Flash type unknown.1\n"}, 1},
        {"no_answer", ATI_SERIAL, nullptr, {.part_faults = "no_answer = true"}, {ATI_INTRO_END}, 1, false,
         {{"-i", 1}}, 60, true},
        {"no_answer", NV_PARALLEL, nullptr, {.part_faults = "no_answer = true"},
         {": Supported EEPROM not found.\n", NV_NOT_FOUND}, 1, false, {{"-s", 1}}},
        {"no_answer", NV_SERIAL, nullptr, {.part_faults = "no_answer = true"},
         {": Supported EEPROM not found.\n", NV_NOT_FOUND}, 1, false, {{"-s", 1}}},

        // ---- ignore_write_enable: nothing that needs the latch happens.
        {"ignore_write_enable", ATI_PARALLEL, spi_only},
        {"ignore_write_enable", ATI_SERIAL, nullptr, {.part_faults = "ignore_write_enable = true"},
         {"Flash type = ST M25P05\n", "Error: data not erased\n"}, 1},
        {"ignore_write_enable", NV_PARALLEL, spi_only},
        {"ignore_write_enable", NV_SERIAL, nullptr, {.part_faults = "ignore_write_enable = true"},
         {"Comparing entire ROM.\n", NV_MISCOMPARE}, 1},

        // ---- accepts_plain_writes: protection never holds.
        {"accepts_plain_writes", ATI_PARALLEL, nullptr,
         {.part = "SST29EE512", .device = "0x4150", .part_faults = "accepts_plain_writes = true"},
         {"Flash type = 5DBF, SST29EE512\n", "65536 of 65536 bytes written\n", "Flash ROM is unlocked.\n"}, 1},
        // The other roads never rely on protection refusing a write: they
        // unlock or enable first, so the image is written and verified.
        {"accepts_plain_writes", ATI_SERIAL, nullptr, {.part_faults = "accepts_plain_writes = true"},
         {"Flash type = ST M25P05\n"}, 0, true},
        {"accepts_plain_writes", NV_PARALLEL, nullptr,
         {.part = "SST29EE512", .part_faults = "accepts_plain_writes = true"},
         {"SST 5.0V-only 29EE512 Page Mode EEPROM\n", "Software EEPROM erase unnecessary.\n"}, 0, true},
        {"accepts_plain_writes", NV_SERIAL, nullptr, {.part_faults = "accepts_plain_writes = true"},
         {"Flash Update Successful.\n"}, 0, true},

        // ---- weak_bits: a byte that does not take its value.
        {"weak_bits", ATI_PARALLEL, nullptr, {.part_faults = "weak_bits = [0x100]"},
         {"Write Error 12: 256 of 65536 bytes written\n"}, 1},
        {"weak_bits", ATI_SERIAL, nullptr, {.part_faults = "weak_bits = [0x100]"},
         {"Flash type = ST M25P05\n", "Error: write error at 256\n"}, 1},
        {"weak_bits", NV_PARALLEL, nullptr, {.part_faults = "weak_bits = [0x100]"},
         {"failure at 0x0100, expected 0x{want}, got 0xff\n", NV_BYTE_FAILED, "Flash Update Failed.\n"}, 1},
        {"weak_bits", NV_SERIAL, nullptr, {.part_faults = "weak_bits = [0x100]"},
         {NV_MISCOMPARE, "Error: Miscompare at offset 256\n"}, 1},

        // ---- flaky_pages: the first program of the first pages comes out wrong once.
        {"flaky_pages", ATI_PARALLEL, nullptr, {.part_faults = "flaky_pages = 2"},
         {"Write Error 12: 0 of 65536 bytes written\n"}, 1},  // a byte part: no second try
        {"flaky_pages", ATI_SERIAL, nullptr, {.part_faults = "flaky_pages = 2"}, {"Flash type = ST M25P05\n"}, 0,
         true},  // pages are read back and written again
        {"flaky_pages", NV_PARALLEL, nullptr, {.part_faults = "flaky_pages = 2"},
         {"failure at 0x0000, expected 0x", NV_BYTE_FAILED, "Flash Update Failed.\n"}, 1},
        {"flaky_pages", NV_SERIAL, nullptr, {.part_faults = "flaky_pages = 2"},
         {NV_MISCOMPARE, "Error: Miscompare at offset 0\n"}, 1},

        // ---- erase_leaves: a byte the erase leaves as it was, where the new
        // image needs a bit that it has cleared.
        {"erase_leaves", ATI_PARALLEL, nullptr, {.part_faults = "erase_leaves = [{addr}]"},
         {"Write Error 12: {addr} of 65536 bytes written\n"}, 1},
        {"erase_leaves", ATI_SERIAL, nullptr, {.part_faults = "erase_leaves = [{addr}]"},
         {"Flash type = ST M25P05\n", "Error: data not erased\n"}, 1},
        {"erase_leaves", NV_PARALLEL, nullptr, {.part_faults = "erase_leaves = [{addr}]"},
         {"failure at 0x{addr4x}, expected 0x{want}, got 0x{got}\n", NV_BYTE_FAILED, "Flash Update Failed.\n"}, 1},
        {"erase_leaves", NV_SERIAL, nullptr, {.part_faults = "erase_leaves = [{addr}]"},
         {NV_MISCOMPARE, "Error: Miscompare at offset {addr}\n"}, 1},

        // ---- id90_late_bit: 0xAB unanswered, 0x90 one bit late.
        {"id90_late_bit", ATI_PARALLEL, spi_only},
        {"id90_late_bit", ATI_SERIAL, nullptr, {.part_faults = "id90_late_bit = true"},
         {"Flash type = ST M25P05\n"}, 0, true},  // no answer to 0xAB keeps the ROM type code's part
        {"id90_late_bit", NV_PARALLEL, spi_only},
        {"id90_late_bit", NV_SERIAL, nullptr, {.part_faults = "id90_late_bit = true"},
         {"EEPROM man.ID,devcode (BF,48) : SST 2.7-3.6V 25VF512 Flash EEPROM\n"}, 0, true},

        // ---- map_fails: no window can be mapped.
        {"map_fails", ATI_PARALLEL, nullptr, {.card_faults = "map_fails = true"}, {REG_MAP_5, BANNER}, 3, false,
         {{"-v", 1}, {"-c", 1}, {"-s", 1}}, 60, true},
        {"map_fails", ATI_SERIAL, nullptr, {.card_faults = "map_fails = true"}, {REG_MAP_5, BANNER}, 3, false,
         {{"-v", 1}, {"-c", 1}, {"-s", 1}}, 60, true},
        {"map_fails", NV_PARALLEL, nullptr, {.card_faults = "map_fails = true"}, {NV_MAP}, 1, false,
         {{"-v", 1}, {"-c", 1}, {"-s", 1}}},
        {"map_fails", NV_SERIAL, nullptr, {.card_faults = "map_fails = true"}, {NV_MAP}, 1, false,
         {{"-v", 1}, {"-c", 1}, {"-s", 1}}},

        // ---- interface_stuck: the ATI serial interface stays busy.
        {"interface_stuck", ATI_PARALLEL, ati_iface},
        {"interface_stuck", ATI_SERIAL, nullptr, {.card_faults = "interface_stuck = true"}, {ATI_INTRO_END}, 1,
         false, {{"-i", 1}}, 60, true},
        {"interface_stuck", NV_PARALLEL, ati_iface},
        {"interface_stuck", NV_SERIAL, ati_iface},

        // ---- prom_stuck: the PROM access register reads back 1.
        {"prom_stuck", ATI_PARALLEL, nv_only},
        {"prom_stuck", ATI_SERIAL, nv_only},
        {"prom_stuck", NV_PARALLEL, nullptr, {.card_faults = "prom_stuck = true"}, {NV_PROM}, 1, false,
         {{"-v", 1}, {"-c", 1}, {"-s", 1}}},
        {"prom_stuck", NV_SERIAL, nullptr, {.card_faults = "prom_stuck = true"}, {NV_PROM}, 1, false,
         {{"-v", 1}, {"-c", 1}, {"-s", 1}}},

        // ---- no_flash_present: the flash-presence register says no part.
        {"no_flash_present", ATI_PARALLEL, nullptr, {.card_faults = "no_flash_present = true"},
         {NOT_DETECTED_5, BANNER}, 3, false, {}, 60, true},
        {"no_flash_present", ATI_SERIAL, nullptr, {.card_faults = "no_flash_present = true"},
         {"Flash not detected.\n"}, 1, false, {}, 60, true},  // the serial command does not ask for another attempt
        {"no_flash_present", NV_PARALLEL, ati_presence},
        {"no_flash_present", NV_SERIAL, ati_presence},
    };
}

// ---- Machines and images ------------------------------------------------------

std::string bytes_of(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

std::string ati_image(const char* device, const char* pn)
{
    image::ImageSpec s;
    s.device = static_cast<uint16_t>(std::strtoul(device, nullptr, 0));
    s.part_text = pn;
    return bytes_of(image::build_image(s));
}

// The FX 5200 image of the NVIDIA example machines (BIOS N4), 2 KB long.
std::string small_nv_image()
{
    image::NvImageSpec s;
    s.size = 0x800;
    s.device = 0x0322;
    s.board = {true, image::NV_RECORD, 22, "FX5200", "-128MB", 'N', 4, 'b', 3};
    s.bios_version = {0x00, 0x46, 0x17, 0x05};
    s.signon = "GeForce FX 5200 VGA BIOS";
    return bytes_of(image::build_nv_image(s));
}

struct Setup {
    std::string machine, old_rom, new_rom;
    bool ati = false;
};

std::string replace_all(std::string s, const std::string& from, const std::string& to)
{
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

Setup setup(const Pair& p)
{
    const Board& b = p.board;
    Setup s;
    const std::string faults = "faults = { " + b.card_faults + " }\n";
    const std::string flash_faults = "faults = { " + b.part_faults + " }\n";
    char buf[256];
    if (p.road == ATI_PARALLEL || p.road == ATI_SERIAL) {
        s.ati = true;
        const bool par = p.road == ATI_PARALLEL;
        const char* device = b.device ? b.device : par ? "0x4E44" : "0x4150";
        const char* part = b.part ? b.part : par ? "SST39VF512" : "M25P05";
        const int rom_type = b.rom_type ? b.rom_type : par ? 8 : 6;
        std::snprintf(buf, sizeof buf, "[[card]]\nslot = \"01:00\"\nvendor = 0x1002\ndevice = %s\n", device);
        s.machine = buf + faults;
        std::snprintf(buf, sizeof buf, "[card.ati]\nrom_type = %d\n", rom_type);
        s.machine += buf;
        if (par)
            s.machine += "write_enable = [{ reg = 0x60, mask = 0x1, value = 0x1 }]\n";
        std::snprintf(buf, sizeof buf, "[card.flash]\npart = \"%s\"\ncontent = \"card.rom\"\nprotected = %s\n", part,
                      b.is_protected ? "true" : "false");
        s.machine += buf + flash_faults;
        s.old_rom = ati_image(device, "113-70342-118");
        s.new_rom = ati_image(device, "113-70342-120");
    } else {
        const bool par = p.road == NV_PARALLEL;
        const char* part = b.part ? b.part : par ? "SST39VF512" : "SST25VF512";
        const char* strap = par ? "0x00000000" : std::string(part) == "PM25LV512" ? "0x40000000" : "0x20000000";
        std::snprintf(buf, sizeof buf, "[[card]]\nslot = \"01:00\"\nvendor = 0x10DE\ndevice = 0x0322\n");
        s.machine = buf + faults;
        std::snprintf(buf, sizeof buf, "[card.nvidia]\nstrap = %s\n[card.flash]\npart = \"%s\"\ncontent = \"card.rom\"\n",
                      strap, part);
        s.machine += buf + flash_faults;
        const std::string dir = source_dir() + "/examples/machines/";
        s.old_rom = read_file_bytes(dir + "nv-byte-card.rom");
        s.new_rom = b.small_image ? small_nv_image() : read_file_bytes(dir + "nv-update-bmp.rom");
    }
    return s;
}

// ---- One pair ----------------------------------------------------------------

struct Verdict {
    std::vector<std::string> problems;
    void fail(const std::string& what) { problems.push_back(what); }
};

uint64_t virtual_time(const std::string& state)
{
    const size_t at = state.find("\ntime_ns = ");
    return at == std::string::npos ? UINT64_MAX : std::strtoull(state.c_str() + at + 11, nullptr, 10);
}

SimResult run(const Setup& s, std::vector<std::string> args, std::vector<std::string> sim_args = {})
{
    SimRun r;
    r.sim_args = std::move(sim_args);
    r.machine_toml = s.machine;
    r.files["card.rom"] = s.old_rom;
    r.files["new.rom"] = s.new_rom;
    r.with_kilnmark = s.ati;
    r.args = std::move(args);
    r.timeout_s = 120;
    return run_sim(r);
}

std::string hex2(unsigned v)
{
    char b[8];
    std::snprintf(b, sizeof b, "%02x", v & 0xFF);
    return b;
}

Verdict check_pair(const Pair& pair)
{
    Verdict v;
    Setup s = setup(pair);
    // The erase_leaves byte: the first one where the old content lacks a
    // bit the new image sets, so that programming alone cannot mend it.
    uint32_t addr = 0;
    while (addr < s.new_rom.size() && addr < s.old_rom.size() &&
           (uint8_t(s.old_rom[addr]) & uint8_t(s.new_rom[addr])) == uint8_t(s.new_rom[addr]))
        ++addr;
    char a4[8];
    std::snprintf(a4, sizeof a4, "%04x", unsigned(addr));
    const uint8_t want = pair.fault == std::string("weak_bits") ? uint8_t(s.new_rom[0x100]) : uint8_t(s.new_rom[addr]);
    const uint8_t got = uint8_t(s.old_rom[addr]) & want;
    const auto fill = [&](std::string t) {
        t = replace_all(t, "{addr}", std::to_string(addr));
        t = replace_all(t, "{addr4x}", a4);
        t = replace_all(t, "{want}", hex2(want));
        return replace_all(t, "{got}", hex2(got));
    };
    s.machine = fill(s.machine);

    const auto common = [&](const SimResult& r, const std::string& cmd) {
        if (r.status < 0 || r.status >= 128)
            v.fail(cmd + ": the run did not end by itself (status " + std::to_string(r.status) + ") " + r.err);
        const uint64_t t = virtual_time(r.state_toml);
        if (t > pair.limit_s * SEC_NS)
            v.fail(cmd + ": ran " + std::to_string(t / 1000000) + " ms of virtual time");
    };

    // -p: the texts in order, the status, and success only where the road copes.
    const SimResult p = run(s, {"-p", "new.rom"});
    common(p, "-p");
    size_t from = 0;
    for (const std::string& line : pair.p_lines) {
        const std::string want_line = fill(line);
        const size_t at = p.out.find(want_line, from);
        if (at == std::string::npos) {
            v.fail("-p: missing, in order: \"" + want_line + "\"\n--- output:\n" + p.out);
            break;
        }
        from = at + want_line.size();
    }
    if (pair.p_ends && from != p.out.size())
        v.fail("-p: more output after the last expected text\n--- output:\n" + p.out);
    if (p.status != pair.p_status)
        v.fail("-p: status " + std::to_string(p.status) + ", expected " + std::to_string(pair.p_status));
    const bool said_success = p.out.find(success_line(pair.road)) != std::string::npos;
    const auto it = p.files_after.find("card.rom");
    const bool holds_image = it != p.files_after.end() && it->second == s.new_rom;
    if (pair.p_succeeds && (!said_success || !holds_image))
        v.fail("-p: the road should cope with the fault and write the image\n--- output:\n" + p.out);
    if (!pair.p_succeeds && said_success)
        v.fail("-p: a failure reported as success\n--- output:\n" + p.out);

    // --fast: the same end, by the same texts, in no more virtual time.
    const SimResult f = run(s, {"-p", "new.rom"}, {"--fast"});
    common(f, "--fast -p");
    if (f.out != p.out)
        v.fail("--fast -p: other output than without it\n--- default:\n" + p.out + "--- fast:\n" + f.out);
    if (f.status != p.status)
        v.fail("--fast -p: status " + std::to_string(f.status) + ", without it " + std::to_string(p.status));
    if (f.files_after != p.files_after)
        v.fail("--fast -p: other files (flash content) than without it");
    // (The wait for a key after a failure lasts as long as standard input
    // takes to close: no time to compare.)
    if (p.out.find(BANNER) == std::string::npos && virtual_time(f.state_toml) > virtual_time(p.state_toml))
        v.fail("--fast -p: ran " + std::to_string(virtual_time(f.state_toml) / 1000000) + " ms, without it " +
               std::to_string(virtual_time(p.state_toml) / 1000000) + " ms");

    // Read-only commands: every byte stays.
    std::vector<std::vector<std::string>> ro = {{"-v"}, {"-c"}, {"-s", "out.rom"}};
    if (s.ati)
        ro.push_back({"-i"});
    for (const auto& args : ro) {
        const SimResult r = run(s, args);
        common(r, args[0]);
        const auto want_status = pair.ro_status.find(args[0]);
        const int expect = want_status == pair.ro_status.end() ? 0 : want_status->second;
        if (r.status != expect)
            v.fail(args[0] + ": status " + std::to_string(r.status) + ", expected " + std::to_string(expect) +
                   "\n--- output:\n" + r.out);
        const auto f = r.files_after.find("card.rom");
        if (f == r.files_after.end() || f->second != s.old_rom)
            v.fail(args[0] + ": the flash content changed");
        if (r.state_toml.find("\nchanged = false\n") == std::string::npos)
            v.fail(args[0] + ": the state dump does not say the content is unchanged");
        // The listing's lock check waits on the part: --fast ends it alike.
        if (args[0] == "-i") {
            const SimResult fi = run(s, args, {"--fast"});
            if (fi.out != r.out || fi.status != r.status || fi.files_after != r.files_after)
                v.fail("--fast -i: other output, status or files than without it\n--- default:\n" + r.out +
                       "--- fast:\n" + fi.out);
        }
    }
    return v;
}

// The table names each fault on each road exactly once.
TEST(FaultMatrix, TableNamesEveryFaultOnEveryRoadOnce)
{
    std::map<std::pair<std::string, int>, int> seen;
    for (const Pair& p : matrix())
        ++seen[{p.fault, p.road}];
    for (const char* f : FAULTS)
        for (int r = 0; r < ROADS; ++r)
            EXPECT_EQ((seen[{f, r}]), 1) << f << " on " << ROAD_NAME[r];
}

// One road's pairs a test, so the roads spread over the cores.
class FaultMatrixRoad : public ::testing::TestWithParam<Road> {};

TEST_P(FaultMatrixRoad, EveryFaultOnTheRoad)
{
    const Road road = GetParam();
    std::vector<Pair> pairs;
    for (Pair& p : matrix())
        if (p.road == road)
            pairs.push_back(std::move(p));
    ASSERT_EQ(pairs.size(), std::size(FAULTS));

    // The pairs are independent runs: several at a time.
    std::vector<Verdict> verdicts(pairs.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    const unsigned n = std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
    for (unsigned w = 0; w < n; ++w)
        workers.emplace_back([&] {
            for (size_t i = next++; i < pairs.size(); i = next++)
                if (!pairs[i].not_applicable)
                    verdicts[i] = check_pair(pairs[i]);
        });
    for (auto& t : workers)
        t.join();

    size_t applies = 0, passed = 0;
    std::string skipped;
    for (size_t i = 0; i < pairs.size(); ++i) {
        const Pair& p = pairs[i];
        if (p.not_applicable) {
            skipped += std::string("  ") + p.fault + ": " + p.not_applicable + "\n";
            continue;
        }
        ++applies;
        for (const std::string& problem : verdicts[i].problems)
            ADD_FAILURE() << p.fault << " on " << ROAD_NAME[p.road] << ": " << problem;
        if (verdicts[i].problems.empty())
            ++passed;
    }
    std::printf("fault matrix, %s: %zu of %zu faults covered and passing (%zu do not apply)\n%s",
                ROAD_NAME[road], passed, pairs.size(), pairs.size() - applies, skipped.c_str());
    EXPECT_EQ(passed, applies);
}

constexpr const char* ROAD_TEST_NAME[ROADS] = {"AtiParallel", "AtiSerial", "NvParallel", "NvSerial"};

INSTANTIATE_TEST_SUITE_P(Roads, FaultMatrixRoad,
                         ::testing::Values(ATI_PARALLEL, ATI_SERIAL, NV_PARALLEL, NV_SERIAL),
                         [](const ::testing::TestParamInfo<Road>& i) { return std::string(ROAD_TEST_NAME[i.param]); });

// A fault the machine file refuses on a part of the wrong kind stops the
// simulator before the program runs (the pairs listed as SPI only).
TEST(FaultMatrix, SpiOnlyFaultsAreRefusedOnParallelParts)
{
    for (const char* fault : {"ignore_write_enable", "id90_late_bit"}) {
        Pair p{fault, NV_PARALLEL, nullptr, {.part_faults = std::string(fault) + " = true"}};
        const SimResult r = run(setup(p), {"-v"});
        EXPECT_EQ(r.status, 125) << fault;
        EXPECT_NE(r.err.find(std::string(fault) + " applies to SPI parts, not to SST39VF512"), std::string::npos)
            << r.err;
    }
}

} // namespace
