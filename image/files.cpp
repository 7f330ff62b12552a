#include "image/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace image {

namespace {

// The temporaries not yet committed, removed when the run ends first (a
// stop signal taken while a save reads the card ends it with exit()).
constexpr int MAX_PENDING = 16;
char g_pending[MAX_PENDING][sizeof NewFile{}.temp];
bool g_cleanup_registered = false;

void remove_pending()
{
    for (auto& p : g_pending)
        if (p[0]) {
            ::unlink(p);
            p[0] = 0;
        }
}

void note_pending(const char* temp)
{
    if (!g_cleanup_registered)
        g_cleanup_registered = std::atexit(remove_pending) == 0;
    for (auto& p : g_pending)
        if (!p[0]) {
            std::snprintf(p, sizeof p, "%s", temp);
            return;
        }
}

void forget_pending(const char* temp)
{
    for (auto& p : g_pending)
        if (p[0] && std::strcmp(p, temp) == 0)
            p[0] = 0;
}

// As many links as the kernel follows before it gives up (ELOOP).
constexpr int MAX_LINK_HOPS = 40;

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

// A name that leads to no regular file, written as it is. Without
// O_NONBLOCK a pipe that nobody reads would wait here.
bool open_in_place(const char* path, NewFile* nf)
{
    const int fd = ::open(path, O_WRONLY | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    nf->fp = ::fdopen(fd, "wb");
    if (!nf->fp) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return false;
    }
    return true;
}

// mkstemp makes the file 0600: a file replaced keeps its mode and, where
// the user may give them, its owner and group (a run as root would make it
// root's); where the owner cannot be kept, no set-ID bit goes to another
// owner. A new file gets what the umask allows. Both are set once the
// content is written, the mode after the owner: a write or a change of
// owner clears the set-ID bits.
bool take_owner_and_mode(int fd, const NewFile& nf)
{
    mode_t mode = nf.mode;
    if (nf.existed && ::fchown(fd, nf.uid, nf.gid) != 0)
        mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    return ::fchmod(fd, mode) == 0;
}

bool fail(NewFile* nf, int e)
{
    new_file_abandon(nf);
    errno = e;
    return false;
}

} // namespace

FILE* open_input(const char* path, uint64_t max, Input* why)
{
    Input dummy;
    Input& w = why ? *why : dummy;
    w = Input::cannot_open;
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    int refused = 0;
    if (::fstat(fd, &st) != 0) {
        refused = errno;
    } else if (!S_ISREG(st.st_mode)) {
        w = Input::not_regular;
        refused = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    } else if (static_cast<uint64_t>(st.st_size) > max) {
        w = Input::too_large;
        refused = EFBIG;
    }
    FILE* f = refused ? nullptr : ::fdopen(fd, "rb");
    if (!f) {
        refused = refused ? refused : errno;
        ::close(fd);
        errno = refused;
        return nullptr;
    }
    w = Input::ok;
    return f;
}

bool read_input(const char* path, uint64_t max, std::vector<uint8_t>* out, Input* why)
{
    Input dummy;
    Input& w = why ? *why : dummy;
    FILE* f = open_input(path, max, &w);
    if (!f)
        return false;
    out->clear();
    uint8_t buf[65536];
    size_t n;
    // A file that grows while it is read is still read no further than max.
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && out->size() <= max)
        out->insert(out->end(), buf, buf + n);
    const bool ok = !std::ferror(f) && out->size() <= max;
    std::fclose(f);
    if (!ok)
        w = out->size() > max ? Input::too_large : Input::cannot_read;
    return ok;
}

std::string folder_of(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool names_a_folder(const std::string& path)
{
    const std::string base = base_of(path);
    return !path.empty() && (path.back() == '/' || base == "." || base == "..");
}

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

bool new_file_open(const char* path, Special special, NewFile* nf)
{
    *nf = NewFile{};
    if (!path[0]) {
        errno = ENOENT;  // as open("") says: no such file can be made
        return false;
    }
    if (names_a_folder(path)) {
        nf->refused = S_IFDIR;
        errno = EISDIR;  // a folder's name: no file goes there
        return false;
    }
    // The kernel follows the name first: /dev/stdout's link to a pipe
    // (pipe:[N]) leads nowhere when read as text.
    struct stat st;
    if (::stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
        if (special == Special::in_place)
            return open_in_place(path, nf);
        nf->refused = st.st_mode & S_IFMT;
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    const std::string target = link_target(path);
    if (target.empty()) {
        errno = ELOOP;
        return false;
    }
    nf->existed = ::stat(target.c_str(), &st) == 0;
    if (nf->existed && !S_ISREG(st.st_mode)) {
        errno = EEXIST;  // a file that became something else meanwhile
        nf->existed = false;
        return false;
    }
    if (static_cast<size_t>(std::snprintf(nf->target, sizeof nf->target, "%s", target.c_str())) >=
            sizeof nf->target ||
        static_cast<size_t>(std::snprintf(nf->temp, sizeof nf->temp, "%s.tmpXXXXXX", target.c_str())) >=
            sizeof nf->temp) {
        *nf = NewFile{};
        errno = ENAMETOOLONG;
        return false;
    }
    const int fd = ::mkstemp(nf->temp);
    if (fd < 0) {
        const int e = errno;
        *nf = NewFile{};
        errno = e;
        return false;
    }
    note_pending(nf->temp);
    if (nf->existed) {
        nf->mode = st.st_mode & 07777;
        nf->uid = st.st_uid;
        nf->gid = st.st_gid;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        nf->mode = 0666 & ~mask;
    }
    nf->fp = ::fdopen(fd, "wb");
    if (!nf->fp) {
        const int e = errno;
        ::close(fd);
        return fail(nf, e);
    }
    return true;
}

bool new_file_finish(NewFile* nf)
{
    if (!nf->fp)
        return false;
    // A device or a pipe written in place takes no fsync (a pipe refuses it).
    const bool written = std::fflush(nf->fp) == 0 && !std::ferror(nf->fp) &&
                         (!nf->temp[0] || (take_owner_and_mode(::fileno(nf->fp), *nf) &&
                                           ::fsync(::fileno(nf->fp)) == 0));
    int e = errno;
    const bool closed = std::fclose(nf->fp) == 0;
    if (written && !closed)
        e = errno;
    nf->fp = nullptr;
    if (written && closed)
        return true;
    return fail(nf, e);
}

bool new_file_place(NewFile* nf)
{
    if (!nf->temp[0])
        return true;  // written in place
    if (::rename(nf->temp, nf->target) != 0)
        return fail(nf, errno);
    forget_pending(nf->temp);
    nf->temp[0] = 0;
    const int dfd = ::open(folder_of(nf->target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

bool new_file_commit(NewFile* nf)
{
    return new_file_finish(nf) && new_file_place(nf);
}

void new_file_abandon(NewFile* nf)
{
    if (nf->fp) {
        std::fclose(nf->fp);
        nf->fp = nullptr;
    }
    if (nf->temp[0]) {
        ::unlink(nf->temp);
        forget_pending(nf->temp);
        nf->temp[0] = 0;
    }
}

} // namespace image
