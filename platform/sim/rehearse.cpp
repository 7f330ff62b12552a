// The rehearsal command: one card's machine file from its owner's facts
// and a saved ROM. Everything is checked before anything is written, and
// the written file is booted once, so a rehearsal card that reports
// success is one the simulator runs.
#include "platform/sim/rehearse.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "facts/ati_rom_type.h"
#include "facts/nv_chip.h"
#include "image/files.h"
#include "image/layout.h"
#include "platform/sim/flash/catalogue.h"
#include "platform/sim/machine.h"
#include "platform/sim/machine_loader.h"
#include "platform/sim/hex.h"
#include "platform/sim/sample_config.h"
#include "platform/common/long_options.h"
#include "platform/common/machine_writer.h"
#include "platform/common/out_file.h"
#include "platform/common/toml_text.h"

namespace sim {

namespace {

constexpr uint16_t ATI_VENDOR = 0x1002;
constexpr uint16_t NVIDIA_VENDOR = 0x10DE;
constexpr uint32_t NV_SERIAL_STRAP = 0x20000000;  // bit 29: serial EEPROM on the PROM pins
// Larger than any saved ROM: a 128 KB window twice over.
constexpr size_t MAX_SAVED_ROM = 1 << 20;

const char* const HELP =
    "usage: quorvel-sim --rehearse --vendor ID --device ID (--rom-type N | --strap V)\n"
    "                   --part NAME --rom SAVED.ROM --out CARD.toml [options]\n"
    "Writes a machine file for one card, and its flash content file beside it,\n"
    "from what you know of the card and a ROM you saved from it (with -s), so\n"
    "that `quorvel-sim --machine CARD.toml -- -p NEW.ROM` shows what the real\n"
    "flash would do. The saved ROM is never written. For an ATI card the\n"
    "sample kilnmark.cfg goes beside the machine file when none is there.\n"
    "  --vendor ID        PCI vendor ID: 0x1002 (ATI) or 0x10DE (NVIDIA)\n"
    "  --device ID        PCI device ID of the chip\n"
    "  --rom-type N       ATI: ROM type code, bits 20-23 of register 0xE4 (0-15)\n"
    "  --private-id N     ATI: private ID, bits 16-19 at I/O base + 0xE0 (0)\n"
    "  --wiring W         ATI parallel flash: plain, permuted or inverted (plain)\n"
    "  --strap V          NVIDIA: strap register 0x101000 (0 for a parallel part,\n"
    "                     0x20000000 for a serial part)\n"
    "  --host-clock V     NVIDIA: host-clock register 0xC040 (0)\n"
    "  --part NAME        the flash part, a catalogue name such as SST39VF512\n"
    "  --protected        the part boots write-protected (SDP or block protection)\n"
    "  --link L           agp, pcie or pci (agp)\n"
    "  --revision N       PCI revision ID (0)\n"
    "  --rom FILE         the ROM saved from the card; shorter than the part: the\n"
    "                     rest reads erased (0xFF); a whole-window save of a\n"
    "                     smaller part is taken once\n"
    "  --out FILE         the machine file to write\n"
    "  --content FILE     the flash content file (default: --out with .rom)\n"
    "  --force            replace an --out or --content file that is there already\n"
    "                     (without it, only the files of an earlier rehearsal)\n"
    "  --help             this text\n"
    "Options take their value as --opt VALUE or --opt=VALUE.\n"
    "Exit status: 0 written; 125 bad options or input, nothing written.\n";

// Hands back the status so that a caller can report and leave in one return. It removes nothing,
// so a path that has already written files removes them before calling it.
int fail(const std::string& why)
{
    std::fprintf(stderr, "quorvel-sim --rehearse: %s\n", why.c_str());
    return 125;  // quorvel-sim's own refusals
}

// Base 0 lets the prefix choose the radix: 0x10 is 16, 010 is 8 and 10 is ten. *out is set only on
// success, so a refused value leaves the caller's default alone.
bool parse_u32(const char* s, uint32_t max, uint32_t* out)
{
    // strtoull would take "-1" and wrap it to a huge value, and would read an empty string as 0
    // with nothing left over, so both are refused first.
    if (!s || !*s || *s == '-' || *s == '+')
        return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(s, &end, 0);
    // errno catches a value too big for unsigned long long, *end catches trailing text as in 12x,
    // and max is the option's own limit. v is wider than 32 bits, so 0x100000000 is refused and
    // not cut to 0.
    if (errno || *end || v > max)
        return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

bool read_saved(const std::string& path, std::vector<uint8_t>* out, std::string* why)
{
    // Opened without blocking, and read only when it is a regular file.
    image::Input refusal = image::Input::ok;
    const bool ok = image::read_input(path.c_str(), MAX_SAVED_ROM, out, &refusal);
    if (!ok && refusal == image::Input::cannot_open) {
        *why = path + ": " + std::strerror(errno);
        return false;
    }
    if (!ok && refusal != image::Input::cannot_read) {
        *why = path + ": not a saved ROM (a regular file of at most 1 MB)";
        return false;
    }
    if (!ok)
        *why = path + ": cannot read";
    else if (out->empty())
        *why = path + ": empty file: save the card's ROM with -s first";
    return ok && !out->empty();
}

// How the first and the last head line of every machine file a rehearsal
// writes begin: a file that has both is one a rehearsal wrote, and a rerun
// may replace it.
constexpr const char* REHEARSAL_FIRST = "Rehearsal copy of a card: ";
constexpr const char* REHEARSAL_LAST = "Made by quorvel-sim --rehearse. ";
constexpr size_t MAX_MACHINE_FILE = 1 << 16;  // far more than one card's lines

// The content file an earlier rehearsal's machine file at `out` names;
// "" when there is no such file there (none, or one of another kind).
std::string earlier_rehearsal_content(const std::string& out)
{
    std::vector<uint8_t> bytes;
    if (!image::read_input(out.c_str(), MAX_MACHINE_FILE, &bytes))
        return {};
    const std::string text(bytes.begin(), bytes.end());
    if (text.rfind(std::string("# ") + REHEARSAL_FIRST, 0) != 0 ||
        text.find(std::string("\n# ") + REHEARSAL_LAST) == std::string::npos)
        return {};
    MachineSpec sheet;
    std::string why;
    if (!load_machine_file(out, &sheet, &why) || sheet.cards.size() != 1 || !sheet.cards[0].flash)
        return {};
    return sheet.cards[0].flash->content_path;
}

bool exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

struct Facts {
    uint32_t vendor = 0, device = 0, revision = 0;
    bool has_vendor = false, has_device = false;
    bool has_rom_type = false, has_private_id = false, has_strap = false, has_host_clock = false;
    uint32_t rom_type = 0, private_id = 0, strap = 0, host_clock = 0;
    std::string part, wiring, link = "agp", rom, out, content;
    bool is_protected = false;
    bool force = false;  // replace files no earlier rehearsal wrote
    bool help = false;
};

// A number option: its range, where it goes, and its text as given.
struct Number {
    const char* name;
    const char* need;
    uint32_t max;
    uint32_t* dst;
    bool* given;
    std::string text;
};

// Reads the options into `f`; "" or the refusal.
std::string read_facts(int argc, char** argv, Facts* f)
{
    Number nums[] = {
        {"--vendor", "a number from 0 to 0xFFFF", 0xFFFF, &f->vendor, &f->has_vendor, {}},
        {"--device", "a number from 0 to 0xFFFF", 0xFFFF, &f->device, &f->has_device, {}},
        {"--revision", "a number from 0 to 0xFF", 0xFF, &f->revision, nullptr, {}},
        {"--rom-type", "a number from 0 to 0xF", 15, &f->rom_type, &f->has_rom_type, {}},
        {"--private-id", "a number from 0 to 0xF", 15, &f->private_id, &f->has_private_id, {}},
        {"--strap", "a number from 0 to 0xFFFFFFFF", 0xFFFFFFFFu, &f->strap, &f->has_strap, {}},
        {"--host-clock", "a number from 0 to 0xFFFFFFFF", 0xFFFFFFFFu, &f->host_clock, &f->has_host_clock, {}},
    };
    std::vector<common::LongOption> rows = {
        {"--part", &f->part, nullptr, "a value"},
        {"--wiring", &f->wiring, nullptr, "a value"},
        {"--link", &f->link, nullptr, "a value"},
        {"--rom", &f->rom, nullptr, "a value"},
        {"--out", &f->out, nullptr, "a value"},
        {"--content", &f->content, nullptr, "a value"},
        {"--protected", nullptr, &f->is_protected, nullptr},
        {"--force", nullptr, &f->force, nullptr},
        {"--help", nullptr, &f->help, nullptr},
    };
    for (Number& n : nums)
        rows.push_back({n.name, &n.text, nullptr, n.need});
    const common::OptionsRead r = common::read_long_options(argc, argv, 0, rows, {false, "(see --rehearse --help)"});
    if (!r.error.empty())
        return r.error;
    for (const Number& n : nums) {
        if (n.text.empty())
            continue;
        if (!parse_u32(n.text.c_str(), n.max, n.dst))
            return std::string(n.name) + " needs " + n.need;
        if (n.given)
            *n.given = true;
    }
    return {};
}

// An ATI card's facts agree with its part; "" or the refusal.
std::string check_ati(const Facts& f, bool serial)
{
    if (f.has_strap || f.has_host_clock)
        return "--strap and --host-clock are for NVIDIA cards; an ATI card has --rom-type";
    if (!f.has_rom_type)
        return "an ATI card needs --rom-type (the ROM type code, bits 20-23 of register 0xE4)";
    const bool code_serial = !rom_code_parallel_kind(f.rom_type);
    if (code_serial != serial)
        return "--rom-type " + std::to_string(f.rom_type) + " (" + SRomType[f.rom_type] + ") is a " +
               (code_serial ? "serial" : "parallel") + " flash code, but " + f.part + " is a " +
               (serial ? "serial" : "parallel") + " part";
    if (serial && !f.wiring.empty())
        return "--wiring is for parallel flash only";
    return {};
}

// An NVIDIA card's facts agree with its part (the strap, when not given,
// is the part's); "" or the refusal.
std::string check_nvidia(Facts* f, bool serial)
{
    if (f->has_rom_type || f->has_private_id || !f->wiring.empty())
        return "--rom-type, --private-id and --wiring are for ATI cards; an NVIDIA card has --strap";
    if (!f->has_strap)
        f->strap = serial ? NV_SERIAL_STRAP : 0;
    if (((f->strap & NV_STRAP_SERIAL) != 0) != serial)
        return "--strap " + hex(f->strap, 8) + (serial ? " says parallel" : " says serial") + " (bits 29 and 30), but " +
               f->part + " is a " + (serial ? "serial" : "parallel") + " part";
    return {};
}

// The facts make one card of a known part; "" or the refusal.
std::string check_facts(Facts* f, const PartInfo** part)
{
    if (!f->has_vendor || !f->has_device || f->part.empty() || f->rom.empty() || f->out.empty())
        return "give --vendor, --device, --part, --rom and --out (see --rehearse --help)";
    if (f->vendor != ATI_VENDOR && f->vendor != NVIDIA_VENDOR)
        return "--vendor " + hex(f->vendor, 4) + ": a rehearsal card is an ATI (0x1002) or NVIDIA (0x10DE) card";
    if (f->link != "agp" && f->link != "pcie" && f->link != "pci")
        return "--link " + f->link + ": give agp, pcie or pci";
    *part = find_part(f->part);
    if (!*part)
        return "--part " + f->part + ": not a known part; the parts are " + part_name_list();
    const bool serial = is_spi((*part)->kind);
    return f->vendor == ATI_VENDOR ? check_ati(*f, serial) : check_nvidia(f, serial);
}

// The content file's name (--content, or --out with .rom), checked with
// --out against the saved ROM and against replacing what no rehearsal
// wrote; "" or the refusal.
std::string name_files(Facts* f)
{
    namespace fs = std::filesystem;
    if (f->content.empty()) {
        fs::path p(f->out);
        f->content = (p.extension() == ".toml" ? p.replace_extension(".rom") : fs::path(f->out + ".rom")).string();
    }
    if (common::same_file(f->content, f->out))
        return "--content and --out name the same file";
    if (common::same_file(f->content, f->rom) || common::same_file(f->out, f->rom))
        return f->rom + ": the saved ROM would be overwritten; give --out or --content another name";
    // Never over a device, a pipe or a folder; and a file that is there
    // already only when an earlier rehearsal wrote it (a rerun starts
    // afresh) or when told to.
    for (const std::string* name : {&f->out, &f->content})
        if (std::string no = common::why_not_writable(*name); !no.empty())
            return *name + ": " + no;
    if (!f->force) {
        const std::string earlier = earlier_rehearsal_content(f->out);
        if (exists(f->out) && earlier.empty())
            return f->out + ": there already, and no machine file of a rehearsal; give --force to replace it";
        if (exists(f->content) && (earlier.empty() || !common::same_file(earlier, f->content)))
            return f->content + ": there already, and not the content file of an earlier rehearsal's " + f->out +
                   "; give --force to replace it";
    }
    return {};
}

// What the card is, in a few words: "ATI 4E44, ROM type code 8 (...)".
std::string card_words(const Facts& f)
{
    char what[160];
    if (f.vendor == ATI_VENDOR)
        std::snprintf(what, sizeof what, "ATI %04X, ROM type code %u (%s)", f.device, f.rom_type, SRomType[f.rom_type]);
    else
        std::snprintf(what, sizeof what, "NVIDIA %04X, strap 0x%08X", f.device, f.strap);
    return what;
}

// The machine file of the card, its content file named by `content_key`.
std::string card_toml(const Facts& f, const std::string& content_key, size_t saved_size)
{
    namespace fs = std::filesystem;
    const bool ati = f.vendor == ATI_VENDOR;
    qv::WrittenCard card;
    card.vendor = static_cast<uint16_t>(f.vendor);
    card.device_id = static_cast<uint16_t>(f.device);
    card.revision = static_cast<uint8_t>(f.revision);
    card.link = f.link;
    card.ati = ati;
    card.rom_type = f.rom_type;
    card.private_id = f.private_id;
    card.nvidia = !ati;
    card.strap = f.strap;
    if (f.host_clock)
        card.host_clock = f.host_clock;
    card.flash = qv::WrittenFlash{f.part, f.wiring, content_key, f.is_protected};
    return qv::machine_toml(
        {REHEARSAL_FIRST + card_words(f) + ", " + f.part + ".",
         "Flash content: " + content_key + " (from " + fs::path(f.rom).filename().string() + ", " +
             std::to_string(saved_size) + " bytes; a flash changes it, the real card stays as it is).",
         REHEARSAL_LAST + std::string("Try: quorvel-sim --machine THIS -- -p NEW.ROM")},
        {card});
}

// The machine file, its content and (for an ATI card with no
// kilnmark.cfg beside it) the sample configuration, put in place only
// once the loader has taken the file and the copy has booted from the
// staged content; "" or the refusal. `wrote_config` says whether the
// configuration was written.
std::string write_rehearsal(const Facts& f, const std::vector<uint8_t>& content, size_t saved_size, bool* wrote_config)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path out_dir = fs::absolute(f.out, ec).parent_path();
    const fs::path content_abs = fs::absolute(f.content, ec);
    const std::string content_key =
        content_abs.parent_path() == out_dir ? content_abs.filename().string() : content_abs.string();
    // A machine file is UTF-8 text: a name that is not cannot stand in it.
    if (!common::toml_exact(content_key))
        return f.content + ": not a UTF-8 name, which a machine file cannot hold; give --content another name";
    const std::string toml = card_toml(f, content_key, saved_size);
    MachineSpec sheet;
    std::string why;
    if (!load_machine_text(toml, f.out, out_dir.string(), &sheet, &why))
        return why;
    // The ATI road reads kilnmark.cfg from the folder it runs in: one
    // beside the machine file lets the copy be run there at once. One
    // already there is the user's own and stays.
    const fs::path config = fs::path(f.out).parent_path() / "kilnmark.cfg";
    *wrote_config = f.vendor == ATI_VENDOR && !fs::exists(fs::symlink_status(config, ec));
    common::StagedFiles files;
    if (!files.add(f.content, std::string_view(reinterpret_cast<const char*>(content.data()), content.size()), &why) ||
        !files.add(f.out, toml, &why) || (*wrote_config && !files.add(config.string(), SAMPLE_CONFIG, &why)))
        return why;
    sheet.cards[0].flash->content_path = files.files[0].file.temp;
    Machine m;
    if (!m.boot(sheet, &why) || !files.commit(&why))
        return why;
    return {};
}

void report(const Facts& f, const PartInfo& part, size_t saved_size, bool saved_is_bios, bool wrote_config)
{
    std::printf("Wrote %s and %s: %s, %s of %u bytes holding the %zu bytes of %s.\n", f.out.c_str(), f.content.c_str(),
                card_words(f).c_str(), f.part.c_str(), part.size, saved_size < part.size ? saved_size : part.size,
                f.rom.c_str());
    if (!saved_is_bios)
        std::printf("Note: %s does not start with 55 AA: the copy's ROM holds no BIOS image.\n", f.rom.c_str());
    if (wrote_config)
        std::printf("Wrote %s: the sample configuration (ATI chips and flash parts) the program reads.\n",
                    (std::filesystem::path(f.out).parent_path() / "kilnmark.cfg").string().c_str());
    std::printf("Rehearse with: quorvel-sim --machine %s -- -p NEW.ROM\n", f.out.c_str());
}

} // namespace

int rehearse_main(int argc, char** argv)
{
    Facts f;
    if (std::string why = read_facts(argc, argv, &f); !why.empty())
        return fail(why);
    if (f.help) {
        std::fputs(HELP, stdout);
        return 0;
    }
    const PartInfo* part = nullptr;
    if (std::string why = check_facts(&f, &part); !why.empty())
        return fail(why);
    std::vector<uint8_t> saved, content;
    std::string why;
    if (!read_saved(f.rom, &saved, &why))
        return fail(why);
    if (!qv::fit_to_part(saved, part->size, &content))
        return fail(f.rom + ": " + std::to_string(saved.size()) + " bytes, more than " + f.part + " holds (" +
                    std::to_string(part->size) + ")");
    bool wrote_config = false;
    if (std::string no = name_files(&f); !no.empty())
        return fail(no);
    if (std::string no = write_rehearsal(f, content, saved.size(), &wrote_config); !no.empty())
        return fail(no);
    report(f, *part, saved.size(), image::has_rom_signature(saved), wrote_config);
    return 0;
}

} // namespace sim
