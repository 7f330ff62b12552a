// Stop signals on Linux: taken at the next service, except between the
// flash write's begin and end, where they wait for its end.
#include "fake_pc.h"

#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <csignal>
#include <cstring>

#include "platform/common/signals.h"

namespace {

class Hold : public fakepc::FakePc {
protected:
    // Runs body in a child with the stop handlers installed; its status
    // (128 + signal for a stop) and what it wrote to fd 1.
    template <typename Body>
    std::pair<int, std::string> child(Body body)
    {
        int p[2];
        if (::pipe(p) != 0)
            return {-1, ""};
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(p[0]);
            ::dup2(p[1], 1);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 2);  // the held-stop line
            common::stop_install("quorvel", [](int sig) { ::_exit(128 + sig); });
            body();
            ::_exit(0);
        }
        ::close(p[1]);
        std::string out;
        char buf[256];
        ssize_t n;
        while ((n = ::read(p[0], buf, sizeof buf)) > 0)
            out.append(buf, static_cast<size_t>(n));
        ::close(p[0]);
        int st = 0;
        ::waitpid(pid, &st, 0);
        return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
    }
    static void say(const char* s) { (void)!::write(1, s, std::strlen(s)); }
};

TEST_F(Hold, AStopWaitsForTheEndOfTheFlashWrite)
{
    boot(fakepc::default_devices());
    auto [status, out] = child([this] {
        pc->flash_write_begin();
        ::raise(SIGTERM);
        uint32_t v = 0;
        pc->pcibios_read(0, 0x10, 0, 4, &v);  // services go on while it is held
        pc->port_in(0x61, 1);
        pc->delay_ms(1);
        say("written;");
        pc->flash_write_end();  // taken here
        say("after the end");
    });
    EXPECT_EQ(status, 128 + SIGTERM);
    EXPECT_EQ(out, "written;");
}

TEST_F(Hold, OtherwiseTheNextServiceTakesIt)
{
    boot(fakepc::default_devices());
    auto [status, out] = child([this] {
        ::raise(SIGINT);
        say("before;");
        pc->port_in(0x61, 1);
        say("after");
    });
    EXPECT_EQ(status, 128 + SIGINT);
    EXPECT_EQ(out, "before;");
}

} // namespace
