// The native front door's options for the backup before a write, the
// restore of one and the card description: values after the option or after "=", never taken
// from the program's own arguments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linux/options.h"

namespace {

TEST(Options, BackupDescriptionAndRestoreOptions)
{
    struct Case {
        std::vector<const char*> argv;
        bool no_backup;
        const char* dir;
        const char* describe;
        int first;
        const char* error;
        const char* restore = "";
    } cases[] = {
        {{"quorvel", "-p", "NEW.ROM"}, false, "", "", 1, ""},
        {{"quorvel", "--no-backup", "-p", "NEW.ROM"}, true, "", "", 2, ""},
        {{"quorvel", "--backup-dir", "/var/backups/vga", "-p", "NEW.ROM"}, false, "/var/backups/vga", "", 3, ""},
        {{"quorvel", "--backup-dir=bk", "--no-backup", "-u", "x"}, true, "bk", "", 3, ""},
        {{"quorvel", "--describe-card", "pc.toml"}, false, "", "pc.toml", 3, ""},
        {{"quorvel", "--describe-card=pc.toml"}, false, "", "pc.toml", 2, ""},
        {{"quorvel", "-p", "--no-backup"}, false, "", "", 1, ""},  // after the program's: its own
        {{"quorvel", "--backup-dir"}, false, "", "", 0, "--backup-dir needs a folder name"},
        {{"quorvel", "--backup-dir="}, false, "", "", 0, "--backup-dir needs a folder name"},
        {{"quorvel", "--describe-card", "pc.toml", "-v"}, false, "", "pc.toml", 0,
         "--describe-card runs no program: give no program arguments"},
        {{"quorvel", "--backup-dir", "bk", "--describe-card", "pc.toml"}, false, "", "", 0,
         "--describe-card writes no flash: give no --backup-dir"},
        {{"quorvel", "--no-backup", "--describe-card", "pc.toml"}, true, "", "pc.toml", 4, ""},
        {{"quorvel", "--backup-dir", "bk", "--restore", "bk/b.rom"}, false, "bk", "", 5, "", "bk/b.rom"},
        {{"quorvel", "--restore=b.rom", "--no-backup"}, true, "", "", 3, "", "b.rom"},
        {{"quorvel", "--restore", "b.rom", "-p", "NEW.ROM"}, false, "", "", 0,
         "--restore runs no program: give no program arguments"},
        {{"quorvel", "--restore", "b.rom", "--describe-card", "pc.toml"}, false, "", "", 0,
         "--restore and --describe-card: one at a time"},
        {{"quorvel", "--restore"}, false, "", "", 0, "--restore needs a backup file"},
        // Each option once: a repeat is refused, never the last one taken.
        {{"quorvel", "--backup-dir", "a", "--backup-dir=b", "-p", "NEW.ROM"}, false, "", "", 0, "--backup-dir given twice"},
        {{"quorvel", "--no-backup", "--no-backup", "-p", "NEW.ROM"}, false, "", "", 0, "--no-backup given twice"},
        {{"quorvel", "--restore", "a.rom", "--restore", "b.rom"}, false, "", "", 0, "--restore given twice"},
        {{"quorvel", "--describe-card="}, false, "", "", 0, "--describe-card needs a file name"},
        {{"quorvel", "--no-backup=yes", "-p", "NEW.ROM"}, false, "", "", 0, "--no-backup takes no value"},
    };
    for (const Case& c : cases) {
        std::vector<char*> argv;
        std::string line;
        for (const char* a : c.argv) {
            argv.push_back(const_cast<char*>(a));
            line += std::string(a) + " ";
        }
        argv.push_back(nullptr);
        const linuxp::Options o = linuxp::parse_options(static_cast<int>(c.argv.size()), argv.data());
        EXPECT_EQ(o.error, c.error) << line;
        if (!o.error.empty())
            continue;
        EXPECT_EQ(o.no_backup, c.no_backup) << line;
        EXPECT_EQ(o.backup_dir, c.dir) << line;
        EXPECT_EQ(o.describe_card, c.describe) << line;
        EXPECT_EQ(o.restore, c.restore) << line;
        EXPECT_EQ(o.first_program_arg, c.first) << line;
    }
}

} // namespace
