#include "image/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace image {

namespace {

// The temporaries not yet committed, removed when the run ends first (a
// stop signal taken while a save reads the card ends it with exit()).
constexpr int MAX_PENDING = 4;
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

// A name that exists and is no regular file (a device, a pipe): written
// in place. Without O_NONBLOCK a pipe that nobody reads would wait here.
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

bool new_file_open(const char* path, NewFile* nf)
{
    *nf = NewFile{};
    if (!path[0]) {
        errno = ENOENT;  // as open("") says: no such file can be made
        return false;
    }
    struct stat st;
    const bool exists = ::stat(path, &st) == 0;
    if (exists && !S_ISREG(st.st_mode))
        return open_in_place(path, nf);

    // Through a symbolic link to its target; a dangling link has none.
    struct stat lst;
    if (::lstat(path, &lst) == 0 && S_ISLNK(lst.st_mode)) {
        char* real = ::realpath(path, nullptr);
        if (!real)
            return false;
        const int n = std::snprintf(nf->target, sizeof nf->target, "%s", real);
        std::free(real);
        if (n < 0 || static_cast<size_t>(n) >= sizeof nf->target) {
            errno = ENAMETOOLONG;
            return false;
        }
    } else if (static_cast<size_t>(std::snprintf(nf->target, sizeof nf->target, "%s", path)) >= sizeof nf->target) {
        errno = ENAMETOOLONG;
        return false;
    }
    if (static_cast<size_t>(std::snprintf(nf->temp, sizeof nf->temp, "%s.XXXXXX", nf->target)) >= sizeof nf->temp) {
        errno = ENAMETOOLONG;
        return false;
    }
    const int fd = ::mkstemp(nf->temp);
    if (fd < 0) {
        nf->temp[0] = 0;
        return false;
    }
    note_pending(nf->temp);
    // mkstemp makes the file 0600: a file replaced keeps its mode and, where
    // the user may give them, its owner and group; a new one gets what the
    // umask allows.
    if (exists) {
        ::fchmod(fd, st.st_mode & 07777);
        if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
            // Not ours to give: the file is the writer's, as a new one would be.
        }
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, 0666 & ~mask);
    }
    nf->fp = ::fdopen(fd, "wb");
    if (!nf->fp) {
        const int e = errno;
        ::close(fd);
        new_file_abandon(nf);
        errno = e;
        return false;
    }
    return true;
}

bool new_file_commit(NewFile* nf)
{
    if (!nf->fp)
        return false;
    const bool written = std::fflush(nf->fp) == 0 && !std::ferror(nf->fp);
    int e = errno;
    const bool closed = std::fclose(nf->fp) == 0;
    if (written && !closed)
        e = errno;
    nf->fp = nullptr;
    if (!nf->temp[0])
        return written && closed;  // written in place
    if (written && closed && ::rename(nf->temp, nf->target) == 0) {
        forget_pending(nf->temp);
        nf->temp[0] = 0;
        return true;
    }
    if (written && closed)
        e = errno;
    new_file_abandon(nf);
    errno = e;
    return false;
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
