// The PROM access bracket and the identification of the EEPROM part.
#include "nv/eeprom.h"

#include <array>
#include <cstdio>
#include <initializer_list>
#include <vector>

#include "facts/jedec_flash.h"
#include "facts/spi_flash.h"
#include "hw/flash_write.h"
#include "hw/page_restore.h"

namespace {

// A group with a single code repeats it, so find_part can compare all three slots without a count.
constexpr BYTE ATMEL[3] = {0x1F, 0x1F, 0x1F};
constexpr BYTE AMD[3] = {0x01, 0x01, 0x01};
// These three codes share one set of rows: a device code listed for the group matches under any of
// them.
constexpr BYTE SST_GROUP[3] = {0x37, 0xBF, 0xDA};
constexpr BYTE ST_GROUP[3] = {0x20, 0x5E, 0x9D};

constexpr DWORD K = 1024;

constexpr NV_PART_ROW row(const BYTE (&man)[3], BYTE dev, TX_EEPROM_ID id, ProgramClass program, DWORD size,
                          const char* text)
{
    return NV_PART_ROW{{man[0], man[1], man[2]}, dev, id, text, program, size};
}

// Pairs exactly as the parts answer them; some parts appear in two groups.
constexpr std::array<NV_PART_ROW, 32> part_table = {{
    row(ATMEL, 0x03, EEPROM_ID_ATMEL_49F512, CLASS_PARALLEL_BYTE, 64 * K, "Atmel 5.0,3.0,2.7V 49F/BV512 Flash ROM\n"),
    row(ATMEL, 0x04, EEPROM_ID_ATMEL_49F001T, CLASS_PARALLEL_BYTE, 128 * K, "Atmel 5.0V-only 49F001T Flash ROM\n"),
    row(ATMEL, 0x05, EEPROM_ID_ATMEL_49F001, CLASS_PARALLEL_BYTE, 128 * K, "Atmel 5.0V-only 49F001 Flash ROM\n"),
    row(ATMEL, 0x17, EEPROM_ID_ATMEL_49F010, CLASS_PARALLEL_BYTE, 128 * K, "Atmel 5.0/3.0/2.7V 49F/LV/BV010 Flash ROM\n"),
    row(ATMEL, 0x3D, EEPROM_ID_ATMEL_29LV512, CLASS_PARALLEL_PAGE, 64 * K, "Atmel 3.0V 29LV512 Flash ROM\n"),
    row(ATMEL, 0x40, EEPROM_ID_ATMEL_AT25F512, CLASS_SERIAL_PAGE, 64 * K, "Atmel S2.7-3.6V AT25F512 Flash EEPROM\n"),
    row(ATMEL, 0x5D, EEPROM_ID_ATMEL_29C512, CLASS_PARALLEL_PAGE, 64 * K, "Atmel 5.0,3.0,2.7V 29C512 Flash ROM\n"),
    row(ATMEL, 0x60, EEPROM_ID_ATMEL_AT25F1024, CLASS_SERIAL_PAGE, 128 * K, "Atmel S2.7-3.6V AT25F1024 Flash EEPROM\n"),
    row(AMD, 0x6D, EEPROM_ID_AMD_29LV001B, CLASS_PARALLEL_BYTE, 128 * K, "AMD 2.7V-only 29LV001BT Page Mode EEPROM\n"),
    row(AMD, 0x6E, EEPROM_ID_AMD_29LV010, CLASS_PARALLEL_BYTE, 128 * K, "AMD 2.7V-only 29LV010 Page Mode EEPROM\n"),
    row(AMD, 0xED, EEPROM_ID_AMD_29LV001T, CLASS_PARALLEL_BYTE, 128 * K, "AMD 2.7V-only 29LV001BB Page Mode EEPROM\n"),
    row(SST_GROUP, 0x01, EEPROM_ID_TENX_ICE25P05, CLASS_SERIAL_PAGE, 64 * K, "TENX 3.3V ICE25P05 Flash EEPROM\n"),
    row(SST_GROUP, 0x07, EEPROM_ID_SST_29EE010, CLASS_PARALLEL_PAGE, 128 * K, "SST 5.0V-only 29EE010 Page Mode EEPROM\n"),
    row(SST_GROUP, 0x08, EEPROM_ID_SST_29LE_VE010, CLASS_PARALLEL_PAGE, 128 * K, "SST 2.9/2.7V 29LE/VE010 Page Mode EEPROM\n"),
    row(SST_GROUP, 0x1C, EEPROM_ID_PMC_PM39LV010R, CLASS_PARALLEL_BYTE, 128 * K, "PMC 3.3V Pm39LV010R Flash EEPROM\n"),
    row(SST_GROUP, 0x31, EEPROM_ID_WINBOND_W39L010P, CLASS_PARALLEL_BYTE, 128 * K, "WINBOND 3.3V W39L010P Flash EEPROM\n"),
    row(SST_GROUP, 0x3D, EEPROM_ID_SST_29LE_VE512, CLASS_PARALLEL_PAGE, 64 * K, "SST 2.9/2.7V 29LE/VE512 Page Mode EEPROM\n"),
    row(SST_GROUP, 0x42, EEPROM_ID_SST_45LF010, CLASS_SERIAL_BYTE, 128 * K, "SST 2.7-3.6V 45LF010 Flash EEPROM\n"),
    row(SST_GROUP, 0x48, EEPROM_ID_SST_25VF512, CLASS_SERIAL_AAI, 64 * K, "SST 2.7-3.6V 25VF512 Flash EEPROM\n"),
    row(SST_GROUP, 0x5D, EEPROM_ID_SST_29EE512, CLASS_PARALLEL_PAGE, 64 * K, "SST 5.0V-only 29EE512 Page Mode EEPROM\n"),
    row(SST_GROUP, 0x7B, EEPROM_ID_PMC_PM25LV512, CLASS_SERIAL_PAGE, 64 * K, "PMC 3.3V Pm25LV512 Flash EEPROM\n"),
    row(SST_GROUP, 0x7C, EEPROM_ID_PMC_PM25LV010, CLASS_SERIAL_PAGE, 128 * K, "PMC 3.3V Pm25LV010 Flash EEPROM\n"),
    row(SST_GROUP, 0xA1, EEPROM_ID_AMIC_A290011, CLASS_PARALLEL_BYTE, 128 * K, "AMIC 5V A290011 Flash EEPROM\n"),
    row(SST_GROUP, 0xB5, EEPROM_ID_SST_39SF010, CLASS_PARALLEL_BYTE, 128 * K, "SST 2.7-3.6V 39SF010 Flash EEPROM\n"),
    row(SST_GROUP, 0xC1, EEPROM_ID_WINBOND_W29C011A_W29EE011, CLASS_PARALLEL_PAGE, 128 * K, "WINBOND 5V W29C011A/W29EE011 Flash EEPROM\n"),
    row(SST_GROUP, 0xD4, EEPROM_ID_SST_39VF512, CLASS_PARALLEL_BYTE, 64 * K, "SST 2.7-3.6V 39VF512 Flash EEPROM\n"),
    row(SST_GROUP, 0xD5, EEPROM_ID_SST_39VF010, CLASS_PARALLEL_BYTE, 128 * K, "SST 2.7-3.6V 39VF010 Flash EEPROM\n"),
    row(ST_GROUP, 0x01, EEPROM_ID_TENX_ICE25P05, CLASS_SERIAL_PAGE, 64 * K, "TENX 3.3V ICE25P05 EEPROM\n"),
    row(ST_GROUP, 0x05, EEPROM_ID_ST_M25P05, CLASS_SERIAL_PAGE, 64 * K, "ST M25P05 Flash EEPROM\n"),
    row(ST_GROUP, 0x10, EEPROM_ID_ST_M25P10, CLASS_SERIAL_PAGE, 128 * K, "ST M25P10 Flash EEPROM\n"),
    row(ST_GROUP, 0x1C, EEPROM_ID_PMC_PM39LV010R, CLASS_PARALLEL_BYTE, 128 * K, "PMC 3.3V Pm39LV010R EEPROM\n"),
    row(ST_GROUP, 0x7B, EEPROM_ID_PMC_PM25LV512, CLASS_SERIAL_PAGE, 64 * K, "PMC 3.3V Pm25LV512 Flash EEPROM\n"),
}};

// A part that answers in two groups is programmed and sized the same way in both.
template <class Field>
constexpr bool rows_agree(Field field)
{
    for (const NV_PART_ROW& a : part_table)
        for (const NV_PART_ROW& b : part_table)
            if (a.id == b.id && field(a) != field(b))
                return false;
    return true;
}
static_assert(rows_agree([](const NV_PART_ROW& r) { return r.program; }),
              "rows of one part name one programming class");
static_assert(rows_agree([](const NV_PART_ROW& r) { return r.size; }), "rows of one part name one size");

// The code at address 00 00 low of the 0x90 read, in a select of its own
// after the one in progress. These parts answer one bit late.
BYTE late_bit_code(NvRun& run, BYTE low)
{
    DeassertChipSelect(run);
    AssertChipSelect(run);
    for (BYTE b : {BYTE{spi::READ_ID_90}, BYTE{0x00}, BYTE{0x00}, low})
        SendSerialData(run, b);
    const BYTE first = ReceiveSerialData(run);
    const BYTE second = ReceiveSerialData(run);
    return static_cast<BYTE>((first << 1) | (second >> 7));
}

// The codes of a serial part: the RDID answer, RES, or the late-bit
// fallback of the 0x90 read.
void identify_serial(NvRun& run, BYTE* man, BYTE* dev)
{
    BypassEnable(run);
    AssertChipSelect(run);
    SendSerialData(run, spi::RDID_ATMEL);
    BYTE b1 = ReceiveSerialData(run);
    BYTE b2 = ReceiveSerialData(run);
    if (b1 == 0x7F) {
        *man = ReceiveSerialData(run);
        *dev = ReceiveSerialData(run);
        DeassertChipSelect(run);
        BypassDisable(run);
        return;
    }
    DeassertChipSelect(run);
    if (b1 == spi::MAKER_ATMEL) {
        *man = spi::MAKER_ATMEL;
        *dev = b2;
        BypassDisable(run);
        return;
    }
    AssertChipSelect(run);
    SendSerialData(run, spi::RES);
    SendSerialData(run, 0x00);
    SendSerialData(run, 0x00);
    SendSerialData(run, 0x00);
    *man = ReceiveSerialData(run);
    *dev = ReceiveSerialData(run);
    if (*man == 0xFF) {
        *man = late_bit_code(run, 0x00);
        *dev = late_bit_code(run, 0x01);
    }
    if (*man != spi::MAKER_SST && *man != spi::MAKER_PMC)
        *man = 0x20;
    DeassertChipSelect(run);
    BypassDisable(run);
}

// The software ID of a parallel part. A page-write part whose protection
// is off and whose stepping does not take this ID entry writes the cycles
// as data: the pages they changed are put back.
void identify_parallel(const NvRun& run, BYTE* man, BYTE* dev)
{
    hw::FlashProbeGuard probing;
    std::vector<BYTE> before(hw::PROBE_SPAN);  // the EEPROM before the software-ID cycles
    for (DWORD a = 0; a < hw::PROBE_SPAN; ++a)
        before[a] = prom_rb(run, a);
    unlock_cycles(run, jedec::ID_ENTRY);
    hw::wait15microsec(1);
    *man = prom_rb(run, 0);
    *dev = prom_rb(run, 1);
    unlock_cycles(run, jedec::ID_EXIT);
    hw::wait15microsec(1);
    hw::wait_part_settled(run.nv_base, NV_PROM_WINDOW);
    if (!hw::put_back_pages(run.nv_base, NV_PROM_WINDOW, before.data(), hw::PROBE_SPAN, hw::same_address))
        std::printf("EEPROM content could not be restored after the identification.\n");
}

} // namespace

// The first row with the id decides, which is enough because the static_assert keeps repeated rows
// in agreement.
ProgramClass program_class(TX_EEPROM_ID id)
{
    for (const NV_PART_ROW& r : part_table)
        if (r.id == id)
            return r.program;
    return CLASS_NONE;
}

DWORD eeprom_size(TX_EEPROM_ID id)
{
    for (const NV_PART_ROW& r : part_table)
        if (r.id == id)
            return r.size;
    return 0;
}

// Both codes are needed, since device codes repeat between makers: 0x5D is the Atmel 29C512 under
// 0x1F and the SST 29EE512 under 0xBF. The pointer leads into the constant table, so it stays
// valid and is not to be freed.
const NV_PART_ROW* find_part(BYTE man, BYTE dev)
{
    for (const NV_PART_ROW& r : part_table)
        if (r.dev == dev && (r.man[0] == man || r.man[1] == man || r.man[2] == man))
            return &r;
    return nullptr;
}

TX_NVBOOL enable_prom(NvRun& run, int)
{
    run.nv_base.wd(NV_PROM_ACCESS, 0);
    if (run.nv_base.rd(NV_PROM_ACCESS) != 0) {
        std::printf("Error: Could not enable the PROM pins!\n");
        return NVBOOL_False;
    }
    return NVBOOL_True;
}

TX_NVBOOL disable_prom(NvRun& run, int)
{
    run.nv_base.wd(NV_PROM_ACCESS, 1);
    run.nv_base.rd(NV_PROM_ACCESS);
    return NVBOOL_True;
}

void unlock_cycles(const NvRun& run, BYTE command)
{
    prom_wb(run, jedec::UNLOCK_ADDR1, jedec::UNLOCK_DATA1);
    prom_wb(run, jedec::UNLOCK_ADDR2, jedec::UNLOCK_DATA2);
    prom_wb(run, jedec::UNLOCK_ADDR1, command);
}

TX_NVBOOL checkFOR_EEPROM(NvRun& run, int nvchip_type, TX_EEPROM_ID* id_p)
{
    *id_p = EEPROM_ID_unknown;
    PromAccess prom(run, nvchip_type);
    if (!prom.open())
        return NVBOOL_False;

    BYTE man = 0, dev = 0;
    if (run.chip_flag == 1) {
        identify_serial(run, &man, &dev);
    } else {
        identify_parallel(run, &man, &dev);
    }

    if (prom.close() != NVBOOL_True)
        return NVBOOL_False;

    KESTROM_PRINTF("EEPROM man.ID,devcode ");
    KESTROM_PRINTF("(%02X,", man);
    KESTROM_PRINTF("%02X) : ", dev);
    if (const NV_PART_ROW* r = find_part(man, dev)) {
        KESTROM_PRINTF("%s", r->text);
        *id_p = r->id;
    } else {
        std::printf("Supported EEPROM not found.\n");
    }
    return NVBOOL_True;
}
