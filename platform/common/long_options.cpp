#include "platform/common/long_options.h"

#include <cstring>

namespace common {

namespace {

// The row `name` is, or null.
const LongOption* find_row(std::span<const LongOption> options, const std::string& name)
{
    for (const LongOption& o : options)
        if (name == o.name)
            return &o;
    return nullptr;
}

} // namespace

OptionsRead read_long_options(int argc, char** argv, int first, std::span<const LongOption> options,
                              const OptionSyntax& syntax)
{
    OptionsRead r;
    std::vector<bool> seen(options.size(), false);
    int i = first;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        if (syntax.program_args && a == "--") {
            ++i;
            break;
        }
        if (syntax.program_args && (a.size() < 3 || a.compare(0, 2, "--") != 0))
            break;
        const size_t eq = a.compare(0, 2, "--") == 0 ? a.find('=') : std::string::npos;
        const std::string name = a.substr(0, eq);
        const LongOption* o = find_row(options, name);
        if (!o) {
            r.error = "unknown option '" + name + "' " + syntax.unknown_hint;
            break;
        }
        if (seen[o - options.data()]) {
            r.error = name + " given twice";
            break;
        }
        seen[o - options.data()] = true;
        if (!o->value) {
            if (eq != std::string::npos) {
                r.error = name + " takes no value";
                break;
            }
            *o->flag = true;
            continue;
        }
        if (eq != std::string::npos)
            *o->value = a.substr(eq + 1);
        else if (i + 1 < argc)
            *o->value = argv[++i];
        if (o->value->empty()) {
            r.error = name + " needs " + o->need;
            break;
        }
    }
    r.next = i;
    return r;
}

std::vector<LongOption> door_option_rows(DoorOptions& o)
{
    return {
        {"--backup-dir", &o.backup_dir, nullptr, "a folder name"},
        {"--no-backup", nullptr, &o.no_backup, nullptr},
        {"--fast", nullptr, &o.fast, nullptr},
        {"--describe-card", &o.describe_card, nullptr, "a file name"},
        {"--restore", &o.restore, nullptr, "a backup file"},
        {"--help", nullptr, &o.help, nullptr},
        {"--version", nullptr, &o.version, nullptr},
    };
}

std::string door_options_clash(const DoorOptions& o, bool program_args)
{
    if (!o.describe_card.empty() && program_args)
        return "--describe-card runs no program: give no program arguments";
    if (!o.describe_card.empty() && !o.backup_dir.empty())
        return "--describe-card writes no flash: give no --backup-dir";
    if (!o.restore.empty() && program_args)
        return "--restore runs no program: give no program arguments";
    if (!o.restore.empty() && !o.describe_card.empty())
        return "--restore and --describe-card: one at a time";
    return {};
}

} // namespace common
