// What each road of the program does with parts as the silicon is: the
// datasheet's worst-case busy times, a locked boot block, the IDs real
// parts answer. Each case runs quorvel-sim end to end and names the lines
// the program's own steps then print, the lines it must not print, and
// its exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/builder.h"
#include "tests/support/run_sim.h"

namespace {

using RomBytes = std::string;

enum class Road { ati_parallel, ati_serial, nv_parallel, nv_serial };

struct Case {
    const char* name;
    Road road;
    const char* part;
    const char* flash_lines;    // more [card.flash] keys
    const char* machine_lines;  // [machine] keys
    bool old_content;           // the part holds an older BIOS (else erased)
    std::vector<std::string> args;
    int status;
    std::vector<std::string> shows;  // each must appear in stdout
    std::vector<std::string> never;  // none may appear
};

RomBytes ati_image(uint32_t size, uint8_t number, const char* part_number)
{
    image::ImageSpec s;
    s.size = size;
    s.part_text = part_number;
    s.board.number = number;
    const std::vector<uint8_t> v = image::build_image(s);
    return RomBytes(v.begin(), v.end());
}

RomBytes twice(const RomBytes& b)
{
    return b + b;
}

std::string machine(const Case& c)
{
    std::string m;
    if (*c.machine_lines)
        m += std::string("[machine]\n") + c.machine_lines;
    const bool nv = c.road == Road::nv_parallel || c.road == Road::nv_serial;
    if (nv) {
        m += "[[card]]\nslot = \"01:00\"\nvendor = 0x10DE\ndevice = 0x0322\n[card.nvidia]\n";
        // Boards with the SST45LF010 strap it apart from the other serial parts.
        const bool sst45 = std::string(c.part) == "SST45LF010";
        m += c.road == Road::nv_parallel ? "strap = 0x00000000\n"
             : sst45                     ? "strap = 0x20000000\n"
                                         : "strap = 0x40000000\n";
    } else {
        m += "[[card]]\nslot = \"01:00\"\nvendor = 0x1002\n";
        m += c.road == Road::ati_serial ? "device = 0x4150\n[card.ati]\nrom_type = 9\n"
                                        : "device = 0x4E44\n[card.ati]\nrom_type = 8\n";
        m += "registers = { 0x60 = 0x1 }\nwrite_enable = [{ reg = 0x60, mask = 0x1, value = 0x1 }]\n";
    }
    m += std::string("[card.flash]\npart = \"") + c.part + "\"\ncontent = \"card.rom\"\n" + c.flash_lines;
    return m;
}

void run_case(const Case& c)
{
    SCOPED_TRACE(c.name);
    const bool nv = c.road == Road::nv_parallel || c.road == Road::nv_serial;
    SimRun r;
    r.machine_toml = machine(c);
    r.with_kilnmark = true;
    if (nv) {
        r.files["new.rom"] = read_file_bytes(source_dir() + "/examples/machines/nv-update-bmp.rom");
        ASSERT_FALSE(r.files["new.rom"].empty());
    } else {
        r.files["new.rom"] = ati_image(0x10000, 2, "113-70342-119");
    }
    if (c.old_content) {
        const RomBytes old = nv ? read_file_bytes(source_dir() + "/examples/machines/nv-byte-card.rom")
                             : ati_image(0x10000, 1, "113-70342-118");
        ASSERT_EQ(old.size(), 0x10000u);
        const std::string part = c.part;
        const bool big = part != "AT49F512";
        r.files["card.rom"] = big ? twice(old) : old;
    }
    r.args = c.args;
    r.timeout_s = 60;
    const SimResult res = run_sim(r);
    EXPECT_EQ(res.status, c.status) << res.out << res.err;
    for (const std::string& s : c.shows)
        EXPECT_NE(res.out.find(s), std::string::npos) << "missing: " << s << "\n" << res.out;
    for (const std::string& s : c.never)
        EXPECT_EQ(res.out.find(s), std::string::npos) << "unexpected: " << s << "\n" << res.out;
}

const std::vector<std::string> ATI_PROGRAM = {"-f", "-p", "new.rom"};
const std::vector<std::string> NV_PROGRAM = {"-p", "new.rom"};
const char* const ATI_DONE = "65536 of 65536 bytes verified.";
const char* const NV_DONE = "Flash Update Successful.";
const char* const NV_FAILED = "ERROR! Byte programming failed ... Aborting.\n";

} // namespace

// A part given no timing takes its typical busy times; on "worst" it takes
// the maximum ones, and a card's own choice wins over the machine's. An AMD
// chip erase of up to 15 s outlasts both roads' erase waits: the ATI road
// stops before its first byte, the NVIDIA road's fixed ten seconds end
// before the part is ready and its first byte program fails. An AT49F's
// 10 s erase still ends inside the NVIDIA wait, by about 50 ms. The
// SST45LF010's 70 ms erase outlasts the NVIDIA road's wait for the first
// page, which says so and goes on.
TEST(Roads, DatasheetTiming)
{
    const Case cases[] = {
        {"ATI, AM29LV010, no timing: typical", Road::ati_parallel, "AM29LV010", "", "", false, ATI_PROGRAM, 0,
         {ATI_DONE}, {}},
        {"ATI, AM29LV010, the card's typical over the machine's worst", Road::ati_parallel, "AM29LV010",
         "timing = \"typical\"\n", "timing = \"worst\"\n", false, ATI_PROGRAM, 0, {ATI_DONE}, {}},
        {"ATI, AM29LV010, worst", Road::ati_parallel, "AM29LV010", "timing = \"worst\"\n", "", false, ATI_PROGRAM,
         1, {"Flash type = 6E01, AM29LV010\n", "Write Error 11: 0 of 65536 bytes written\n"}, {ATI_DONE}},
        {"ATI, AM29LV001BB, worst for the machine", Road::ati_parallel, "AM29LV001BB", "", "timing = \"worst\"\n",
         false, ATI_PROGRAM, 1, {"Write Error 11: 0 of 65536 bytes written\n"}, {ATI_DONE}},
        {"ATI, AT49F010, worst", Road::ati_parallel, "AT49F010", "timing = \"worst\"\n", "", false, ATI_PROGRAM, 0,
         {ATI_DONE}, {}},
        {"NVIDIA, AM29LV001BT, worst", Road::nv_parallel, "AM29LV001BT", "", "timing = \"worst\"\n", false,
         NV_PROGRAM, 1, {NV_FAILED, "Flash Update Failed.\n"}, {NV_DONE}},
        {"NVIDIA, AM29LV010, typical", Road::nv_parallel, "AM29LV010", "timing = \"typical\"\n", "", false,
         NV_PROGRAM, 0, {NV_DONE}, {}},
        {"NVIDIA, AT49F010, worst", Road::nv_parallel, "AT49F010", "timing = \"worst\"\n", "", false, NV_PROGRAM,
         0, {"Software EEPROM erase finished.\n", NV_DONE}, {}},
        {"NVIDIA, SST45LF010, typical: the erase outlasts the page wait", Road::nv_serial, "SST45LF010",
         "timing = \"typical\"\n", "", false, NV_PROGRAM, 0,
         {"Exceeded maximum wait time to program a single page", NV_DONE}, {}},
        {"NVIDIA, SST45LF010, no timing: typical", Road::nv_serial, "SST45LF010", "", "", false, NV_PROGRAM, 0,
         {"Exceeded maximum wait time to program a single page", NV_DONE}, {}},
        {"NVIDIA, SST45LF010, worst", Road::nv_serial, "SST45LF010", "timing = \"worst\"\n", "", false,
         NV_PROGRAM, 0, {"Exceeded maximum wait time to program a single page", NV_DONE}, {}},
        {"NVIDIA, M25P05 serial, worst", Road::nv_serial, "M25P05", "timing = \"worst\"\n", "", false, NV_PROGRAM,
         0, {NV_DONE}, {}},
    };
    for (const Case& c : cases)
        run_case(c);
}

// A locked boot block keeps the old bytes through the chip erase and
// refuses the new ones: no road reports success, each fails where its
// first write into the block does not take. A boot block above the 64K
// image (AT49F001T) is never written, so the program succeeds.
TEST(Roads, BootBlockLockout)
{
    const char* const LOCKED = "faults = { boot_block_locked = true }\n";
    const Case cases[] = {
        {"ATI, AT49F512", Road::ati_parallel, "AT49F512", LOCKED, "", true, ATI_PROGRAM, 1,
         {"Write Error 12: 316 of 65536 bytes written\n"}, {ATI_DONE}},
        {"ATI, W39L010", Road::ati_parallel, "W39L010", LOCKED, "", true, ATI_PROGRAM, 1,
         {"Write Error 12: 316 of 65536 bytes written\n"}, {ATI_DONE}},
        {"ATI, AT49F001T", Road::ati_parallel, "AT49F001T", LOCKED, "", true, ATI_PROGRAM, 0, {ATI_DONE}, {}},
        {"NVIDIA, AT49F010", Road::nv_parallel, "AT49F010", LOCKED, "", true, NV_PROGRAM, 1,
         {NV_FAILED, "Flash Update Failed.\n"}, {NV_DONE}},
        {"NVIDIA, W39L010", Road::nv_parallel, "W39L010", LOCKED, "", true, NV_PROGRAM, 1,
         {NV_FAILED, "Flash Update Failed.\n"}, {NV_DONE}},
        {"NVIDIA, AT49F001T", Road::nv_parallel, "AT49F001T", LOCKED, "", true, NV_PROGRAM, 0, {NV_DONE}, {}},
    };
    for (const Case& c : cases)
        run_case(c);
}

// Parts that answer as the silicon does where the program's tables expect
// otherwise.
TEST(Roads, SiliconIds)
{
    const char* const SILICON = "ids = \"silicon\"\n";
    const Case cases[] = {
        {"NVIDIA, AT25F512 taken for an AT25F1024", Road::nv_serial, "AT25F512", SILICON, "", false,
         NV_PROGRAM, 0, {"EEPROM man.ID,devcode (1F,60) : Atmel S2.7-3.6V AT25F1024 Flash EEPROM\n", NV_DONE}, {}},
        {"NVIDIA, AT25F512 saved as 128 KB", Road::nv_serial, "AT25F512", SILICON, "", false, {"-s", "saved.rom"},
         0, {"ROM size = 130560 bytes\n", "Successfully created saved.rom.\n"}, {}},
        {"ATI serial, AT25F512 goes by its ROM type code", Road::ati_serial, "AT25F512", SILICON, "", false,
         ATI_PROGRAM, 0, {"Flash type = AT25F512\n", ATI_DONE}, {}},
        {"NVIDIA, SST45LF010 answers only 0x90", Road::nv_serial, "SST45LF010", SILICON, "", false, NV_PROGRAM, 1,
         {"EEPROM man.ID,devcode (20,85) : Supported EEPROM not found.\n", "ERROR: Supported EEPROM not found.\n"},
         {NV_DONE}},
        {"NVIDIA, older W29C011A shows its array", Road::nv_parallel, "W29C011A",
         "ids = \"silicon\"\nprotected = true\n", "", true, NV_PROGRAM, 1,
         {"EEPROM man.ID,devcode (55,AA) : Supported EEPROM not found.\n"}, {NV_DONE}},
        {"ATI, older W29C011A", Road::ati_parallel, "W29C011A", "ids = \"silicon\"\nprotected = true\n", "", true,
         ATI_PROGRAM, 1, {"Flash type unknown."}, {ATI_DONE}},
        {"NVIDIA, AM29LV001BT named BB either way", Road::nv_parallel, "AM29LV001BT", SILICON, "", false,
         NV_PROGRAM, 0, {"EEPROM man.ID,devcode (01,ED) : AMD 2.7V-only 29LV001BB Page Mode EEPROM\n", NV_DONE}, {}},
        {"NVIDIA, AM29LV001BB named BT", Road::nv_parallel, "AM29LV001BB", "", "", false, NV_PROGRAM, 0,
         {"EEPROM man.ID,devcode (01,6D) : AMD 2.7V-only 29LV001BT Page Mode EEPROM\n", NV_DONE}, {}},
    };
    for (const Case& c : cases)
        run_case(c);
}
