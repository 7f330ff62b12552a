// The card description: configuration space read as it is, the chip's
// own registers where the program reads them, the flash part identified
// as -i identifies it, the ROM read as -s reads it, all written by the one
// machine-file writer.
#include "platform/common/describe.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <string>
#include <vector>

#include "ati/ati.h"
#include "ati/sf.h"
#include "facts/pci_config.h"
#include "facts/spi_flash.h"
#include "image/files.h"
#include "image/layout.h"
#include "hw/hw.h"
#include "nv/eeprom.h"
#include "nv/nv_pci.h"
#include "nv/nvdefs.h"
#include "platform/common/machine_writer.h"
#include "platform/common/out_file.h"
#include "platform/common/ati_tables.h"
#include "platform/common/quiet.h"
#include "platform/common/toml_text.h"
#include "platform/sim/flash/catalogue.h"

namespace qv {

namespace {

constexpr uint16_t ATI_VENDOR = 0x1002;
constexpr uint16_t NVIDIA_VENDOR = 0x10DE;
constexpr uint8_t CLASS_DISPLAY = 0x03;
constexpr int MAX_CAP_STEPS = 48;  // a longer walk means the list loops
constexpr uint32_t MAX_ROM_WINDOW = 16u << 20;  // larger than any expansion ROM

std::string hex(uint32_t v, int digits)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%0*X", digits, v);
    return b;
}

// The catalogue name of the part the NVIDIA road's identification names.
struct NvName {
    TX_EEPROM_ID id;
    const char* part;
};
constexpr NvName NV_NAMES[] = {
    {EEPROM_ID_SST_29EE512, "SST29EE512"},       {EEPROM_ID_SST_29LE_VE512, "SST29LE512"},
    {EEPROM_ID_SST_29EE010, "SST29EE010"},       {EEPROM_ID_SST_29LE_VE010, "SST29LE010"},
    {EEPROM_ID_SST_39VF512, "SST39VF512"},       {EEPROM_ID_SST_39VF010, "SST39VF010"},
    {EEPROM_ID_SST_25VF512, "SST25VF512"},       {EEPROM_ID_SST_45LF010, "SST45LF010"},
    {EEPROM_ID_SST_39SF010, "SST39SF010"},       {EEPROM_ID_WINBOND_W29C011A_W29EE011, "W29C011A"},
    {EEPROM_ID_WINBOND_W39L010P, "W39L010"},     {EEPROM_ID_PMC_PM39LV010R, "PM39LV010"},
    {EEPROM_ID_PMC_PM25LV512, "PM25LV512"},      {EEPROM_ID_PMC_PM25LV010, "PM25LV010"},
    {EEPROM_ID_TENX_ICE25P05, "ICE25P05"},       {EEPROM_ID_ST_M25P05, "M25P05"},
    {EEPROM_ID_ST_M25P10, "M25P10"},             {EEPROM_ID_AMIC_A290011, "A290011"},
    {EEPROM_ID_ATMEL_29C512, "AT29C512"},        {EEPROM_ID_ATMEL_29LV512, "AT29LV512"},
    {EEPROM_ID_ATMEL_49F512, "AT49F512"},        {EEPROM_ID_ATMEL_49F001, "AT49F001"},
    {EEPROM_ID_ATMEL_49F001T, "AT49F001T"},      {EEPROM_ID_ATMEL_49F010, "AT49F010"},
    {EEPROM_ID_ATMEL_AT25F512, "AT25F512"},      {EEPROM_ID_ATMEL_AT25F1024, "AT25F1024"},
    {EEPROM_ID_AMD_29LV010, "AM29LV010"},        {EEPROM_ID_AMD_29LV001T, "AM29LV001BT"},
    {EEPROM_ID_AMD_29LV001B, "AM29LV001BB"},
};

// The catalogue name of the serial part a ROM type code names, as the ATI
// road's identification leaves the code (after the part's ID answer).
struct SfName {
    uint32_t code;
    const char* part;
};
constexpr SfName SF_NAMES[] = {
    {ROM_CODE_ATMEL, "AT25F1024"},    {ROM_CODE_ST, "M25P05"},        {ROM_CODE_SST, "SST25VF512"},
    {ROM_CODE_AT25F512, "AT25F512"},  {ROM_CODE_PM25LV512, "PM25LV512"}, {ROM_CODE_ST_12, "M25P05"},
    {ROM_CODE_PM25LV010, "PM25LV010"},
};

// Code 13 after the ID answer: a PMC part the program's table does not
// name. The catalogue's PMC serial part that the named codes leave over,
// when there is exactly one.
const sim::PartInfo* unnamed_pmc_part()
{
    const sim::PartInfo* found = nullptr;
    for (const sim::PartInfo& p : sim::all_parts()) {
        if (!sim::is_spi(p.kind) || p.manufacturer != spi::MAKER_PMC)
            continue;
        bool named = false;
        for (const SfName& n : SF_NAMES)
            named = named || std::strcmp(n.part, p.name) == 0;
        if (named)
            continue;
        if (found)
            return nullptr;
        found = &p;
    }
    return found;
}

const sim::PartInfo* parallel_part_by_id(uint16_t id)
{
    for (const sim::PartInfo& p : sim::all_parts())
        if (!sim::is_spi(p.kind) && p.manufacturer == (id & 0xFF) && p.device == (id >> 8))
            return &p;
    return nullptr;
}

// ---- Configuration space ------------------------------------------------------

struct Config {
    uint8_t bn, dn;  // dn: device << 3 (function 0)
    uint8_t rb(uint8_t off) const { return hw::PCI_rb(bn, dn, off); }
    uint16_t rw(uint8_t off) const { return hw::PCI_rw(bn, dn, off); }
    uint32_t rd(uint8_t off) const { return hw::PCI_rd(bn, dn, off); }
};

void read_config(const Config& cfg, WrittenCard* c)
{
    c->vendor = cfg.rw(pci::VENDOR_ID);
    c->device_id = cfg.rw(pci::DEVICE_ID);
    c->revision = cfg.rb(pci::REVISION_ID);
    c->class_code = cfg.rb(pci::CLASS_CODE);
    c->subclass = cfg.rb(pci::SUBCLASS);
    c->command = cfg.rw(pci::COMMAND);
    // A ROM BAR smaller than the program's window: the copy's decodes as little.
    const uint32_t rom_bar = hw::platform().rom_window_size(cfg.bn, cfg.dn);
    if (rom_bar >= 0x800 && rom_bar < hw::ROM_WINDOW_SIZE && !(rom_bar & (rom_bar - 1)))
        c->rom_bar = rom_bar;
    std::vector<std::pair<uint8_t, uint8_t>> caps;
    if (cfg.rw(pci::STATUS) & pci::STATUS_CAP_LIST) {
        uint8_t ptr = cfg.rb(pci::CAPABILITIES) & 0xFC;
        for (int step = 0; ptr != 0 && step < MAX_CAP_STEPS; ++step) {
            if (ptr < pci::HEADER_SIZE) {
                c->comments.push_back("capability at " + hex(ptr, 2) +
                                      " lies in the header: the list is written up to it");
                break;
            }
            caps.push_back({ptr, cfg.rb(ptr)});
            ptr = cfg.rb(static_cast<uint8_t>(ptr + 1)) & 0xFC;
        }
    }
    if (caps.empty())
        c->link = "pci";  // no capability: the copy gets none either
    else
        c->caps = caps;
    // The BARs as they decode, for the reader: the simulated chips have BARs
    // of their own sizes, so values from a live card could overlap in the
    // copy; its BARs follow the simulator's plan.
    std::string bars;
    for (uint8_t off = pci::BAR0; off <= pci::ROM_ADDRESS; off = static_cast<uint8_t>(off + 4)) {
        if (off >= pci::BARS_END && off < pci::ROM_ADDRESS)
            continue;
        if (uint32_t v = cfg.rd(off))
            bars += (bars.empty() ? "" : ", ") + hex(off, 2) + " = " + hex(v, 8);
    }
    if (!bars.empty())
        c->comments.push_back("BARs as read: " + bars + " (the copy's follow the simulator's plan)");
}

// ---- The ROM through the ROM BAR ----------------------------------------------

// The whole ROM window, read as a plain card shows it: memory decoding and
// the ROM enable bit on for the read, both put back after it.
bool read_rom_plain(const Config& cfg, std::vector<uint8_t>* out)
{
    const uint32_t rombar = cfg.rd(pci::ROM_ADDRESS);
    if ((rombar & pci::ROM_ADDRESS_MASK) == 0)
        return false;
    // The whole window the BAR decodes, where the platform knows its size.
    uint32_t size = hw::platform().rom_window_size(cfg.bn, cfg.dn);
    if (size == 0 || size > MAX_ROM_WINDOW)
        size = hw::ROM_WINDOW_SIZE;
    const uint16_t cmd = cfg.rw(pci::COMMAND);
    hw::PCI_ww(cfg.bn, cfg.dn, pci::COMMAND, static_cast<uint16_t>(cmd | pci::COMMAND_MEMORY));
    hw::PCI_wd(cfg.bn, cfg.dn, pci::ROM_ADDRESS, rombar | pci::ROM_ENABLE);
    hw::Window rom;
    {
        Quiet q;  // a refused map prints its own line
        rom = hw::mmap(rombar & pci::ROM_ADDRESS_MASK, size, 0, 0, 0, 0);
    }
    bool ok = static_cast<bool>(rom);
    if (ok) {
        out->resize(size);
        for (uint32_t i = 0; i < size; ++i)
            (*out)[i] = rom.rb(i);
        hw::RomUnmap(rom);
    }
    hw::PCI_wd(cfg.bn, cfg.dn, pci::ROM_ADDRESS, rombar);
    hw::PCI_ww(cfg.bn, cfg.dn, pci::COMMAND, cmd);
    return ok;
}

// The ROM control bit set and cleared exactly as -s does it.
void rom_control(const Config& cfg, hw::Window reg, bool on)
{
    const bool pcie = chip_is_pcie(cfg.bn, cfg.dn);
    if (on)
        rom_control_open(reg, pcie);
    else
        rom_control_close(reg, pcie, ROM_CNTL_PCIE_WRITTEN);
}

// An ATI adapter's ROM as -s reads it: through the program's access (which
// moves the aperture when the ROM does not decode at its own address),
// with the ROM control bit set for the read. *aperture: it had to.
bool read_rom_ati(AtiRun& run, const Config& cfg, int adapter, std::vector<uint8_t>* out, bool* aperture)
{
    hw::Window reg, rom;
    const uint32_t rombar = cfg.rd(pci::ROM_ADDRESS);
    if (SetupAccess(run, cfg.bn, cfg.dn, &run.asicinfo[run.asictype[adapter]], &reg, &rom, 2))
        return false;
    AccessGuard access{run};
    *aperture = rom.phys != (rombar & ~0xFFu);
    rom_control(cfg, reg, true);
    // The window the ROM BAR decodes, where the platform knows its size;
    // the program's window may reach past it.
    const uint32_t size = hw::platform().rom_window_size(cfg.bn, cfg.dn);
    out->resize(size != 0 && size < rom.len ? size : rom.len);
    for (uint32_t i = 0; i < out->size(); ++i)
        (*out)[i] = rom.rb(i);
    rom_control(cfg, reg, false);
    return true;
}

// ---- ATI chips --------------------------------------------------------------------

// The ROM type code straight from the register window, as -i reads it.
bool ati_rom_code(const Config& cfg, uint32_t* code)
{
    const uint32_t regs = cfg.rd(ATI_BAR_REGISTERS) & ~0xFu;
    if (regs == 0)
        return false;
    const uint16_t cmd = cfg.rw(pci::COMMAND);
    if (!(cmd & pci::COMMAND_MEMORY))
        hw::PCI_ww(cfg.bn, cfg.dn, pci::COMMAND, static_cast<uint16_t>(cmd | pci::COMMAND_MEMORY));
    hw::Window win = hw::RomMap(regs);
    if (win) {
        *code = reg_rom_code_byte(win);
        hw::RomUnmap(win);
    }
    if (!(cmd & pci::COMMAND_MEMORY))
        hw::PCI_ww(cfg.bn, cfg.dn, pci::COMMAND, cmd);
    return static_cast<bool>(win);
}

int adapter_of(const AtiRun& run, const Config& cfg)
{
    for (int i = 0; i < run.na; ++i)
        if (run.bus[i] == cfg.bn && run.dev[i] == cfg.dn && run.asictype[i] < run.nasic)
            return i;
    return -1;
}

struct Identified {
    const sim::PartInfo* part = nullptr;
    bool needs_rom_control = false;  // the part took commands only with the ROM control bit
    std::string wiring;  // "" plain
    bool locked = false;
    std::string why;  // when no part: what the program saw
};

// The parallel part as the listing identifies it: ID with the board's
// wiring, then the lock probe.
Identified ati_parallel(AtiRun& run, const Config& cfg, int adapter, uint32_t code)
{
    Identified r;
    ASICINFO* info = &run.asicinfo[run.asictype[adapter]];
    hw::Window reg, rom;
    if (const char* err = SetupAccess(run, cfg.bn, cfg.dn, info, &reg, &rom, 1)) {
        r.why = std::string("the access to the flash failed: ") + err;
        return r;
    }
    read_hwchipid(run, cfg.bn, cfg.dn);
    const uint32_t len = image::usable_size(run.chip_type, 0x10000);
    const bool inverted = board_is_inverted(run.chip_type, run.chip_privateid, code);
    RomWriteEnable(reg, info);
    bool remap = false;
    uint16_t id = rom_identify(run, rom, inverted, &remap);
    if (RomSize(run, id) == 0) {
        // The ROM control bit, as -s sets it: on some boards the part sees
        // no command cycle without it. The listing never sets it, so such
        // a board lists no part; the copy must behave the same.
        rom_control(cfg, reg, true);
        id = rom_identify(run, rom, inverted, &remap);
        if (RomSize(run, id) != 0)
            r.needs_rom_control = true;
    } else {
        rom_control(cfg, reg, true);
    }
    if (RomSize(run, id) != 0)
        r.locked = RomChecklock(run, rom, len, inverted) != 0;
    RomWriteDisable(reg, info);
    rom_control(cfg, reg, false);
    CloseAccess(run);
    RomRemap(run, 0);

    if (RomSize(run, id) == 0) {
        r.why = "the part answers ID " + hex(id, 4) + ", which kilnmark.cfg does not list";
        return r;
    }
    // Behind inverted lines the ID reads complemented.
    r.part = parallel_part_by_id(inverted ? static_cast<uint16_t>(~id) : id);
    if (!r.part) {
        r.why = std::string("the program names the part ") + RomType(run, id) + " (ID " + hex(id, 4) +
                "), which the simulator's catalogue does not hold";
        return r;
    }
    r.wiring = inverted ? "inverted" : remap ? "permuted" : "";
    return r;
}

Identified ati_serial(AtiRun& run, const Config& cfg, int adapter, uint32_t code)
{
    Identified r;
    hw::Window reg, rom;
    if (const char* err = SetupAccess(run, cfg.bn, cfg.dn, &run.asicinfo[run.asictype[adapter]], &reg, &rom, 1)) {
        r.why = std::string("the access to the flash failed: ") + err;
        return r;
    }
    const bool answered = sf_identify(reg, rom, &code);
    CloseAccess(run);
    if (!answered) {
        r.why = "the serial part stays busy after its ID command";
        return r;
    }
    r.locked = SFRomCheckLock(run, cfg.bn, cfg.dn, run.asictype[adapter], rom) != 0;
    for (const SfName& n : SF_NAMES)
        if (n.code == code)
            r.part = sim::find_part(n.part);
    if (!r.part && code == ROM_CODE_ISSI)
        r.part = unnamed_pmc_part();
    if (!r.part)
        r.why = "ROM type code " + std::to_string(code) + " (" + SRomType[code & 0xF] +
                ") after the part's ID answer names no part";
    return r;
}

// ---- NVIDIA chips -----------------------------------------------------------------

struct NvRegs {
    uint32_t strap = 0, host_clock = 0, reg_200 = 0;
};

// The registers through BAR0, memory decoding on for the reads only.
bool nv_registers(const Config& cfg, NvRegs* r)
{
    const uint32_t bar0 = cfg.rd(pci::BAR0) & ~0xFu;
    if (bar0 == 0)
        return false;
    const uint16_t cmd = cfg.rw(pci::COMMAND);
    if (!(cmd & pci::COMMAND_MEMORY))
        hw::PCI_ww(cfg.bn, cfg.dn, pci::COMMAND, static_cast<uint16_t>(cmd | pci::COMMAND_MEMORY));
    const auto run = new_nv_run(CardScan{});
    bool mapped;
    {
        Quiet q;  // a refused mapping prints its own line
        mapped = map_nv_window(*run, bar0);
    }
    if (mapped) {
        r->strap = run->nv_base.rd(NV_STRAP);
        r->host_clock = run->nv_base.rd(NV_HOST_CLOCK);
        r->reg_200 = run->nv_base.rd(NV_REG_200);
    }
    if (!(cmd & pci::COMMAND_MEMORY))
        hw::PCI_ww(cfg.bn, cfg.dn, pci::COMMAND, cmd);
    return mapped;
}

// The EEPROM as -s identifies it, on the card the NVIDIA road maps.
Identified nv_part(const Config& cfg)
{
    Identified r;
    // The engine works on the chip whose window its run holds.
    const auto run = new_nv_run(CardScan{});
    const uint32_t bar0 = cfg.rd(pci::BAR0) & ~0xFu;
    const uint16_t cmd = cfg.rw(pci::COMMAND);
    hw::PCI_ww(cfg.bn, cfg.dn, pci::COMMAND, static_cast<uint16_t>(cmd | pci::COMMAND_MEMORY));
    bool mapped;
    {
        Quiet q;
        mapped = map_nv_window(*run, bar0);
    }
    if (!mapped) {
        hw::PCI_ww(cfg.bn, cfg.dn, pci::COMMAND, cmd);
        r.why = "the register window cannot be mapped";
        return r;
    }
    const uint32_t r200 = open_prom_window(*run);
    read_chip_flag(*run);
    TX_EEPROM_ID id = EEPROM_ID_unknown;
    bool ok;
    {
        Quiet q;
        ok = checkFOR_EEPROM(*run, cfg.rw(pci::DEVICE_ID), &id) == NVBOOL_True;
    }
    if (!(r200 & NV_PROM_OPEN))
        run->nv_base.wd(NV_REG_200, r200);
    hw::PCI_ww(cfg.bn, cfg.dn, pci::COMMAND, cmd);
    if (!ok) {
        r.why = "the PROM pins could not be had";
        return r;
    }
    for (const NvName& n : NV_NAMES)
        if (n.id == id)
            r.part = sim::find_part(n.part);
    if (!r.part)
        r.why = id == EEPROM_ID_unknown ? "the program finds no supported EEPROM"
                                        : "the program's EEPROM " + std::to_string(id) + " has no catalogue part";
    return r;
}

// ---- The part's content from the window ------------------------------------------

// Part address a through the board's wiring: which window offset shows it
// and how its byte reads there.
std::vector<uint8_t> part_content(AtiRun& run, const std::vector<uint8_t>& window, uint32_t size,
                                  const std::string& wiring)
{
    std::vector<uint8_t> content(size, 0xFF);
    if (wiring == "permuted")
        RomRemap(run, 1);
    for (uint32_t a = 0; a < size; ++a) {
        uint32_t off = a;
        if (wiring == "inverted")
            off = a ^ 0xFFFFu;
        else if (wiring == "permuted")
            off = rom_offset(run, a);
        if (off >= window.size())
            continue;
        uint8_t v = window[off];
        content[a] = wiring == "inverted" ? static_cast<uint8_t>(~v) : wiring == "permuted" ? run.RdData[v] : v;
    }
    RomRemap(run, 0);
    return content;
}


struct Described {
    WrittenCard card;
    std::vector<uint8_t> window;  // empty: no expansion ROM read
    std::vector<uint8_t> content;
    std::string summary;
};

// What the card's road found: its flash part (or why none), and the ATI
// adapter whose access reads the ROM (-1: none).
struct RoadFound {
    Identified id;
    int adapter = -1;
};

// An ATI chip: the ROM type code, the private ID, the part through the
// adapter kilnmark.cfg gives it.
RoadFound describe_ati(AtiRun& run, const Config& cfg, bool tables, WrittenCard* c)
{
    RoadFound r;
    c->ati = true;
    uint32_t code = 0;
    if (!ati_rom_code(cfg, &code))
        c->comments.push_back("the register window cannot be mapped: ROM type code 0 is a guess");
    c->rom_type = code;
    if ((cfg.rd(ATI_BAR_IO) & pci::BAR_IO_SPACE) && (cfg.rd(ATI_BAR_IO) & 0xFF00)) {
        read_hwchipid(run, cfg.bn, cfg.dn);
        c->private_id = run.chip_privateid;
    }
    r.adapter = tables ? adapter_of(run, cfg) : -1;
    if (r.adapter < 0) {
        r.id.why = tables ? "kilnmark.cfg has no record for this chip and its flash kind"
                          : "no kilnmark.cfg to reach the flash with";
    } else if (rom_code_parallel_kind(code)) {
        r.id = ati_parallel(run, cfg, r.adapter, code);
    } else {
        r.id = ati_serial(run, cfg, r.adapter, code);
    }
    c->comments.push_back("not copied (software cannot read them): registers other than the ROM");
    c->comments.push_back("type code, and the conditions the board puts on flash writes");
    return r;
}

// An NVIDIA chip: its registers and the EEPROM.
RoadFound describe_nvidia(const Config& cfg, WrittenCard* c)
{
    RoadFound r;
    c->nvidia = true;
    NvRegs regs;
    if (nv_registers(cfg, &regs)) {
        c->strap = regs.strap;
        c->host_clock = regs.host_clock;
        c->reg_200 = regs.reg_200;
    } else {
        c->comments.push_back("the register window cannot be mapped: strap, host clock and register 0x200"
                              " are not copied");
    }
    r.id = nv_part(cfg);
    return r;
}

// The expansion ROM through the ATI adapter's access, else as a plain card
// shows it; d->window stays empty when neither reads it.
void read_expansion_rom(AtiRun& run, const Config& cfg, int adapter, Described* d)
{
    bool aperture = false;
    bool read_rom = false;
    if (adapter >= 0 && (cfg.rd(pci::ROM_ADDRESS) & pci::ROM_ADDRESS_MASK))
        read_rom = read_rom_ati(run, cfg, adapter, &d->window, &aperture);
    if (!read_rom)
        read_rom = read_rom_plain(cfg, &d->window);
    if (!read_rom)
        d->window.clear();
    if (aperture)
        d->card.rom_decode = "aperture";
}

// The named part, its content from the window, and what the copy must
// know of how the program reached it.
void describe_flash(AtiRun& run, const Config& cfg, const Identified& id, Described* d)
{
    WrittenCard& c = d->card;
    WrittenFlash f;
    f.part = id.part->name;
    f.wiring = id.wiring;
    // What the lock probe calls locked: plain writes ignored. Only a
    // part with a protection scheme boots that way; a JEDEC flash
    // always ignores plain writes.
    f.is_protected = id.locked && id.part->protection != sim::Protection::none;
    c.flash = f;
    if (id.needs_rom_control) {
        const bool pcie = chip_is_pcie(cfg.bn, cfg.dn);
        c.write_enable.push_back({pcie ? ROM_CNTL_PCIE : ROM_CNTL, pcie ? ROM_CNTL_PCIE_OPEN : ROM_CNTL_OPEN,
                                  pcie ? ROM_CNTL_PCIE_OPEN : ROM_CNTL_OPEN});
        c.flash_comments.push_back("the part took command cycles only with the ROM control bit set: so does the copy's");
    }
    if (!id.wiring.empty())
        c.flash_comments.push_back("wiring " + id.wiring + ": the program found the part's ID only through it");
    if (c.nvidia)
        c.flash_comments.push_back("write protection is not read on this road: the copy boots unprotected");
    if (d->window.empty())
        c.flash_comments.push_back("no ROM could be read through the ROM BAR: the copy's part is erased");
    else
        d->content = part_content(run, d->window, id.part->size, id.wiring);
    d->summary += std::string(" ") + id.part->name;
}

Described describe_one(AtiRun& run, const Config& cfg, bool tables)
{
    Described d;
    WrittenCard& c = d.card;
    c.bus = cfg.bn;
    c.device = static_cast<uint8_t>(cfg.dn >> 3);
    read_config(cfg, &c);
    char head[96];
    std::snprintf(head, sizeof head, "%02X:%02X %04X:%04X", c.bus, c.device, c.vendor, c.device_id);
    d.summary = head;

    RoadFound r;
    if (c.vendor == ATI_VENDOR)
        r = describe_ati(run, cfg, tables, &c);
    else if (c.vendor == NVIDIA_VENDOR)
        r = describe_nvidia(cfg, &c);
    read_expansion_rom(run, cfg, r.adapter, &d);
    if (!c.ati && !c.nvidia)
        return d;  // no road: no part to name
    if (r.id.part) {
        describe_flash(run, cfg, r.id, &d);
    } else {
        c.flash_comments.push_back("no flash part named: " + r.id.why);
        d.summary += " (no part named)";
    }
    return d;
}

std::string sibling(const std::string& out, const std::string& suffix)
{
    namespace fs = std::filesystem;
    fs::path p(out);
    std::string stem = p.extension() == ".toml" ? p.stem().string() : p.filename().string();
    return (p.parent_path() / (stem + suffix)).string();
}

int refuse(const char* who, const std::string& line)
{
    std::fprintf(stderr, "%s: %s\n", who, line.c_str());
    return DESCRIBE_FAILED;
}

// As the program reads it: a regular file of a sane size, opened without
// waiting.
std::string read_config_text(const std::string& path)
{
    std::vector<uint8_t> bytes;
    image::read_input(path.c_str(), image::TEXT_FILE_MAX, &bytes);
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

std::string describe_rom_name(const std::string& out, uint8_t bus, uint8_t device, bool part)
{
    char tag[24];
    std::snprintf(tag, sizeof tag, "-%02X-%02X%s.rom", bus, device, part ? "-part" : "");
    return sibling(out, tag);
}

namespace {

// kilnmark.cfg and the adapter list, as the program's start builds them:
// false when there is no kilnmark.cfg to read.
bool load_tables(AtiRun& run, AtiTables* tables)
{
    Quiet q;
    const bool have = tables->load(run);
    if (have)
        FindAdapter(run);
    return have;
}

// Every display controller on the buses, function 0 of each device.
std::vector<Described> describe_all(AtiRun& run, bool have_tables)
{
    std::vector<Described> cards;
    for (uint32_t n = 0; n <= 0xFFF8; n += 8) {
        const Config cfg{static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n & 0xFF)};
        if (cfg.rw(pci::VENDOR_ID) == 0xFFFF || cfg.rb(pci::CLASS_CODE) != CLASS_DISPLAY)
            continue;
        cards.push_back(describe_one(run, cfg, have_tables));
    }
    return cards;
}

// Stages one file beside the machine file; the refusal's status, or 0.
int stage(const char* who, const std::string& path, const std::vector<uint8_t>& bytes, common::StagedFiles* writes)
{
    if (std::string no = common::why_not_writable(path); !no.empty())
        return refuse(who, path + ": " + no);
    std::string why;
    if (!writes->add(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), &why))
        return refuse(who, why);
    return 0;
}

// Stages a card's ROM as read and its part's content, and names them in
// its record; the refusal's status, or 0.
int stage_card(const std::string& out, const char* who, Described* d, common::StagedFiles* writes)
{
    namespace fs = std::filesystem;
    if (!d->window.empty()) {
        const std::string rom = describe_rom_name(out, d->card.bus, d->card.device, false);
        if (int status = stage(who, rom, d->window, writes))
            return status;
        d->card.comments.push_back("expansion ROM as read through the ROM BAR: " +
                                   fs::path(rom).filename().string() + " (" + std::to_string(d->window.size()) +
                                   " bytes)");
        // A part not named still shows its bytes: the copy reads them
        // as a ROM that answers no flash command.
        if (!d->card.flash)
            d->card.rom = fs::path(rom).filename().string();
    }
    if (d->card.flash) {
        const std::string part = describe_rom_name(out, d->card.bus, d->card.device, true);
        if (!d->content.empty())
            if (int status = stage(who, part, d->content, writes))
                return status;
        d->card.flash->content = fs::path(part).filename().string();
    }
    return 0;
}

// The machine file's text: its head and every card's record.
std::string machine_text(const char* who, const std::vector<Described>& cards)
{
    std::vector<std::string> head = {
        "Described from a live machine by " + std::string(who) + " --describe-card: every display controller",
        "it sees. A flash of this copy changes the -part.rom files, never the card.",
        "Try: quorvel-sim --machine THIS -- -p NEW.ROM",
    };
    if (cards.empty())
        head.push_back("no display controller was found");
    std::vector<WrittenCard> written;
    for (const Described& d : cards)
        written.push_back(d.card);
    return machine_toml(head, written);
}

// The ATI road of the copy reads kilnmark.cfg from the folder it runs in:
// where the one this description read goes, or "" when no ATI card needs
// it or one is there already.
std::string config_beside(const std::string& out, const AtiTables& tables, const std::vector<Described>& cards)
{
    namespace fs = std::filesystem;
    bool ati = false;
    for (const Described& d : cards)
        ati = ati || d.card.ati;
    const fs::path config = fs::path(out).parent_path() / "kilnmark.cfg";
    std::error_code ec;
    if (!ati || tables.path.empty() || fs::exists(fs::symlink_status(config, ec)))
        return "";
    return config.string();
}

void report(const std::string& out, const std::vector<Described>& cards, const std::string& config,
            const AtiTables& tables)
{
    std::printf("Wrote %s: %zu display controller%s\n", out.c_str(), cards.size(), cards.size() == 1 ? "" : "s");
    for (const Described& d : cards)
        std::printf("  %s\n", d.summary.c_str());
    if (!config.empty())
        std::printf("Wrote %s: the configuration the description read (%s)\n", config.c_str(), tables.path.c_str());
}

} // namespace

int describe_card(const char* out_path, const char* who)
{
    const std::string out = out_path;
    // The machine file's name and folder first: nothing is read from the
    // cards for a description that has nowhere to go.
    if (std::string no = common::why_not_writable(out); !no.empty())
        return refuse(who, out + ": " + no);
    // The machine file names its cards' ROM files after its own name, and
    // TOML holds only UTF-8: another name would be written wrong.
    if (!common::toml_exact(std::filesystem::path(out).filename().string()))
        return refuse(who, out + ": a name that is not UTF-8: the machine file could not name its cards' ROM "
                                 "files (nothing written)");
    AtiRun run;
    AtiTables tables;
    const bool have_tables = load_tables(run, &tables);
    if (!tables.path.empty() && common::same_file(out, tables.path))
        return refuse(who, out + ": is the kilnmark.cfg the description reads (nothing written)");
    std::vector<Described> cards = describe_all(run, have_tables);

    // Staged, and put in place only when every one could be written.
    common::StagedFiles writes;
    for (Described& d : cards)
        if (int status = stage_card(out, who, &d, &writes))
            return status;
    std::string why;
    if (!writes.add(out, machine_text(who, cards), &why))
        return refuse(who, why);
    const std::string config = config_beside(out, tables, cards);
    if (!config.empty() && !writes.add(config, read_config_text(tables.path), &why))
        return refuse(who, why);
    if (!writes.commit(&why))
        return refuse(who, why);
    report(out, cards, config, tables);
    return 0;
}

} // namespace qv
