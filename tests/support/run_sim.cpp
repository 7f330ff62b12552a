#include "tests/support/run_sim.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <fstream>

// Sized from the file and read in large pieces: a stream grown by doubling
// faulted in and copied a traced run's hundreds of MB several times over.
std::string read_file_bytes(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "";
    std::string bytes;
    struct stat st;
    // The size only reserves memory; the loop reads to the end, so a file that grows or reports
    // size 0 still comes back whole.
    if (::fstat(fd, &st) == 0 && st.st_size > 0)
        bytes.reserve(static_cast<size_t>(st.st_size));
    char chunk[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        // A read error ends the loop like end of file, and the bytes read so far are returned.
        if (n <= 0)
            break;
        bytes.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    return bytes;
}

std::string example_file(const std::string& rel)
{
    return read_file_bytes(source_dir() + "/examples/" + rel);
}

bool write_file_bytes(const std::string& path, const std::string& bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

std::string make_temp_dir()
{
    const char* t = std::getenv("TMPDIR");
    std::string tmpl = std::string(t && *t ? t : "/tmp") + "/qvsim-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable buffer with its own terminating
    // null.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data()))
        return "";
    return buf.data();
}

ScratchDir::~ScratchDir()
{
    // The error_code overload reports failures here instead of throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

int ScratchDir::sh(const std::string& cmd) const
{
    // The cd happens in the shell, so the test process keeps its own working directory, and a
    // failed cd skips cmd. The quoting requires a path without a single quote.
    std::string full = "cd '" + path + "' && " + cmd;
    int st = std::system(full.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

namespace {

// Empties a folder depth first, since rmdir only removes an empty one.
void remove_tree(const std::string& path)
{
    if (DIR* d = ::opendir(path.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n == "." || n == "..")
                continue;
            std::string p = path + "/" + n;
            struct stat st;
            // lstat does not follow links: a link to a folder is unlinked, and what it points to
            // stays untouched.
            if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                remove_tree(p);
            else
                ::unlink(p.c_str());
        }
        ::closedir(d);
    }
    ::rmdir(path.c_str());
}

} // namespace

SimResult run_sim(const SimRun& run)
{
    SimResult res;
    std::string dir = make_temp_dir();
    if (dir.empty()) {
        res.err = "run_sim: cannot make a temporary folder";
        return res;
    }
    res.dir = dir;
    for (const auto& [name, bytes] : run.files)
        write_file_bytes(dir + "/" + name, bytes);
    if (run.with_kilnmark)
        write_file_bytes(dir + "/kilnmark.cfg", read_file_bytes(source_dir() + "/examples/kilnmark.cfg"));

    std::vector<std::string> args = {sim_bin()};
    if (!run.machine_toml.empty()) {
        write_file_bytes(dir + "/machine.toml", run.machine_toml);
        args.push_back("--machine");
        args.push_back("machine.toml");
    }
    args.push_back("--state");
    args.push_back("state.toml");
    for (const auto& a : run.sim_args)
        args.push_back(a);
    args.push_back("--");
    for (const auto& a : run.args)
        args.push_back(a);

    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // Close-on-exec: a run started from another thread at the same time
    // must not inherit these pipes. A program that kept another run's
    // input open would leave that run waiting for the end of its input.
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) {
        res.err = "run_sim: pipe failed";
        return res;
    }
    // posix_spawn, not fork: a sanitized test process is large, and a
    // fork copies its page tables and makes each page copy-on-write for
    // the parent until the child has called exec. The copies made by
    // dup2 stay open across exec.
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    ::posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    ::posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    pid_t pid = -1;
    const int spawn_error = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawn_error != 0) {
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            ::close(fd);
        res.status = 127;
        res.err = std::string("run_sim: cannot start ") + argv[0] + ": " + std::strerror(spawn_error);
        return res;
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);

    // Feed stdin and drain both outputs together, so no pipe fills up.
    ::signal(SIGPIPE, SIG_IGN);
    ::fcntl(in[1], F_SETFL, O_NONBLOCK);
    size_t fed = 0;
    int in_fd = in[1];
    if (run.stdin_text.empty()) {
        ::close(in_fd);
        in_fd = -1;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(run.timeout_s);
    bool timed_out = false;
    int open_outputs = 2;
    while (open_outputs > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        pollfd p[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in_fd, POLLOUT, 0}};
        int n = ::poll(p, in_fd >= 0 ? 3 : 2, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR)
            continue;
        for (int k = 0; k < 2; ++k) {
            if (p[k].fd < 0 || !(p[k].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[4096];
            ssize_t r = ::read(p[k].fd, buf, sizeof buf);
            if (r > 0) {
                (k == 0 ? res.out : res.err).append(buf, static_cast<size_t>(r));
            } else if (r == 0 || errno != EINTR) {
                ::close(p[k].fd);
                (k == 0 ? out[0] : err[0]) = -1;
                --open_outputs;
            }
        }
        if (in_fd >= 0 && (p[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t w = ::write(in_fd, run.stdin_text.data() + fed, run.stdin_text.size() - fed);
            if (w > 0)
                fed += static_cast<size_t>(w);
            if (w < 0 && errno != EAGAIN && errno != EINTR)
                fed = run.stdin_text.size();
            if (fed >= run.stdin_text.size()) {
                ::close(in_fd);
                in_fd = -1;
            }
        }
    }
    if (timed_out)
        ::kill(pid, SIGKILL);
    for (int fd : {in_fd, out[0], err[0]})
        if (fd >= 0)
            ::close(fd);
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    if (timed_out) {
        res.status = -1;
        res.err += "\nrun_sim: timeout";
    } else if (WIFEXITED(wstatus)) {
        res.status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        res.status = 128 + WTERMSIG(wstatus);
    }

    res.state_toml = read_file_bytes(dir + "/state.toml");
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            struct stat st;
            if (n == "state.toml" || n == "machine.toml" || ::stat((dir + "/" + n).c_str(), &st) != 0 ||
                !S_ISREG(st.st_mode))
                continue;
            res.files_after[n] = read_file_bytes(dir + "/" + n);
        }
        ::closedir(d);
    }
    if (!run.keep_dir) {
        remove_tree(dir);
        res.dir.clear();
    }
    return res;
}
