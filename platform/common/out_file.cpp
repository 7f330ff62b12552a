#include "platform/common/out_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace common {

namespace {

std::string kind_of(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISFIFO(mode))
        return "a pipe (FIFO)";
    if (S_ISSOCK(mode))
        return "a socket";
    return "a special file";
}

std::string cannot(int e) { return std::string("cannot write: ") + std::strerror(e); }

} // namespace

bool same_file(const std::string& a, const std::string& b)
{
    struct stat sa, sb;
    const bool ea = ::stat(a.c_str(), &sa) == 0, eb = ::stat(b.c_str(), &sb) == 0;
    if (ea && eb)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    if (ea != eb)
        return false;
    const std::string ta = link_target(a), tb = link_target(b);
    return !ta.empty() && ta == tb;
}

std::string why_not_writable(const std::string& path)
{
    if (path.empty() || image::names_a_folder(path))
        return "names a folder, not a file";
    const std::string target = link_target(path);
    if (target.empty())
        return cannot(ELOOP);
    struct stat st;
    if (::stat(target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode))
            return kind_of(st.st_mode) + ", not a regular file";
    } else if (errno != ENOENT) {
        return cannot(errno);
    }
    // The new file is renamed into the folder: it must take one.
    const std::string dir = image::folder_of(target);
    if (::stat(dir.c_str(), &st) != 0)
        return cannot(errno);
    if (!S_ISDIR(st.st_mode))
        return cannot(ENOTDIR);
    if (::access(dir.c_str(), W_OK | X_OK) != 0)
        return cannot(errno);
    return {};
}

bool stage_file(const std::string& path, std::string_view bytes, Staged* s, std::string* why)
{
    *s = Staged{};
    s->path = path;
    if (!image::new_file_open(path.c_str(), image::Special::refuse, &s->file)) {
        *why = path + ": " + (s->file.refused ? kind_of(s->file.refused) + ", not a regular file" : cannot(errno));
        return false;
    }
    if (std::fwrite(bytes.data(), 1, bytes.size(), s->file.fp) != bytes.size()) {
        const int e = errno;
        image::new_file_abandon(&s->file);
        *why = path + ": " + cannot(e);
        return false;
    }
    if (!image::new_file_finish(&s->file)) {
        *why = path + ": " + cannot(errno);
        return false;
    }
    return true;
}

bool commit_file(Staged* s, std::string* why)
{
    if (!image::new_file_place(&s->file)) {
        *why = s->path + ": " + cannot(errno);
        return false;
    }
    return true;
}

void discard_file(Staged* s) { image::new_file_abandon(&s->file); }

bool replace_file(const std::string& path, std::string_view bytes, std::string* why)
{
    Staged s;
    return stage_file(path, bytes, &s, why) && commit_file(&s, why);
}

bool StagedFiles::add(const std::string& path, std::string_view bytes, std::string* why)
{
    files.emplace_back();
    if (stage_file(path, bytes, &files.back(), why))
        return true;
    files.pop_back();
    return false;
}

bool StagedFiles::commit(std::string* why)
{
    for (size_t i = 0; i < files.size(); ++i) {
        if (commit_file(&files[i], why))
            continue;
        // The new files that are in place already go again.
        for (size_t k = 0; k < i; ++k)
            if (!files[k].file.existed)
                ::unlink(files[k].file.target);
        return false;
    }
    return true;
}

StagedFiles::~StagedFiles()
{
    for (Staged& s : files)
        discard_file(&s);
}

} // namespace common
