// The command engine of the ATI serial-EEPROM interface: basic steps,
// read mode, the write disables, and the identification of the part.
#include "ati/sf.h"

#include "facts/ati_rom_type.h"
#include "hw/hw.h"

namespace {

inline void put_word(hw::Window reg, uint32_t word) { reg.wd(SEPROM_CNTL1, word); }
inline void put_cntl2(hw::Window reg, uint32_t v) { reg.wd(SEPROM_CNTL2, v); }

// Device IDs in the signature answer, after the maker's.
constexpr uint8_t PART_PM25LV512 = 0x7B;
constexpr uint8_t PART_PM25LV010 = 0x7C;
constexpr uint8_t PART_SST25VF512 = 0x48;
constexpr uint8_t PART_AT25F1024 = 0x60;

} // namespace

void sf_put_instr(hw::Window reg, uint32_t saved, uint8_t instr)
{
    put_cntl2(reg, (saved & 0xFFFF) | (static_cast<uint32_t>(instr) << SEPROM_INSTR_SHIFT));
}

bool sf_idle_wait(hw::Window reg, long limit)
{
    long start = hw::clock();
    while (reg.rd(SEPROM_CNTL1) & SEPROM_BUSY) {
        if (hw::clock() - start > limit)
            return false;
    }
    return true;
}

// The interface takes the instruction byte when the word is armed, so the
// instruction goes to seprom_cntl2 before the word goes to seprom_cntl1.
uint8_t sf_status(hw::Window reg, hw::Window rom, uint32_t saved)
{
    sf_put_instr(reg, saved, SFI_RDSR);
    put_word(reg, SF_STATUS);
    return rom.rb(0);
}

uint8_t sf_status_own(hw::Window reg, hw::Window rom)
{
    put_word(reg, SF_STATUS);
    return rom.rb(0);
}

bool sf_ready_wait(hw::Window reg, hw::Window rom, uint32_t saved, long limit)
{
    long start = hw::clock();
    uint8_t s = sf_status(reg, rom, saved);
    while (s & 0x01) {
        if (hw::clock() - start > limit) {
            put_cntl2(reg, saved);
            return false;
        }
        put_word(reg, SF_STATUS);
        s = rom.rb(0);
    }
    put_cntl2(reg, saved);
    return true;
}

bool sf_interface_idle(hw::Window reg) { return !(reg.rd(SEPROM_CNTL1) & SEPROM_BUSY); }

bool sf_part_ready(hw::Window reg, hw::Window rom, uint32_t saved, bool own_status)
{
    if (!sf_interface_idle(reg))
        return false;
    bool ready;
    if (own_status) {
        ready = !(sf_status_own(reg, rom) & 0x80);
    } else {
        ready = !(sf_status(reg, rom, saved) & 0x01);
        put_cntl2(reg, saved);
    }
    put_word(reg, SF_READ_MODE);
    return ready;
}

bool sf_ready_wait_own(hw::Window reg, hw::Window rom, long limit)
{
    long start = hw::clock();
    uint8_t s = sf_status_own(reg, rom);
    while (s & 0x80) {
        if (hw::clock() - start > limit)
            return false;
        put_word(reg, SF_STATUS);
        s = rom.rb(0);
    }
    return true;
}

void SFReadEnable(hw::Window reg) { put_word(reg, SF_READ_MODE); }

const char* SFWriteDisableISSI(hw::Window reg, hw::Window rom)
{
    long start = hw::clock();
    for (;;) {
        put_word(reg, SF_WRDI);
        rom.wb(0, 0);
        if (!sf_idle_wait(reg, SF_LIMIT_1S))
            return "timeout : not idle after write disable";
        if (!(sf_status_own(reg, rom) & 0x10))
            break;
        if (hw::clock() - start > SF_LIMIT_1S)
            return "READ_STATUS 2 not responding";
    }
    put_word(reg, SF_READ_MODE);
    return nullptr;
}

const char* SFWriteDisableSST(hw::Window reg, hw::Window rom) { return SFWriteDisableISSI(reg, rom); }

const char* SFWriteDisableATMEL(hw::Window reg, hw::Window rom)
{
    uint32_t saved = reg.rd(SEPROM_CNTL2);
    long start = hw::clock();
    for (;;) {
        sf_put_instr(reg, saved, SFI_WRDI);
        put_word(reg, SF_WRDI);
        rom.wb(0, 0);
        bool idle = sf_idle_wait(reg, SF_LIMIT_1S);
        put_cntl2(reg, saved);
        if (!idle)
            return "timeout : not idle after write disable";
        uint8_t s = sf_status(reg, rom, saved);
        put_cntl2(reg, saved);
        if (!(s & 0x02))
            break;
        if (hw::clock() - start > SF_LIMIT_1S)
            return "READ_STATUS 2 not responding";
    }
    put_cntl2(reg, saved);
    put_word(reg, SF_READ_MODE);
    return nullptr;
}

const char* SFWriteDisableST(hw::Window reg, hw::Window rom) { return SFWriteDisableATMEL(reg, rom); }

bool sf_identify(hw::Window reg, hw::Window rom, uint32_t* code)
{
    uint32_t saved = reg.rd(SEPROM_CNTL2);

    sf_put_instr(reg, saved, SFI_RDID);
    put_word(reg, SF_STATUS);
    if (rom.rb(0) == spi::MAKER_ATMEL) {
        // An Atmel part is the 64 KB kind, unless it answers as the
        // AT25F1024 on a board whose code names the 128 KB Atmel part:
        // then it is taken whole (its erase takes all of it, and an HDCP
        // board keeps the part's own top 1 KB). The answer alone cannot
        // tell: many AT25F512 parts answer 1F 60 too.
        if (*code != ROM_CODE_ATMEL || rom.rb(1) != PART_AT25F1024)
            *code = ROM_CODE_AT25F512;
    } else {
        sf_put_instr(reg, saved, SFI_RES);
        put_word(reg, SF_STATUS);
        rom.rb(0);
        rom.rb(1);
        rom.rb(2);
        uint8_t maker = rom.rb(3);
        if (maker == spi::MAKER_PMC) {
            uint8_t part = rom.rb(4);
            *code = part == PART_PM25LV512 ? ROM_CODE_PM25LV512
                    : part == PART_PM25LV010 ? ROM_CODE_PM25LV010
                                             : ROM_CODE_ISSI;
        } else if (maker == spi::MAKER_SST) {
            if (rom.rb(4) == PART_SST25VF512)
                *code = ROM_CODE_SST;
        } else if (maker == 0x00) {
            *code = ROM_CODE_ST_12;
        }
    }

    if (!sf_ready_wait(reg, rom, saved, SF_LIMIT_5S))
        return false;  // seprom_cntl2 already put back
    put_cntl2(reg, saved);
    put_word(reg, SF_READ_MODE);
    if (*code == ROM_CODE_ST_11)
        *code = ROM_CODE_ST_12;
    return true;
}
