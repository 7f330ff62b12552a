#include "platform/sim/machine_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "platform/common/file_lock.h"
#include "platform/common/out_file.h"

namespace sim {

namespace {

// A bare name yields "." and a name directly under the root yields "/", so the result can always
// be passed to stat or access. For example "a/b.bin" gives "a" and "/b.bin" gives "/".
std::string folder_of(const std::string& path)
{
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The index counts from 0, the key in the message from 1.
std::string card_key(size_t i) { return "card[" + std::to_string(i + 1) + "].flash.content"; }

} // namespace

bool check_outputs(const MachineSpec& sheet, const std::string& machine_path,
                   const std::vector<std::pair<std::string, std::string>>& outputs,
                   const std::vector<RunFile>& others, const BackupNames& backup, std::string* err)
{
    for (size_t k = 0; k < outputs.size(); ++k) {
        const auto& [option, out] = outputs[k];
        if (out.empty())
            continue;
        // A device or a pipe is written to, never replaced: a trace may
        // stream into one whatever else the run writes there.
        struct stat st {};
        if (::stat(out.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            continue;
        std::string what;
        if (!machine_path.empty() && common::same_file(out, machine_path))
            what = "the machine file";
        for (size_t i = 0; what.empty() && i < sheet.cards.size(); ++i) {
            const auto& f = sheet.cards[i].flash;
            if (f && !f->content_path.empty() && common::same_file(out, f->content_path))
                what = "the content file of card[" + std::to_string(i + 1) + "]";
        }
        for (size_t i = 0; what.empty() && i < others.size(); ++i)
            if (!others[i].name.empty() && common::same_file(out, others[i].name))
                what = others[i].what;
        for (size_t i = 0; what.empty() && i < k; ++i)
            if (!outputs[i].second.empty() && common::same_file(out, outputs[i].second))
                what = "the " + outputs[i].first + " file too";
        // The backup's own names in its folder, the kept copies and the
        // temporary ones it compares.
        if (what.empty() && !backup.folder.empty()) {
            const std::string target = common::link_target(out);
            const size_t slash = target.find_last_of('/');
            const std::string base = target.substr(slash + 1);
            if (target.substr(0, slash) == common::link_target(backup.folder) &&
                (base.rfind(backup.prefix, 0) == 0 || base.rfind("." + backup.prefix, 0) == 0))
                what = "a name the backup takes in " + backup.folder;
        }
        if (!what.empty()) {
            *err = "quorvel-sim: " + option + " " + out + ": is " + what + " (nothing written)";
            return false;
        }
    }
    return true;
}

bool check_content_writable(const MachineSpec& sheet, std::string* err)
{
    for (size_t i = 0; i < sheet.cards.size(); ++i) {
        const auto& f = sheet.cards[i].flash;
        if (!f || f->content_path.empty())
            continue;
        // Written back through its links, in the folder of their target:
        // that folder is the one named when it is not this name's.
        const std::string target = common::link_target(f->content_path);
        struct stat st {};
        const bool link = ::lstat(f->content_path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
        const std::string dir = link ? folder_of(target) : folder_of(f->content_path);
        const std::string its_folder = link ? "the folder of the file it links to, " + dir + "," : "its folder";
        std::string why;
        if (target.empty()) {
            why = std::string("cannot read: ") + std::strerror(ELOOP);
        } else if (::stat(target.c_str(), &st) == 0) {
            if (S_ISREG(st.st_mode) && ::access(target.c_str(), W_OK) != 0)
                why = std::string("cannot be written back: ") + std::strerror(errno);
            else if (S_ISREG(st.st_mode) && st.st_nlink == 1 && ::access(folder_of(target).c_str(), W_OK | X_OK) != 0)
                why = its_folder + " cannot be written: " + std::strerror(errno);
        } else if (errno != ENOENT && errno != ENOTDIR) {
            why = std::string("cannot read: ") + std::strerror(errno);
        } else if (::stat(dir.c_str(), &st) != 0) {
            why = "no folder " + dir + " to write it in: " + std::strerror(errno);
        } else if (!S_ISDIR(st.st_mode)) {
            why = dir + " is not a folder";
        } else if (::access(dir.c_str(), W_OK | X_OK) != 0) {
            why = its_folder + " cannot be written: " + std::strerror(errno);
        }
        if (!why.empty()) {
            *err = sheet.source + ": " + card_key(i) + ": " + f->content + ": " + why;
            return false;
        }
    }
    return true;
}

bool lock_run_files(const MachineSpec& sheet, const std::string& state_path, std::string* err)
{
    // A missing content file is locked through its folder until it exists;
    // each folder once (a second lock in this process would wait on the first).
    std::vector<std::string> names, missing;
    std::set<std::string> folders;
    for (const auto& c : sheet.cards) {
        if (!c.flash || c.flash->content_path.empty())
            continue;
        struct stat st {};
        if (::stat(c.flash->content_path.c_str(), &st) == 0) {
            if (S_ISREG(st.st_mode))  // anything else is refused by the boot
                names.push_back(c.flash->content_path);
        } else {
            // The folder the file will be made in: a dangling link's target's.
            missing.push_back(c.flash->content_path);
            const std::string target = common::link_target(c.flash->content_path);
            const bool link = ::lstat(c.flash->content_path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
            const std::string folder = folder_of(link && !target.empty() ? target : c.flash->content_path);
            if (folders.insert(common::link_target(folder + "/.")).second)
                names.push_back(folder);
        }
    }
    struct stat st {};
    if (!state_path.empty() && ::stat(state_path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        names.push_back(state_path);
    auto lock = [err](const std::string& name) {
        int fd = -1, e = 0;
        switch (common::lock_file(name.c_str(), common::LOCK_WAIT_MS, &fd, &e)) {
        case common::LockResult::locked:
            return true;  // held until the process ends
        case common::LockResult::busy:
            *err = "quorvel-sim: " + name + ": in use by another run (locked for " +
                   std::to_string(common::LOCK_WAIT_MS / 1000) + " s); one run per card at a time";
            return false;
        case common::LockResult::failed:
            *err = "quorvel-sim: " + name + ": cannot lock: " + std::strerror(e);
            return false;
        }
        return false;
    };
    for (const std::string& name : names)
        if (!lock(name))
            return false;
    // A run that held a folder may have made the file meanwhile: a run that
    // came since holds the file, not the folder.
    for (const std::string& path : missing)
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !lock(path))
            return false;
    return true;
}

} // namespace sim
