// The backup before a write, on every shipped example machine: -p with
// --backup-dir keeps, for each card the program writes, a copy of its
// whole part (data above the image and the top 1 KB included), changes
// nothing else the run prints or leaves, and --restore of that copy puts
// the whole part back; a run that writes nothing keeps nothing; a backup
// folder that cannot be made stops the run before the flash is touched,
// with status 125 and one line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/sim/machine_loader.h"
#include "tests/support/tree.h"
#include "tests/support/example_bench.h"
#include "tests/backup/backup_helpers.h"

namespace {

namespace fs = std::filesystem;

// The BIOS file -p is given: one the program accepts for the machine's
// first card where it can (a newer image for its own IDs, short enough
// for an HDCP board).
std::string update_for(ExampleBench& b, const std::string& machine)
{
    sim::MachineSpec sheet;
    std::string why;
    if (!sim::load_machine_file(b.path + "/" + machine, &sheet, &why) || sheet.cards.empty())
        return "";
    const sim::CardSpec& c = sheet.cards[0];
    if (c.vendor == 0x10DE)
        return b.file("nv-update-bmp.rom");
    char cmd[192];
    std::snprintf(cmd, sizeof cmd,
                  "'%s/mkbios' --vendor 0x%04X --device 0x%04X --number 2 --size 32k -o update.rom",
                  bin_dir().c_str(), c.vendor, c.device_id);
    b.sh(cmd);
    return b.file("update.rom");
}

// quorvel-backup-BB-DD[-113-XXXXX-XXX]-YYYYMMDD-HHMMSS.rom: bus and device
// in upper-case hex, the part number the ROM holds, the date and time.
bool is_backup_name(const std::string& k)
{
    const std::string with_part = "quorvel-backup-XX-XX-113-99999-999-99999999-999999.rom";
    const std::string without = "quorvel-backup-XX-XX-99999999-999999.rom";
    const std::string& form = k.size() == with_part.size() ? with_part : without;
    if (k.size() != form.size())
        return false;
    for (size_t i = 0; i < form.size(); ++i) {
        const char f = form[i], c = k[i];
        const bool ok = f == 'X'   ? (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')
                        : f == '9' ? c >= '0' && c <= '9'
                                   : c == f;
        if (!ok)
            return false;
    }
    return true;
}

// Every byte of each part above the image its ROM declares, and the top
// 1 KB (an HDCP board's keys), made to hold data of its own: what a
// write must not lose for good.
void fill_above_images(ExampleBench& b, const std::string& m)
{
    uint32_t seed = 12345;
    for (const std::string& name : b.contents(m)) {
        if (name.empty())
            continue;
        std::string bytes = b.file(name);
        const size_t declared =
            bytes.size() > 2 && bytes[0] == '\x55' && bytes[1] == '\xAA' ? static_cast<uint8_t>(bytes[2]) * 512u : 0;
        for (size_t i = 0; i < bytes.size(); ++i) {
            if (i < declared && i + 1024 < bytes.size())
                continue;
            seed = seed * 1103515245u + 12345u;
            bytes[i] = static_cast<char>(seed >> 16);
        }
        write_file_bytes(b.path + "/" + name, bytes);
    }
}

// The ROM window of an ATI card with plain wiring: the part, repeated.
std::string window_of(const std::string& part)
{
    std::string w;
    while (!part.empty() && w.size() < 131072)
        w += part;
    w.resize(part.empty() ? 0 : 131072);
    return w;
}

class BackupOnExample : public testing::TestWithParam<std::string> {};

// The backup holds every byte the write can change, the run is the same
// with and without it, and --restore of it puts the whole part back.
TEST_P(BackupOnExample, HoldsTheWholePartAndTheRestorePutsItBack)
{
    const std::string m = GetParam();
    ExampleBench with(m), without(m);
    fill_above_images(with, m);
    fill_above_images(without, m);
    ASSERT_TRUE(write_file_bytes(with.path + "/new.rom", update_for(with, m)));
    ASSERT_TRUE(write_file_bytes(without.path + "/new.rom", with.file("new.rom")));
    const std::vector<std::string> original = with.content_bytes(m);

    const int st_with = with.sim("--machine " + m + " --backup-dir bk -- -f -p new.rom");
    const std::string err_with = with.err;
    const int st_without = without.sim("--machine " + m + " -- -f -p new.rom");
    EXPECT_EQ(with.out, without.out);
    EXPECT_EQ(st_with, st_without);
    EXPECT_EQ(with.content_bytes(m), without.content_bytes(m));

    const std::vector<std::string> kept = files_in(with.path + "/bk");
    // A part written without an erase that is not blank where the image
    // goes is refused once the command has opened it to write: its backup
    // is kept (the part must be erased outside the board).
    const bool refused_at_the_part = m == "ati-sf-issi.toml";
    if (with.content_bytes(m) == original && !refused_at_the_part) {
        // Nothing written (a refusal, no part, a ROM that holds the image
        // already): nothing kept either.
        EXPECT_TRUE(kept.empty()) << err_with;
        EXPECT_EQ(err_with, without.err);
        return;
    }
    sim::MachineSpec sheet;
    std::string why;
    ASSERT_TRUE(sim::load_machine_file(with.path + "/" + m, &sheet, &why)) << why;
    // The NVIDIA road programs both of two cards: each has its own.
    ASSERT_EQ(kept.size(), m == "nv-dual.toml" ? 2u : 1u) << err_with;
    std::string lines;
    for (size_t k = 0; k < kept.size(); ++k) {
        EXPECT_TRUE(is_backup_name(kept[k])) << kept[k];
        const std::string bytes = with.file("bk/" + kept[k]);
        lines += "quorvel-sim: backup of the card at " + kept[k].substr(15, 2) + ":" + kept[k].substr(18, 2) +
                 " in bk/" + kept[k] + " (" + std::to_string(bytes.size()) + " bytes)\n";
        const sim::CardSpec& c = sheet.cards[k];
        if (c.vendor == 0x10DE) {
            EXPECT_EQ(bytes, original[k]) << "the whole EEPROM, by its identification";
        } else if (c.flash->wiring == "plain") {
            EXPECT_EQ(bytes, window_of(original[k])) << "the whole ROM window";
        }
    }
    EXPECT_EQ(err_with, lines + without.err);

    for (const std::string& k : kept) {
        const int st = with.sim("--machine " + m + " --restore bk/" + k);
        if (m == "ati-sf-issi.toml") {
            // Its driver writes without an erase and the part's size is not
            // known from its code: refused, before anything is written.
            EXPECT_EQ(st, 125);
            EXPECT_EQ(with.err, "quorvel-sim: bk/" + k + ": nothing written: the part's size is unknown\n");
            return;
        }
        EXPECT_EQ(st, 0) << with.err;
        EXPECT_EQ(with.out.substr(0, 9 + 3 + k.size()), "Restored bk/" + k) << with.out;
    }
    EXPECT_EQ(with.content_bytes(m), original) << "the restore put the whole part back";
}

TEST_P(BackupOnExample, FolderThatCannotBeMadeStopsBeforeTheFlash)
{
    const std::string m = GetParam();
    ExampleBench b(m), ref(m);
    ASSERT_TRUE(write_file_bytes(b.path + "/new.rom", update_for(b, m)));
    ASSERT_TRUE(write_file_bytes(ref.path + "/new.rom", b.file("new.rom")));
    const std::vector<std::string> original = b.content_bytes(m);

    b.sim("--machine " + m + " -- -s before.rom");
    const bool saves = fs::exists(b.path + "/before.rom");
    // kilnmark.cfg is a file: no folder can be made below it.
    const int st = b.sim("--machine " + m + " --backup-dir kilnmark.cfg/bk -- -p new.rom");
    const int st_ref = ref.sim("--machine " + m + " -- -p new.rom");
    if (!saves) {
        EXPECT_EQ(st, st_ref);
        EXPECT_EQ(b.out, ref.out);
        return;
    }
    EXPECT_EQ(st, 125);
    EXPECT_EQ(b.out, "");
    EXPECT_EQ(b.err.substr(0, 53), "quorvel-sim: nothing written: no backup of the card a");
    EXPECT_NE(b.err.find(": cannot create the folder kilnmark.cfg/bk: kilnmark.cfg is not a folder\n"),
              std::string::npos)
        << b.err;
    EXPECT_EQ(std::count(b.err.begin(), b.err.end(), '\n'), 1);
    EXPECT_EQ(b.content_bytes(m), original);
    for (const std::string& f : files_in(b.path))
        EXPECT_EQ(f.find(".quorvel-backup"), std::string::npos) << "a temporary copy was left: " << f;
}

INSTANTIATE_TEST_SUITE_P(Machines, BackupOnExample, testing::ValuesIn(list_example_machines()),
                         [](const testing::TestParamInfo<std::string>& i) { return example_test_name(i.param); });

// The flash is really written where the folder can be made: the refusal
// above is what keeps it as it was.
TEST(BackupOnExample, AnUnrefusedRunDoesWriteTheFlash)
{
    for (const char* m : {"ati-agp.toml", "ati-sf-st.toml", "nv-byte.toml", "nv-dual.toml"}) {
        ExampleBench b(m);
        ASSERT_TRUE(write_file_bytes(b.path + "/new.rom", update_for(b, m)));
        const std::vector<std::string> original = b.content_bytes(m);
        EXPECT_EQ(b.sim(std::string("--machine ") + m + " --backup-dir bk -- -p new.rom"), 0) << m << b.out;
        const std::vector<std::string> after = b.content_bytes(m);
        for (size_t k = 0; k < after.size(); ++k)
            EXPECT_NE(after[k], original[k]) << m << " card " << k;
    }
}

} // namespace

namespace {

// --no-backup wins over --backup-dir: the run is the one without a backup,
// even where the folder could not be made.
TEST(BackupOnExample, NoBackupTurnsItOff)
{
    for (const char* m : {"ati-agp.toml", "nv-dual.toml"}) {
        ExampleBench b(m), ref(m);
        ASSERT_TRUE(write_file_bytes(b.path + "/new.rom", update_for(b, m)));
        ASSERT_TRUE(write_file_bytes(ref.path + "/new.rom", b.file("new.rom")));
        const int st = b.sim(std::string("--machine ") + m + " --no-backup --backup-dir kilnmark.cfg/bk -- -p new.rom");
        EXPECT_EQ(st, ref.sim(std::string("--machine ") + m + " -- -p new.rom")) << m;
        EXPECT_EQ(b.out, ref.out) << m;
        EXPECT_EQ(b.err, ref.err) << m;
        EXPECT_EQ(b.content_bytes(m), ref.content_bytes(m)) << m;
    }
}

} // namespace

namespace {

// -pm writes the adapter it names: the backup is that card's, its whole
// ROM window, and no other card is saved.
TEST(BackupOnExample, PmBacksUpTheAdapterItNames)
{
    ExampleBench b("ati-dual.toml");
    ASSERT_TRUE(write_file_bytes(b.path + "/new.rom", update_for(b, "ati-dual.toml")));
    const std::string second = b.file(b.contents("ati-dual.toml")[1]);
    ASSERT_EQ(second.size(), 65536u);
    b.sim("--machine ati-dual.toml --backup-dir bk -- -pm 1 new.rom");
    const std::vector<std::string> kept = files_in(b.path + "/bk");
    ASSERT_EQ(kept.size(), 1u) << b.err;
    EXPECT_EQ(kept[0].substr(0, 21), "quorvel-backup-02-00-");
    EXPECT_EQ(b.file("bk/" + kept[0]), window_of(second));
}

} // namespace
