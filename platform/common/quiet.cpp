// Standard output into a memory file and back: flushed at both ends, so
// nothing buffered crosses over.
#include "platform/common/quiet.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>

namespace qv {

Quiet::Quiet()
{
    std::fflush(stdout);
    // When the memory file cannot be made, output is dropped instead and text() returns an empty
    // string.
    sink_ = ::memfd_create("quorvel-quiet", MFD_CLOEXEC);
    if (sink_ < 0)
        sink_ = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    saved_ = ::dup(STDOUT_FILENO);
    // Redirected only when the real output was kept, since the destructor could not bring it back
    // otherwise.
    if (sink_ >= 0 && saved_ >= 0)
        ::dup2(sink_, STDOUT_FILENO);
}

Quiet::~Quiet()
{
    // Before the switch back, or text still buffered would appear on the real output.
    std::fflush(stdout);
    if (saved_ >= 0) {
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }
    if (sink_ >= 0)
        ::close(sink_);
}

std::string Quiet::text()
{
    std::fflush(stdout);
    std::string out;
    if (sink_ < 0)
        return out;
    char buf[4096];
    off_t at = 0;
    ssize_t n;
    // pread leaves the file offset alone. Standard output shares that offset, so moving it would
    // make later prints overwrite earlier ones.
    while ((n = ::pread(sink_, buf, sizeof buf, at)) > 0) {
        out.append(buf, static_cast<size_t>(n));
        at += n;
    }
    return out;
}

// Trims line ends and spaces from the back, then cuts at the newline before: "ok\nno ROM \n" gives
// "no ROM".
std::string last_line(const std::string& text)
{
    size_t end = text.size();
    while (end > 0) {
        while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r' || text[end - 1] == ' '))
            --end;
        size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
        start = start == std::string::npos ? 0 : start + 1;
        if (end > start)
            return text.substr(start, end - start);
        end = start;
    }
    return "";
}

} // namespace qv
