#include "platform/linux/options.h"

#include <cstring>
#include <utility>

namespace linuxp {

const char* const USAGE =
    "usage: quorvel [--allow-bound-driver] [--backup-dir DIR] [--no-backup] [--fast] [--] [ARGS...]\n"
    "       quorvel --describe-card CARD.toml\n"
    "       quorvel [--backup-dir DIR] [--no-backup] --restore BACKUP.rom\n"
    "  --allow-bound-driver  touch a card although a kernel driver is bound to it\n"
    "  --backup-dir DIR      keep the backup made before a flash write in DIR (default:\n"
    "                        the working directory)\n"
    "  --no-backup           write the flash without a backup of what it held\n"
    "  --fast                end each wait for the flash part's busy time as soon as\n"
    "                        the part says it is ready (never later than without)\n"
    "  --describe-card FILE  write a machine file for quorvel-sim describing this PC's\n"
    "                        display cards (and their ROMs beside it), run nothing else\n"
    "  --restore FILE        write a backup back over the whole part of the card its name\n"
    "                        carries, and compare; run nothing else\n"
    "  --help                this text\n"
    "  --version             the name and version\n"
    "ARGS are the program's own (quorvel -v, quorvel -p NEW.ROM, ...).\n"
    "Runs as root on x86 Linux (x86-64 or i686); see quorvel(8), RUNNING ON LINUX.\n";

Options parse_options(int argc, char** argv)
{
    Options o;
    int i = 1;
    for (; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--") == 0) {
            ++i;
            break;
        }
        if (std::strncmp(a, "--", 2) != 0)
            break;  // the program's arguments start here
        std::string* value = nullptr;
        const char* name = nullptr;
        for (auto [n, v] : {std::pair{"--backup-dir", &o.backup_dir}, std::pair{"--describe-card", &o.describe_card},
                                 std::pair{"--restore", &o.restore}}) {
            const size_t len = std::strlen(n);
            if (std::strncmp(a, n, len) == 0 && (a[len] == 0 || a[len] == '=')) {
                name = n;
                value = v;
            }
        }
        if (value) {
            const char* eq = std::strchr(a, '=');
            if (eq)
                *value = eq + 1;
            else if (i + 1 < argc)
                *value = argv[++i];
            if (value->empty()) {
                o.error = std::string(name) + " needs a name (quorvel --help)";
                break;
            }
        } else if (std::strcmp(a, "--no-backup") == 0) {
            o.no_backup = true;
        } else if (std::strcmp(a, "--fast") == 0) {
            o.fast = true;
        } else if (std::strcmp(a, "--allow-bound-driver") == 0) {
            o.allow_bound_driver = true;
        } else if (std::strcmp(a, "--help") == 0) {
            o.help = true;
        } else if (std::strcmp(a, "--version") == 0) {
            o.version = true;
        } else {
            o.error = std::string("unknown option ") + a + " (quorvel --help)";
            break;
        }
    }
    o.first_program_arg = i;
    if (o.error.empty() && !o.describe_card.empty() && i < argc)
        o.error = "--describe-card runs no program: give no program arguments";
    if (o.error.empty() && !o.describe_card.empty() && !o.backup_dir.empty())
        o.error = "--describe-card writes no flash: give no --backup-dir";
    if (o.error.empty() && !o.restore.empty() && i < argc)
        o.error = "--restore runs no program: give no program arguments";
    if (o.error.empty() && !o.restore.empty() && !o.describe_card.empty())
        o.error = "--restore and --describe-card: one at a time";
    return o;
}

} // namespace linuxp
