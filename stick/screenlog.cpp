// The boot stick's screen recorder: runs a command on a terminal of its
// own (a pseudo-terminal), so that the program sees a terminal there as
// on the screen (its banner colours and cursor moves work), and copies
// everything the command writes to the screen, to a log file and to any
// copies named (the serial console). Keys typed on the screen go to the
// command.
//
//   stick-screenlog [-c COPY]... LOG COMMAND [ARGUMENT...]
//
// Exit status: the command's, 128 + the signal that ended it, or 125 when
// the command could not be started.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int MAX_COPIES = 4;
constexpr int FAILED = 125;

// A copy that fails (a serial port that went away) is dropped; the
// screen and the log are kept as long as they take the bytes.
bool write_all(int fd, const char* p, size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

int usage()
{
    std::fprintf(stderr, "usage: stick-screenlog [-c COPY]... LOG COMMAND [ARGUMENT...]\n");
    return FAILED;
}

}  // namespace

int main(int argc, char** argv)
{
    int copies[MAX_COPIES];
    int ncopies = 0;
    int i = 1;
    while (i + 1 < argc && std::strcmp(argv[i], "-c") == 0) {
        if (ncopies == MAX_COPIES)
            return usage();
        const int fd = ::open(argv[i + 1], O_WRONLY | O_NOCTTY | O_CLOEXEC | O_APPEND);
        if (fd >= 0)
            copies[ncopies++] = fd;
        i += 2;
    }
    if (argc - i < 2)
        return usage();
    const int log = ::open(argv[i], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log < 0) {
        std::fprintf(stderr, "stick-screenlog: %s: %s\n", argv[i], std::strerror(errno));
        return FAILED;
    }
    char** command = argv + i + 1;

    // The command's terminal takes the screen's size and modes.
    winsize ws{};
    const bool have_size = ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0;
    termios saved{};
    const bool keys_tty = ::tcgetattr(STDIN_FILENO, &saved) == 0;
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, keys_tty ? &saved : nullptr, have_size ? &ws : nullptr);
    if (pid < 0) {
        std::fprintf(stderr, "stick-screenlog: no terminal for the command: %s\n", std::strerror(errno));
        return FAILED;
    }
    if (pid == 0) {
        ::execvp(command[0], command);
        std::fprintf(stderr, "stick-screenlog: %s: %s\n", command[0], std::strerror(errno));
        _exit(FAILED);
    }
    // Keys pass as typed: the command's terminal echoes and edits them.
    if (keys_tty) {
        termios raw = saved;
        ::cfmakeraw(&raw);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }

    pollfd fds[2] = {{master, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    char buf[4096];
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[0].revents != 0) {
            // EIO once the command and everything it started closed the terminal.
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            const size_t len = static_cast<size_t>(n);
            write_all(STDOUT_FILENO, buf, len);
            write_all(log, buf, len);
            for (int c = 0; c < ncopies; ++c)
                if (copies[c] >= 0 && !write_all(copies[c], buf, len)) {
                    ::close(copies[c]);
                    copies[c] = -1;
                }
        }
        if (fds[1].revents != 0) {
            const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            if (n > 0)
                write_all(master, buf, static_cast<size_t>(n));
            else if (n == 0 || errno != EINTR)
                fds[1].fd = -1;  // no more keys: the command reads its end of input
        }
    }
    if (keys_tty)
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (::fsync(log) != 0 && errno != EINVAL)
        std::fprintf(stderr, "stick-screenlog: the log was not written whole: %s\n", std::strerror(errno));
    ::close(log);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
