#include "platform/common/out_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace common {

namespace {

// As many links as the kernel follows before it gives up (ELOOP).
constexpr int MAX_LINK_HOPS = 40;

std::string folder_of(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The name with "." parts and doubled slashes left out, for a name whose
// folder does not exist (nothing to resolve).
std::string lexical(const std::string& path)
{
    std::string out;
    size_t i = 0;
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos)
            j = path.size();
        const std::string part = path.substr(i, j - i);
        if (!part.empty() && part != ".")
            out += (out.empty() && path[0] != '/' ? "" : "/") + part;
        i = j + 1;
    }
    return out.empty() ? (!path.empty() && path[0] == '/' ? "/" : ".") : out;
}

// An absolute name for a file that may not exist yet: its folder resolved
// and its own name; in a folder that does not exist either, the name as
// it reads from the working directory.
std::string place_of(const std::string& path)
{
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf))
        return buf;
    if (!::realpath(folder_of(path).c_str(), buf)) {
        if (!path.empty() && path[0] == '/')
            return lexical(path);
        return ::realpath(".", buf) ? lexical(std::string(buf) + "/" + path) : lexical(path);
    }
    const std::string dir = buf;
    return (dir == "/" ? "" : dir) + "/" + base_of(path);
}

std::string kind_of(const struct stat& st)
{
    if (S_ISDIR(st.st_mode))
        return "a folder";
    if (S_ISCHR(st.st_mode))
        return "a character device";
    if (S_ISBLK(st.st_mode))
        return "a block device";
    if (S_ISFIFO(st.st_mode))
        return "a pipe (FIFO)";
    if (S_ISSOCK(st.st_mode))
        return "a socket";
    return "a special file";
}

std::string cannot(int e) { return std::string("cannot write: ") + std::strerror(e); }

bool write_all(int fd, std::string_view bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

std::string link_target(const std::string& path)
{
    std::string p = path;
    for (int hop = 0; hop < MAX_LINK_HOPS; ++hop) {
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return place_of(p);
        std::vector<char> to(PATH_MAX);
        const ssize_t n = ::readlink(p.c_str(), to.data(), to.size() - 1);
        if (n < 0)
            return place_of(p);
        const std::string next(to.data(), static_cast<size_t>(n));
        // A relative link is read from the folder that holds it.
        p = next[0] == '/' ? next : folder_of(p) + "/" + next;
    }
    return {};
}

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
    if (path.empty() || path.back() == '/' || base_of(path) == "." || base_of(path) == "..")
        return "names a folder, not a file";
    const std::string target = link_target(path);
    if (target.empty())
        return cannot(ELOOP);
    struct stat st;
    if (::stat(target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode))
            return kind_of(st) + ", not a regular file";
    } else if (errno != ENOENT) {
        return cannot(errno);
    }
    // The new file is renamed into the folder: it must take one.
    const std::string dir = folder_of(target);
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
    s->target = link_target(path);
    if (s->target.empty()) {
        *why = path + ": " + cannot(ELOOP);
        return false;
    }
    struct stat old;
    s->existed = ::stat(s->target.c_str(), &old) == 0;
    if (s->existed && !S_ISREG(old.st_mode)) {
        *why = path + ": " + kind_of(old) + ", not a regular file";
        return false;
    }
    std::string name = s->target + ".tmpXXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        *why = path + ": " + cannot(errno);
        return false;
    }
    bool ok = write_all(fd, bytes);
    int e = errno;
    if (ok) {
        // The replaced file's owner keeps it (a run as root would make it
        // root's); where that cannot be, no set-ID bit goes to another owner.
        mode_t mode;
        if (s->existed) {
            mode = old.st_mode & 07777;
            if (::fchown(fd, old.st_uid, old.st_gid) != 0)
                mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
        } else {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            mode = 0666 & ~mask;
        }
        ok = ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
        e = errno;
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        e = errno;
    }
    if (!ok) {
        ::unlink(name.c_str());
        *why = path + ": " + cannot(e);
        return false;
    }
    s->tmp = name;
    return true;
}

bool commit_file(Staged* s, std::string* why)
{
    if (::rename(s->tmp.c_str(), s->target.c_str()) != 0) {
        *why = s->path + ": " + cannot(errno);
        discard_file(s);
        return false;
    }
    s->tmp.clear();
    const int dfd = ::open(folder_of(s->target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

void discard_file(Staged* s)
{
    if (!s->tmp.empty())
        ::unlink(s->tmp.c_str());
    s->tmp.clear();
}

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
            if (!files[k].existed)
                ::unlink(files[k].target.c_str());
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
