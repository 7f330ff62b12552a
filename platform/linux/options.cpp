#include "platform/linux/options.h"

#include <cstring>

namespace linuxp {

const char* const USAGE =
    "usage: quorvel [--allow-bound-driver] [--] [ARGS...]\n"
    "  --allow-bound-driver  touch a card although a kernel driver is bound to it\n"
    "  --help                this text\n"
    "ARGS are the program's own (quorvel -v, quorvel -p NEW.ROM, ...).\n"
    "Runs as root on x86-64 Linux; see quorvel(1), RUNNING ON LINUX.\n";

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
        if (std::strcmp(a, "--allow-bound-driver") == 0) {
            o.allow_bound_driver = true;
        } else if (std::strcmp(a, "--help") == 0) {
            o.help = true;
        } else {
            o.error = std::string("unknown option ") + a + " (quorvel --help)";
            break;
        }
    }
    o.first_program_arg = i;
    return o;
}

} // namespace linuxp
