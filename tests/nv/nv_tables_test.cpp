// The NVIDIA road's fixed tables, CRC-32 and its message and beep services.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "nv/eeprom.h"
#include "nv/nv_pci.h"
#include "platform/sim/machine.h"
#include "platform/sim/sim_platform.h"
#include "tests/nv/nv_fixture.h"

namespace {

std::string name_of(const TX_PCIDEVINFO& row) { return std::string(row.name, strnlen(row.name, sizeof row.name)); }

TEST(DeviceTable, RowsInOrderWithTheirNames)
{
    ASSERT_EQ(device.size(), 405u);
    int supported = 0;
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(device[i].vendID, 0u);
        EXPECT_EQ(device[i].OK, 0);
        EXPECT_EQ(name_of(device[i]), "NV" + std::to_string(i));
    }
    for (size_t i = 4; i < device.size(); ++i) {
        EXPECT_EQ(device[i].vendID, 0x10DEu);
        if (i > 4) {
            EXPECT_GT(device[i].devID, device[i - 1].devID) << i;
        }
        supported += device[i].OK == 1;
    }
    EXPECT_EQ(device[4].devID, 0x0020u);
    EXPECT_EQ(device.back().devID, 0x034Fu);
    EXPECT_EQ(supported, 396);

    struct {
        size_t row;
        unsigned id;
        int ok;
        const char* name;
    } rows[] = {
        {34, 0x00C1, 1, "GeForce 6800"},
        {7, 0x002A, 0, "TNT2(Unk)"},
        {35, 0x00C2, 1, "NV41 (0C2h)"},
    };
    for (auto& r : rows) {
        EXPECT_EQ(device[r.row].devID, r.id);
        EXPECT_EQ(device[r.row].OK, r.ok);
        EXPECT_EQ(name_of(device[r.row]), r.name);
    }
    // A name of 32 characters fills its field.
    for (const TX_PCIDEVINFO& row : device) {
        if (row.devID == 0x0328) {
            EXPECT_EQ(name_of(row), "NV34 (GeForce FX Go5200 32M/64M)");
        }
    }
}

// Rows named by their family: "<family> (<ID as three hex digits>h)",
// supported. Ranges are inclusive.
TEST(DeviceTable, FamilyRowsNamedByRule)
{
    struct Family {
        const char* name;
        std::vector<std::pair<unsigned, unsigned>> ids;
    };
    const Family families[] = {
        {"NV40", {{0x040, 0x04F}}},
        {"NV41", {{0x0C0, 0x0C0}, {0x0C2, 0x0C7}, {0x0CA, 0x0CB}, {0x0CD, 0x0CD}, {0x0CF, 0x0CF}}},
        {"BR02", {{0x0F2, 0x0F7}}},
        {"NV42", {{0x120, 0x12F}}},
        {"NV4C", {{0x130, 0x13F}}},
        {"NV43", {{0x140, 0x140}, {0x142, 0x14A}, {0x14F, 0x14F}}},
        {"NV44", {{0x161, 0x165}, {0x167, 0x16F}}},
        {"GeForce4 MX", {{0x17B, 0x17B}, {0x17E, 0x17F}}},
        {"NV18", {{0x180, 0x180}, {0x184, 0x185}, {0x189, 0x189}, {0x18C, 0x18F}}},
        {"NV50", {{0x190, 0x19F}}},
        {"NV46", {{0x1D0, 0x1DF}}},
        {"NV20", {{0x203, 0x205}, {0x207, 0x207}, {0x20A, 0x20B}, {0x20D, 0x20F}}},
        {"NV48", {{0x210, 0x21F}}},
        {"NV44A", {{0x220, 0x22F}}},
        {"NV46A", {{0x230, 0x23F}}},
        {"NV4D", {{0x240, 0x24F}}},
        {"NV25", {{0x252, 0x252}, {0x254, 0x257}, {0x25A, 0x25A}, {0x25C, 0x25F}}},
        {"NV28", {{0x287, 0x287}, {0x28A, 0x28B}, {0x28D, 0x28F}}},
        {"BR02-A04", {{0x2E0, 0x2E7}}},
        {"NV30", {{0x303, 0x307}, {0x30B, 0x30F}}},
        {"NV31", {{0x310, 0x310}, {0x313, 0x313}, {0x315, 0x315}}},
        {"NV34", {{0x320, 0x320}, {0x326, 0x327}, {0x32E, 0x32E}}},
        {"NV35", {{0x332, 0x332}, {0x335, 0x337}, {0x339, 0x33F}}},
        {"NV38", {{0x334, 0x334}}},
        {"NV36", {{0x340, 0x340}, {0x342, 0x346}, {0x34A, 0x34A}, {0x34D, 0x34D}}},
    };
    size_t named = 0;
    for (const Family& f : families) {
        for (auto [lo, hi] : f.ids) {
            for (unsigned id = lo; id <= hi; ++id) {
                const TX_PCIDEVINFO* row = nullptr;
                for (const TX_PCIDEVINFO& r : device)
                    if (r.vendID == 0x10DE && r.devID == id)
                        row = &r;
                ASSERT_NE(row, nullptr) << std::hex << id;
                char want[32];
                std::snprintf(want, sizeof want, "%s (%03Xh)", f.name, id);
                EXPECT_EQ(name_of(*row), want);
                EXPECT_EQ(row->OK, 1) << want;
                ++named;
            }
        }
    }
    EXPECT_EQ(named, 267u);  // the other 134 rows carry names of their own

    // Only the placeholders and five rows are left out of the search.
    std::vector<unsigned> skipped;
    for (size_t i = 4; i < device.size(); ++i)
        if (device[i].OK != 1)
            skipped.push_back(device[i].devID);
    EXPECT_EQ(skipped, (std::vector<unsigned>{0x002A, 0x002B, 0x002E, 0x002F, 0x0102}));
}

TEST(PartTable, PairsAsListed)
{
    struct {
        BYTE man, dev;
        TX_EEPROM_ID id;  // EEPROM_ID_unknown: no row
        const char* text;
    } cases[] = {
        {0xBF, 0x5D, EEPROM_ID_SST_29EE512, "SST 5.0V-only 29EE512 Page Mode EEPROM\n"},
        {0x37, 0x5D, EEPROM_ID_SST_29EE512, "SST 5.0V-only 29EE512 Page Mode EEPROM\n"},
        {0xDA, 0xC1, EEPROM_ID_WINBOND_W29C011A_W29EE011, "WINBOND 5V W29C011A/W29EE011 Flash EEPROM\n"},
        {0x01, 0x6D, EEPROM_ID_AMD_29LV001B, "AMD 2.7V-only 29LV001BT Page Mode EEPROM\n"},
        {0x01, 0xED, EEPROM_ID_AMD_29LV001T, "AMD 2.7V-only 29LV001BB Page Mode EEPROM\n"},
        {0x20, 0x1C, EEPROM_ID_PMC_PM39LV010R, "PMC 3.3V Pm39LV010R EEPROM\n"},
        {0x9D, 0x1C, EEPROM_ID_PMC_PM39LV010R, "PMC 3.3V Pm39LV010R EEPROM\n"},
        {0x5E, 0x01, EEPROM_ID_TENX_ICE25P05, "TENX 3.3V ICE25P05 EEPROM\n"},
        {0xBF, 0x01, EEPROM_ID_TENX_ICE25P05, "TENX 3.3V ICE25P05 Flash EEPROM\n"},
        {0x1F, 0x40, EEPROM_ID_ATMEL_AT25F512, "Atmel S2.7-3.6V AT25F512 Flash EEPROM\n"},
        {0xBF, 0x5E, EEPROM_ID_unknown, nullptr},
        {0x9D, 0x7C, EEPROM_ID_unknown, nullptr},
        {0x01, 0x03, EEPROM_ID_unknown, nullptr},
    };
    for (auto& c : cases) {
        const NV_PART_ROW* r = find_part(c.man, c.dev);
        if (c.id == EEPROM_ID_unknown) {
            EXPECT_EQ(r, nullptr) << std::hex << int(c.man) << "," << int(c.dev);
            continue;
        }
        ASSERT_NE(r, nullptr) << std::hex << int(c.man) << "," << int(c.dev);
        EXPECT_EQ(r->id, c.id);
        EXPECT_STREQ(r->text, c.text);
    }
    // No pair identifies value 21.
    for (int m = 0; m < 256; ++m)
        for (int d = 0; d < 256; ++d)
            if (const NV_PART_ROW* r = find_part(static_cast<BYTE>(m), static_cast<BYTE>(d))) {
                EXPECT_NE(r->id, EEPROM_ID_ATMEL_29LV_BV010A);
            }
}

TEST(Crc32, StandardValues)
{
    EXPECT_EQ(BufCrc32(reinterpret_cast<const BYTE*>("abc"), 3), 0xCADBBE3Du);
    EXPECT_EQ(~BufCrc32(reinterpret_cast<const BYTE*>("abc"), 3), 0x352441C2u);
    EXPECT_EQ(BufCrc32(nullptr, 0), 0xFFFFFFFFu);
    std::mt19937 rng(7);
    std::string data(4099, '\0');
    for (char& c : data)
        c = static_cast<char>(rng());
    EXPECT_EQ(~BufCrc32(reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size())),
              nvtest::crc32_bitwise(data));
}

TEST(Messages, PrintReturnsTheLengthAndNeverCutsALongLine)
{
    testing::internal::CaptureStdout();
    WORD n = KESTROM_PRINTF("Opened %s successfully.\n", "BIOS.ROM");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Opened BIOS.ROM successfully.\n");
    EXPECT_EQ(n, 30);

    for (size_t len : {79u, 80u, 81u, 300u}) {
        std::string name(len, 'x');
        testing::internal::CaptureStdout();
        n = KESTROM_PRINTF("%s", name.c_str());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), name);
        EXPECT_EQ(n, len);
    }
}

TEST(Beeps, TonesAndPauses)
{
    sim::Machine machine;
    sim::MachineSpec sheet;
    sheet.source = "beeps";
    std::string err;
    ASSERT_TRUE(machine.boot(sheet, &err)) << err;
    sim::SimPlatform platform(machine, -1, stdout);
    hw::set_platform(&platform);

    sim::ns_t start = machine.clock().now();
    multibeep_err(0, 10, 300);
    EXPECT_TRUE(machine.tones().empty());
    EXPECT_EQ(machine.clock().now(), start);

    multibeep_err(2, 10, 300);
    ASSERT_EQ(machine.tones().size(), 2u);
    for (const sim::Tone& t : machine.tones()) {
        EXPECT_EQ(t.hz, 4000u);
        EXPECT_EQ(t.length, 10 * sim::MS);
    }
    EXPECT_EQ(machine.tones()[1].start - machine.tones()[0].start, 310 * sim::MS);
    EXPECT_EQ(machine.clock().now() - start, 620 * sim::MS);

    beep(10);
    beep_progress(60);
    ASSERT_EQ(machine.tones().size(), 4u);
    EXPECT_EQ(machine.tones()[2].length, 10 * sim::MS);
    EXPECT_EQ(machine.tones()[3].length, 60 * sim::MS);
    hw::set_platform(nullptr);
}

} // namespace
