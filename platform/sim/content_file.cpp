#include "platform/sim/content_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "platform/common/out_file.h"

namespace sim {

namespace {

// Rewrites a file that has other names (hard links) where it is, so that
// every name keeps seeing it; the size is the part's, unchanged.
bool write_in_place(const std::string& path, const std::string& target, const std::vector<uint8_t>& bytes,
                    std::string* err)
{
    int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        *err = path + ": cannot write: " + std::strerror(errno);
        return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *err = path + ": write failed: " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0 || ::fsync(fd) != 0 || ::close(fd) != 0) {
        *err = path + ": write failed: " + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace

// Reads a content file of exactly `size` bytes. Only a regular file is
// read, and only after its size is known to fit, so a device or a huge
// file can neither hang the boot nor exhaust memory.
Content read_content(const std::string& path, uint32_t size, std::vector<uint8_t>* out, std::string* why)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return Content::missing;
        *why = std::string("cannot read: ") + std::strerror(errno);
        return Content::error;
    }
    if (!S_ISREG(st.st_mode)) {
        *why = "not a regular file";
        return Content::error;
    }
    if (static_cast<uint64_t>(st.st_size) != size) {
        *why = "has " + std::to_string(static_cast<uint64_t>(st.st_size)) + " bytes, the part holds " +
               std::to_string(size);
        return Content::error;
    }
    errno = 0;
    std::ifstream f(path, std::ios::binary);
    out->assign(size, 0xFF);
    if (!f || !f.read(reinterpret_cast<char*>(out->data()), size) || f.gcount() != static_cast<std::streamsize>(size)) {
        *why = std::string("cannot read: ") + std::strerror(errno ? errno : EIO);
        return Content::error;
    }
    return Content::ok;
}

bool read_rom_file(const std::string& path, uint32_t max, std::vector<uint8_t>* out, std::string* why)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        *why = std::string("cannot read: ") + std::strerror(errno);
        return false;
    }
    if (S_ISREG(st.st_mode) && (st.st_size == 0 || static_cast<uint64_t>(st.st_size) > max)) {
        *why = "has " + std::to_string(static_cast<uint64_t>(st.st_size)) + " bytes, the ROM window holds 1 to " +
               std::to_string(max);
        return false;
    }
    const Content got = read_content(path, static_cast<uint32_t>(st.st_size), out, why);
    if (got == Content::missing)
        *why = std::string("cannot read: ") + std::strerror(ENOENT);
    return got == Content::ok;
}

// The content goes to the file the name leads to: through symbolic links
// to their target (replaced in the target's folder, made there when a
// link dangles), and in place when the file has hard links, so no name is
// cut loose from the card.
bool write_content(const std::string& path, const std::vector<uint8_t>& bytes, std::string* err)
{
    const std::string target = common::link_target(path);
    struct stat st;
    if (!target.empty() && ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1)
        return write_in_place(path, target, bytes, err);
    return common::replace_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                err);
}

} // namespace sim
