// The adapter listing (-i) end to end: rows of parallel and serial boards,
// marks, note and result; and that nothing but the program commands ever
// changes a serial part, whatever fault it has.
#include <gtest/gtest.h>

#include "tests/atiserial/sim_cases.h"

namespace {

using namespace sfcase;

std::string complement(const std::string& s)
{
    std::string c = s;
    for (char& ch : c)
        ch = static_cast<char>(~static_cast<unsigned char>(ch));
    return c;
}

Board parallel_board(const char* slot, uint16_t device, int rom_type)
{
    Board b;
    b.slot = slot;
    b.device = device;
    b.rom_type = rom_type;
    b.part = "SST39VF512";
    b.is_protected = true;
    return b;
}

Board serial_board(const char* slot, uint16_t device, int rom_type, const char* part,
                   bool is_protected)
{
    Board b;
    b.slot = slot;
    b.device = device;
    b.rom_type = rom_type;
    b.part = part;
    b.is_protected = is_protected;
    return b;
}

TEST(SerialListing, MixedBoardsWithInvertedNoteRemapAndLockColumn)
{
    Board r200 = parallel_board("01:00", 0x514C, 4);  // inverted lines: the note
    r200.wiring = "inverted";
    r200.content = "r200.rom";
    Board perm = parallel_board("02:00", 0x4E44, 8);  // ID reads only after the remap
    perm.wiring = "permuted";
    perm.command = 0x0006;
    perm.content = "perm.rom";
    Board locked = serial_board("03:00", 0x4150, 6, "M25P05", true);
    locked.command = 0x0006;
    locked.content = "locked.rom";
    Board open = serial_board("04:00", 0x5B60, 10, "PM25LV512", false);
    open.link = "pcie";
    open.command = 0x0006;
    open.content = "open.rom";

    std::vector<std::string> contents = {complement(bios(0x514C)), bios(0x4E44), bios(0x4150),
                                         bios(0x5B60)};
    SimResult r = run({r200, perm, locked, open}, contents, {"-i"});
    EXPECT_EQ(r.out,
              HEAD + TABLE_HEAD +
                  "   0*   01 00 514C RADEON8500        -   2B40 SST39VF512_INV   no  yes  0x10000\n"
                  "   1    02 00 4E44 RADEON9700PRO    yes  D4BF SST39VF512      yes  yes  0x10000\n"
                  "   2    03 00 4150 RADEON9600_SF     -    -   ST M25P05        -   yes  0x10000\n"
                  "   3    04 00 5B60 RADEON_X300_SF    -    -   Pm25LV512        -    no  0x10000\n"
                  "R200 Parallel ROM: TVO/DVO inverted.\n" +
                  FOOT);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.files_after["locked.rom"] == contents[2]);
    EXPECT_TRUE(r.files_after["open.rom"] == contents[3]);
}

TEST(SerialListing, BootMarkAndResult)
{
    struct Case {
        uint16_t cmd0, cmd1;
        const char* marks;  // mark of row 0 and row 1
        int status;
    };
    const Case cases[] = {
        {0x0006, 0x0007, " *", 1},
        {0x0007, 0x0006, "* ", 0},
        {0x0006, 0x0006, "  ", 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.marks);
        Board par = parallel_board("01:00", 0x4E44, 8);
        par.command = c.cmd0;
        par.content = "par.rom";
        Board ser = serial_board("02:00", 0x4150, 7, "SST25VF512", false);
        ser.command = c.cmd1;
        ser.content = "ser.rom";
        SimResult r = run({par, ser}, {bios(0x4E44), bios(0x4150)}, {"-i"});
        std::string rows = std::string("   0") + c.marks[0] +
                           "   01 00 4E44 RADEON9700PRO    yes  D4BF SST39VF512       no  yes  0x10000\n"
                           "   1" +
                           c.marks[1] +
                           "   02 00 4150 RADEON9600_SF     -    -   SST 25VF512      -    no  0x10000\n";
        EXPECT_EQ(r.out, HEAD + TABLE_HEAD + rows + FOOT);
        EXPECT_EQ(r.status, c.status);
    }
}

TEST(SerialListing, LockColumnOfEachSerialKind)
{
    struct Case {
        const char* part;
        int rom_type;
        bool is_protected;
        uint32_t part_size;
        const char* row;  // from the flash type column on
    };
    const Case cases[] = {
        {"AT25F1024", 5, true, 0x20000, "ATMEL            -   yes  0x20000\n"},
        {"M25P05", 11, false, 0x10000, "ST M25P05        -    no  0x10000\n"},
        {"SST25VF512", 7, true, 0x10000, "SST 25VF512      -   yes  0x10000\n"},
        {"PM25LV010", 15, true, 0x20000, "Pm25LV010        -   yes  0x20000\n"},
        {"PM25LV010", 15, false, 0x20000, "Pm25LV010        -    no  0x20000\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.part) + (c.is_protected ? " protected" : " open"));
        Board b = serial_board("01:00", 0x4150, c.rom_type, c.part, c.is_protected);
        b.command = 0x0006;
        std::string old = padded(bios(0x4150), c.part_size);
        SimResult r = run({b}, {old}, {"-i"});
        EXPECT_EQ(r.out, HEAD + TABLE_HEAD + "   0    01 00 4150 RADEON9600_SF     -    -   " + c.row +
                             FOOT);
        EXPECT_EQ(r.status, 9);
        EXPECT_TRUE(r.files_after["card.rom"] == old);
    }
}

// Adapters the listing cannot read: no ATI adapter at all, a parallel
// board whose access does not open or whose part gives no known ID, and a
// serial board whose access does not open (listed by its register's code,
// the lock check saying why).
TEST(SerialListing, AdaptersThatCannotBeRead)
{
    struct Case {
        const char* name;
        Board board;
        std::string out;  // after the title
        int status;
    };
    Board foreign = serial_board("01:00", 0x1234, 6, "M25P05", false);  // no record knows it
    Board par_absent = parallel_board("01:00", 0x4E44, 8);
    par_absent.card_faults = "no_flash_present = true";
    Board par_unknown = parallel_board("01:00", 0x4E44, 8);
    // The ID reads show the array (55 AA ...); the second try, after the
    // remap, reads it through the permuted tables.
    par_unknown.part_faults = "no_answer = true";
    Board ser_absent = serial_board("01:00", 0x4150, 6, "M25P05", true);
    ser_absent.card_faults = "no_flash_present = true";
    const Case cases[] = {
        {"no_adapter", foreign, "ATI video adapter not found.\n", 1},
        {"parallel_access_fails", par_absent,
         TABLE_HEAD + "   0*   01 00 4E44 RADEON9700PRO     no    -         -         -     -    -\n" + FOOT, 0},
        {"parallel_unknown_id", par_unknown,
         TABLE_HEAD + "   0*   01 00 4E44 RADEON9700PRO    yes  00A5 unknown          -     -    -\n" + FOOT, 0},
        {"serial_access_fails", ser_absent,
         TABLE_HEAD + "Flash not detected.\n" +
             "   0*   01 00 4150 RADEON9600_SF     -    -   ST M25P05        -    no  0x10000\n" + FOOT,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string old = bios(c.board.device);
        SimResult r = run({c.board}, {old}, {"-i"});
        EXPECT_EQ(r.out, HEAD + c.out);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(r.files_after["card.rom"] == old);
    }
}

TEST(SerialListing, DebugLinesNameEachAdapterAndTheActiveOne)
{
    Board par = parallel_board("01:00", 0x4E44, 8);
    par.command = 0x0006;
    par.content = "par.rom";
    Board ser = serial_board("02:00", 0x4150, 6, "M25P05", false);
    ser.content = "ser.rom";
    SimResult r = run({par, ser}, {bios(0x4E44), bios(0x4150)}, {"-d", "-i"});
    EXPECT_EQ(r.status, 1);
    // In this order: each adapter's line (its record index between the two
    // halves), then the note and the active adapter.
    size_t at = 0;
    for (const char* piece : {"\n0 2 bn:1 dn:0 asictype:0x", " romid:8\n", "\n1 2 bn:2 dn:0 asictype:0x",
                              " romid:6\n", "\nNote: * - Active/boot-up device.\nactive = 1\n"}) {
        const size_t hit = r.out.find(piece, at);
        ASSERT_NE(hit, std::string::npos) << piece << "\n" << r.out;
        at = hit + std::string(piece).size();
    }
    EXPECT_EQ(at, r.out.size());
}

TEST(SerialListing, StopsOnAPartThatStaysBusy)
{
    Board par = parallel_board("01:00", 0x4E44, 8);
    par.content = "par.rom";
    Board busy = serial_board("02:00", 0x4150, 6, "M25P05", false);
    busy.part_faults = "stuck_busy = true";
    busy.content = "busy.rom";
    Board after = serial_board("03:00", 0x4150, 6, "M25P05", false);
    after.content = "after.rom";
    std::vector<std::string> contents = {bios(0x4E44), bios(0x4150), bios(0x4150)};
    SimResult r = run({par, busy, after}, contents, {"-i"});
    EXPECT_EQ(r.out,
              HEAD + TABLE_HEAD +
                  "   0*   01 00 4E44 RADEON9700PRO    yes  D4BF SST39VF512       no  yes  0x10000\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.files_after["busy.rom"] == contents[1]);
}

// Only -p, -u and -pm may change flash content: every other command leaves
// a serial part as it found it, whatever the part or the interface does.
// One fault a test, so the faults spread over the cores.
struct ListingFault {
    const char* name;
    const char* part;
    const char* card;
};

const ListingFault LISTING_FAULTS[] = {
    {"StuckBusy", "stuck_busy = true", ""},
    {"InterfaceStuck", "", "interface_stuck = true"},
    {"IgnoreWriteEnable", "ignore_write_enable = true", ""},
    {"AcceptsPlainWrites", "accepts_plain_writes = true", ""},
    {"EraseLeaves", "erase_leaves = [0x10, 0x8000]", ""},
    {"FlakyPages", "flaky_pages = 4", ""},
    {"WeakBits", "weak_bits = [0x10, 0x8000]", ""},
    {"NoAnswer", "no_answer = true", ""},
};

class SerialListingFault : public ::testing::TestWithParam<ListingFault> {};

TEST_P(SerialListingFault, NoOtherCommandChangesTheFlash)
{
    const ListingFault& f = GetParam();
    struct Run {
        std::vector<std::string> args;
        int code;  // 6: the ATMEL lock-test kind, 7: the ISSI kind
        bool is_protected;
    };
    const Run runs[] = {
        {{"-i"}, 6, false}, {{"-i"}, 6, true}, {{"-i"}, 7, false}, {{"-i"}, 7, true},
        {{"-s", "saved.rom"}, 6, false}, {{"-s", "saved.rom", "128"}, 7, false},
        {{"-v"}, 6, false}, {{"-c"}, 7, false},
    };
    const std::string old = bios(0x4150);
    for (const Run& run_case : runs) {
        SCOPED_TRACE(std::string(f.part) + f.card + " " + run_case.args[0] + " code " +
                     std::to_string(run_case.code) + (run_case.is_protected ? " protected" : ""));
        Board b = serial_board("01:00", 0x4150, run_case.code, run_case.code == 6 ? "M25P05" : "SST25VF512",
                               run_case.is_protected);
        b.part_faults = f.part;
        b.card_faults = f.card;
        SimResult r = run({b}, {old}, run_case.args);
        EXPECT_EQ(r.out.substr(0, std::string(HEAD).size()), HEAD) << r.err;  // it ran
        EXPECT_TRUE(r.files_after["card.rom"] == old);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, SerialListingFault, ::testing::ValuesIn(LISTING_FAULTS),
                         [](const ::testing::TestParamInfo<ListingFault>& i) { return std::string(i.param.name); });

} // namespace
