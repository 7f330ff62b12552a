#include "platform/linux/options.h"

#include <vector>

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
    std::vector<common::LongOption> rows = common::door_option_rows(o);
    rows.push_back({"--allow-bound-driver", nullptr, &o.allow_bound_driver, nullptr});
    const common::OptionsRead r = common::read_long_options(argc, argv, 1, rows, {true, "(quorvel --help)"});
    o.first_program_arg = r.next;
    o.error = r.error.empty() ? common::door_options_clash(o, r.next < argc) : r.error;
    return o;
}

} // namespace linuxp
