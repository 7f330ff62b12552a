#include "platform/common/console.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "hw/platform.h"

namespace common {

namespace {

// VGA colour number (blue = 1, green = 2, red = 4) to the ANSI one.
constexpr int ANSI_OF_VGA[8] = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr int ROWS = 25, COLS = 80;

} // namespace

namespace {

// Sets the terminal's mode even from a background process group, which
// would otherwise be stopped (SIGTTOU) at the very moment it puts the
// terminal back. Plain system calls only: a signal's handler uses it.
bool set_mode(int fd, const termios& t) noexcept
{
    sigset_t ttou, old;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    ::sigprocmask(SIG_BLOCK, &ttou, &old);
    const bool ok = ::tcsetattr(fd, TCSANOW, &t) == 0;
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    return ok;
}

} // namespace

Console::Console(int in_fd, FILE* out, Echo echo) : in_fd_(in_fd), out_(out), follow_(echo == Echo::follow_cursor)
{
    out_tty_ = out_ && ::isatty(::fileno(out_));
    // Only the foreground job reads keys; a run in the background leaves
    // the terminal to the shell.
    const pid_t fg = ::isatty(in_fd_) ? ::tcgetpgrp(in_fd_) : -1;
    const bool background = fg >= 0 && fg != ::getpgrp();
    if (::isatty(in_fd_) && !background && ::tcgetattr(in_fd_, &saved_) == 0) {
        termios raw = saved_;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        raw_ = set_mode(in_fd_, raw);
    }
}

Console::~Console() { restore(); }

void Console::restore() noexcept
{
    if (raw_)
        set_mode(in_fd_, saved_);
    raw_ = false;
}

void Console::write_char(uint8_t ch, uint8_t attr, uint16_t count)
{
    if (!out_ || count == 0)
        return;
    if (out_tty_) {
        const int fg = attr & 0x07, bg = (attr >> 4) & 0x07;
        std::fprintf(out_, "\x1b[0;%s%d;%dm", (attr & 0x80) ? "5;" : "", ((attr & 0x08) ? 90 : 30) + ANSI_OF_VGA[fg],
                     40 + ANSI_OF_VGA[bg]);
    }
    for (uint16_t i = 0; i < count; ++i)
        std::fputc(ch, out_);
    if (out_tty_ && follow_)
        std::fprintf(out_, "\x1b[0m\x1b[%uD", static_cast<unsigned>(count));  // 09h leaves the cursor
    else if (out_tty_)
        std::fputs("\x1b[0m", out_);
    std::fflush(out_);
}

void Console::get_cursor(uint8_t* row, uint8_t* col) const
{
    *row = row_;
    *col = col_;
}

void Console::set_cursor(uint8_t row, uint8_t col)
{
    if (row >= ROWS)
        row = ROWS - 1;
    if (col >= COLS)
        col = COLS - 1;
    if (out_ && out_tty_ && follow_) {
        if (row > row_)
            std::fprintf(out_, "\x1b[%uB", static_cast<unsigned>(row - row_));
        if (row < row_)
            std::fprintf(out_, "\x1b[%uA", static_cast<unsigned>(row_ - row));
        if (col > col_)
            std::fprintf(out_, "\x1b[%uC", static_cast<unsigned>(col - col_));
        if (col < col_)
            std::fprintf(out_, "\x1b[%uD", static_cast<unsigned>(col_ - col));
        std::fflush(out_);
    }
    row_ = row;
    col_ = col;
}

int Console::read_key(int stop_fd, void (*stop_check)())
{
    if (pushback_ != -2) {
        const int k = pushback_;
        pushback_ = -2;
        return k;
    }
    if (eof_)
        return hw::KEY_NONE;
    for (;;) {
        if (stop_check)
            stop_check();
        pollfd p[2] = {{in_fd_, POLLIN, 0}, {stop_fd, POLLIN, 0}};
        const int r = ::poll(p, stop_fd >= 0 ? 2 : 1, -1);
        if (r < 0 && errno == EINTR)
            continue;
        if (r > 0 && p[0].revents == 0)
            continue;  // only the stop pipe: taken at the top
        unsigned char c;
        const ssize_t n = ::read(in_fd_, &c, 1);
        if (n == 1)
            return c;
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        eof_ = true;
        return hw::KEY_NONE;
    }
}

int Console::getch(int stop_fd, void (*stop_check)()) { return read_key(stop_fd, stop_check); }

bool Console::kbhit(int stop_fd, void (*stop_check)())
{
    if (pushback_ != -2 || eof_)
        return true;
    pollfd p{in_fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, 0);
    if (r > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) {
        pushback_ = read_key(stop_fd, stop_check);  // a key, or end of input: both end a wait
        return true;
    }
    if (r < 0 && errno != EINTR) {
        eof_ = true;
        return true;
    }
    return false;
}

} // namespace common
