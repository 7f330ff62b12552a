// A command that writes nothing leaves the part byte for byte as it was:
// every part of the catalogue on every road that takes it, with its
// protection on and off, answering as the program's tables expect and as
// the silicon does, for each read-only command of the road and for a
// program command that ends without writing. The identification and the
// lock probe send command cycles that a page-write part with its
// protection off takes as data; what they change must go back.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "image/builder.h"
#include "platform/sim/flash/catalogue.h"
#include "tests/support/run_sim.h"

namespace {

enum class ProbeRoad { ati_plain, ati_permuted, ati_inverted, ati_serial, nv_parallel, nv_serial };

struct Param {
    ProbeRoad road;
    const sim::PartInfo* part;
};

const char* road_name(ProbeRoad r)
{
    switch (r) {
    case ProbeRoad::ati_plain: return "AtiPlain";
    case ProbeRoad::ati_permuted: return "AtiPermuted";
    case ProbeRoad::ati_inverted: return "AtiInverted";
    case ProbeRoad::ati_serial: return "AtiSerial";
    case ProbeRoad::nv_parallel: return "NvParallel";
    case ProbeRoad::nv_serial: return "NvSerial";
    }
    return "?";
}

bool is_ati(ProbeRoad r) { return r != ProbeRoad::nv_parallel && r != ProbeRoad::nv_serial; }

// The ROM type code a serial board with this part reports.
int serial_code(const std::string& part)
{
    if (part == "AT25F512")
        return 9;
    if (part == "AT25F1024")
        return 5;
    if (part == "PM25LV512" || part == "PM25LV020")
        return 10;
    if (part == "PM25LV010")
        return 15;
    if (part == "SST25VF512" || part == "SST45LF010")
        return 7;
    return 6;
}

std::string machine(const Param& p, bool is_protected, bool silicon)
{
    const std::string part = p.part->name;
    std::string m = "[[card]]\nslot = \"01:00\"\n";
    switch (p.road) {
    case ProbeRoad::ati_plain:
    case ProbeRoad::ati_permuted:
        m += "vendor = 0x1002\ndevice = 0x4E44\n[card.ati]\nrom_type = 8\n";
        break;
    case ProbeRoad::ati_inverted:  // an R200 with private ID 0
        m += "vendor = 0x1002\ndevice = 0x514C\n[card.ati]\nrom_type = 8\nprivate_id = 0\n";
        break;
    case ProbeRoad::ati_serial:
        m += "vendor = 0x1002\ndevice = 0x4150\n[card.ati]\nrom_type = " + std::to_string(serial_code(part)) + "\n";
        break;
    case ProbeRoad::nv_parallel:
        m += "vendor = 0x10DE\ndevice = 0x0322\n[card.nvidia]\nstrap = 0x00000000\n";
        break;
    case ProbeRoad::nv_serial:  // boards with the SST45LF010 strap it apart
        m += "vendor = 0x10DE\ndevice = 0x0322\n[card.nvidia]\nstrap = ";
        m += part == "SST45LF010" ? "0x20000000\n" : "0x40000000\n";
        break;
    }
    if (is_ati(p.road))
        m += "registers = { 0x60 = 0x1 }\nwrite_enable = [{ reg = 0x60, mask = 0x1, value = 0x1 }]\n";
    m += "[card.flash]\npart = \"" + part + "\"\ncontent = \"card.rom\"\n";
    if (p.road == ProbeRoad::ati_permuted)
        m += "wiring = \"permuted\"\n";
    if (p.road == ProbeRoad::ati_inverted)
        m += "wiring = \"inverted\"\n";
    m += std::string("protected = ") + (is_protected ? "true" : "false") + "\n";
    m += std::string("ids = ") + (silicon ? "\"silicon\"" : "\"tables\"") + "\n";
    return m;
}

std::string bios(uint16_t device)
{
    image::ImageSpec s;
    s.size = 0x10000;
    s.device = device;
    const std::vector<uint8_t> v = image::build_image(s);
    return std::string(v.begin(), v.end());
}

// What a part behind the permuted lines holds for the window to show
// `window`: window offset bit k drives part address pin A(k), window data
// bit k data pin D(k) (bits 16 and above pass as they are).
std::string permuted_part(const std::string& window)
{
    constexpr int A[16] = {1, 2, 3, 4, 5, 6, 7, 12, 14, 13, 0, 8, 15, 10, 11, 9};
    constexpr int D[8] = {0, 1, 2, 4, 5, 6, 7, 3};
    std::string part(window.size(), '\xFF');
    for (uint32_t w = 0; w < window.size(); ++w) {
        uint32_t a = w & ~0xFFFFu;
        for (int k = 0; k < 16; ++k)
            if (w & (1u << k))
                a |= 1u << A[k];
        const uint8_t v = static_cast<uint8_t>(window[w]);
        uint8_t d = 0;
        for (int k = 0; k < 8; ++k)
            if (v & (1u << k))
                d = static_cast<uint8_t>(d | (1u << D[k]));
        part[a] = static_cast<char>(d);
    }
    return part;
}

// The part's content for the window to show a BIOS in the first 64 KB
// and, above it, the BIOS again, or erased where the program command
// must find the part already holding its file.
std::string content(ProbeRoad r, const sim::PartInfo& part, const std::string& image, bool erased_above)
{
    std::string c = image.substr(0, part.size < image.size() ? part.size : image.size());
    while (c.size() < part.size)
        c += erased_above ? std::string(image.size(), '\xFF') : image;
    c = c.substr(0, part.size);
    if (r == ProbeRoad::ati_permuted)
        return permuted_part(c);
    if (r == ProbeRoad::ati_inverted) {
        const std::vector<uint8_t> v =
            image::inverted_part(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(c.data()), c.size()));
        return std::string(v.begin(), v.end());
    }
    return c;
}

struct Command {
    std::vector<std::string> args;
    bool program;  // a program command that writes nothing
};

std::vector<Command> commands(ProbeRoad r)
{
    if (is_ati(r))
        return {{{"-i"}, false}, {{"-v"}, false}, {{"-c"}, false}, {{"-s", "saved.rom"}, false},
                {{"-p", "same.rom"}, true}};
    // The NVIDIA program command refuses the file of another board after
    // identifying the part.
    return {{{"-s", "saved.rom"}, false}, {{"-v"}, false}, {{"-c"}, false}, {{"-p", "other.rom"}, true}};
}

class ReadOnly : public ::testing::TestWithParam<Param> {};

TEST_P(ReadOnly, CommandsThatWriteNothingLeaveThePartAsItWas)
{
    const Param& p = GetParam();
    const uint16_t device = p.road == ProbeRoad::ati_serial ? 0x4150
                            : p.road == ProbeRoad::ati_inverted ? 0x514C
                            : is_ati(p.road)               ? 0x4E44
                                                           : 0x0322;
    const std::string image = bios(device);
    const bool has_silicon_ids = p.part->silicon_ids[0].op != 0 || p.part->silicon_six_cycle_id_only;
    for (bool is_protected : {true, false}) {
        for (bool silicon : {false, true}) {
            if (silicon && !has_silicon_ids)
                continue;  // the same answers as the tables'
            for (const Command& c : commands(p.road)) {
                SCOPED_TRACE(std::string(is_protected ? "protected" : "not protected") +
                             (silicon ? ", silicon IDs, " : ", tables' IDs, ") + c.args[0]);
                SimRun r;
                r.machine_toml = machine(p, is_protected, silicon);
                r.with_kilnmark = true;
                const std::string before = content(p.road, *p.part, image, c.program);
                r.files["card.rom"] = before;
                r.files["same.rom"] = image;
                r.files["other.rom"] = read_file_bytes(source_dir() + "/examples/machines/nv-update-bmp.rom");
                r.args = c.args;
                r.timeout_s = 120;
                const SimResult res = run_sim(r);
                EXPECT_TRUE(res.status >= 0 && res.status <= 9) << res.status << "\n" << res.out << res.err;
                // The ATI road reads the BIOS through the board's lines.
                if (is_ati(p.road) && c.args[0] == "-v") {
                    EXPECT_NE(res.out.find("VGA card Model name: R9700PRO-128MB"), std::string::npos) << res.out;
                }
                const auto kept = res.files_after.find("card.rom");
                const std::string after = kept == res.files_after.end() ? "" : kept->second;
                ASSERT_EQ(after.size(), before.size());
                size_t first = 0;
                while (first < before.size() && after[first] == before[first])
                    ++first;
                EXPECT_EQ(first, before.size()) << "the part changed at " << first << "\n" << res.out;
            }
        }
    }
}

std::vector<Param> params()
{
    std::vector<Param> v;
    for (const sim::PartInfo& part : sim::all_parts()) {
        const bool spi = sim::is_spi(part.kind);
        const ProbeRoad roads_parallel[] = {ProbeRoad::ati_plain, ProbeRoad::ati_permuted, ProbeRoad::ati_inverted, ProbeRoad::nv_parallel};
        const ProbeRoad roads_serial[] = {ProbeRoad::ati_serial, ProbeRoad::nv_serial};
        if (spi)
            for (ProbeRoad r : roads_serial)
                v.push_back({r, &part});
        else
            for (ProbeRoad r : roads_parallel)
                v.push_back({r, &part});
    }
    return v;
}

INSTANTIATE_TEST_SUITE_P(Catalogue, ReadOnly, ::testing::ValuesIn(params()),
                         [](const ::testing::TestParamInfo<Param>& i) {
                             return std::string(road_name(i.param.road)) + "_" + i.param.part->name;
                         });

} // namespace
