// quorvel-sim and stop signals during a program command: held from the
// first erase to the end of the verify on each road, a signal that was
// ignored at start (nohup) stays ignored, and a reader of the output that
// went away (SIGPIPE) stops nothing.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <csignal>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/run_sim.h"

namespace {

struct Road {
    const char* name;
    const char* machine;       // in examples/machines
    const char* content;       // the machine's content file name
    const char* card_rom;      // its content at the start, from examples/machines ("": card_mkbios)
    const char* card_mkbios;   // mkbios options for that content
    const char* image_mkbios;  // mkbios options for the new image ("": image_file)
    const char* image_file;    // in examples/machines
    int sig;                   // the stop sent while it writes
    const char* report;        // the verify's result, printed before the held stop is taken
    int probe_holds;           // holds of the probes that write before the program's own
};

const Road ROADS[] = {
    {"AtiParallel", "ati-agp.toml", "ati-agp.rom", "", "--device 0x4E44 --size 64k", "--device 0x4E44 --number 9", "",
     SIGINT, "65536 of 65536 bytes verified.\n", 1},
    {"AtiSerial", "ati-sf-sst.toml", "ati-sf-sst.rom", "", "--device 0x4150 --size 64k", "--device 0x4150 --number 9", "",
     SIGTERM, "65536 of 65536 bytes verified.\n", 0},
    {"Nvidia", "nv-45lf010.toml", "nv-45lf010-card.rom", "nv-45lf010-card.rom", "", "", "nv-update-bmp.rom", SIGQUIT,
     "Compared EEPROM with new.rom successfully, no miscompares.\n", 0},
};


struct Stopped {
    int status = -1;
    std::string out, err, trace;
};

// The trace's lines about the hold, from a trace read in pieces. The
// bus accesses are many (gigabytes): each piece is searched where it lies,
// and only the unfinished line at its end is kept for the next, so a line
// split across two reads is found whole.
struct HoldLines {
    std::string kept;     // whole lines that speak of the flash write
    std::string partial;  // the unfinished line so far
    void feed(std::string_view piece);
};

// Appends each line of `lines` (whole lines) that speaks of the flash write.
void keep_marked(std::string_view lines, std::string* kept)
{
    constexpr std::string_view MARK = "flash write";
    for (size_t at = lines.find(MARK); at != std::string_view::npos; at = lines.find(MARK, at)) {
        const size_t nl = lines.rfind('\n', at);
        const size_t begin = nl == std::string_view::npos ? 0 : nl + 1;
        at = lines.find('\n', at) + 1;
        kept->append(lines.substr(begin, at - begin));
    }
}

void HoldLines::feed(std::string_view piece)
{
    // No trace line is this long; of a longer run only the end can matter.
    constexpr size_t PARTIAL_MAX = 4096;
    const size_t first = piece.find('\n');
    if (first == std::string_view::npos) {
        partial.append(piece);
    } else {
        partial.append(piece.substr(0, first + 1));
        keep_marked(partial, &kept);
        const size_t last = piece.rfind('\n');
        keep_marked(piece.substr(first + 1, last - first), &kept);
        partial.assign(piece.substr(last + 1));
    }
    if (partial.size() > PARTIAL_MAX)
        partial.erase(0, partial.size() - PARTIAL_MAX);
}

size_t count_of(const std::string& text, std::string_view what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// Runs quorvel-sim on the road's machine with the trace on a pipe (and
// `args` after that: the program's -p new.rom unless given), and sends
// `sig` when the trace says the flash write began for the (holds + 1)-th
// time. The run cannot get far past what has been read: it waits while
// the pipe is full.
Stopped program_and_signal(const ScratchDir& d, int sig, bool ignore_at_start, int holds = 0,
                           std::vector<const char*> args = {"--", "-p", "new.rom"})
{
    int tr[2];
    if (::pipe(tr) != 0)
        return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(d.path.c_str()) != 0)
            ::_exit(126);
        ::close(tr[0]);
        int err = ::open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int out = ::open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::dup2(tr[1], 3);
        if (ignore_at_start)
            std::signal(sig, SIG_IGN);
        std::vector<const char*> argv = {sim_bin().c_str(), "--machine", "m.toml", "--trace", "/dev/fd/3"};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back(nullptr);
        ::execv(argv[0], const_cast<char* const*>(argv.data()));
        ::_exit(127);
    }
    ::close(tr[1]);
    Stopped s;
    HoldLines hold;
    bool sent = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{tr[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buf[65536];
        ssize_t n = ::read(tr[0], buf, sizeof buf);
        if (n <= 0)
            break;
        hold.feed(std::string_view(buf, static_cast<size_t>(n)));
        s.trace = hold.kept;
        if (!sent && count_of(s.trace, "flash write begins") > static_cast<size_t>(holds)) {
            ::kill(pid, sig);
            sent = true;
        }
    }
    ::close(tr[0]);
    int st = 0;
    if (std::chrono::steady_clock::now() >= deadline)
        ::kill(pid, SIGKILL);
    ::waitpid(pid, &st, 0);
    s.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    s.out = d.file("out.txt");
    s.err = d.file("err.txt");
    return s;
}

// Runs -p on the road's machine with its standard output on a pipe that
// nobody reads any more (`quorvel-sim ... | head` once head is gone).
// Returns the exit status, or 128 + the signal that ended it.
int program_with_output_reader_gone(const ScratchDir& d)
{
    int o[2];
    if (::pipe(o) != 0)
        return -1;
    ::close(o[0]);  // before the run starts: its first write finds no reader
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(d.path.c_str()) != 0)
            ::_exit(126);
        int err = ::open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        ::dup2(o[1], 1);
        ::dup2(err, 2);
        std::signal(SIGPIPE, SIG_DFL);  // as a shell starts a pipeline
        ::execl(sim_bin().c_str(), sim_bin().c_str(), "--machine", "m.toml", "--", "-p", "new.rom", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(o[1]);
    int st = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (::waitpid(pid, &st, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &st, 0);
            break;
        }
        ::usleep(10000);
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

TEST(HoldLines, FindsTheLinesWhereverTheReadsSplitThem)
{
    const std::string trace = "    5.150 us  mem read32  0x000C0000 -> 0x0000AA55\n"
                              "    6.000 us  flash write begins: stop signals held\n"
                              "    6.150 us  mem write8 0x000C0001 <- 0x12\n"
                              "    9.000 us  flash write ends\n"
                              "    9.150 us  port in8  0x0061 -> 0x10\n";
    const std::string want = "    6.000 us  flash write begins: stop signals held\n"
                             "    9.000 us  flash write ends\n";
    // Every split into two reads, and into three.
    for (size_t a = 0; a <= trace.size(); ++a) {
        HoldLines two;
        two.feed(std::string_view(trace).substr(0, a));
        two.feed(std::string_view(trace).substr(a));
        ASSERT_EQ(two.kept, want) << "split at " << a;
        for (size_t b = a; b <= trace.size(); b += 7) {
            HoldLines three;
            three.feed(std::string_view(trace).substr(0, a));
            three.feed(std::string_view(trace).substr(a, b - a));
            three.feed(std::string_view(trace).substr(b));
            ASSERT_EQ(three.kept, want) << "split at " << a << " and " << b;
        }
    }
    // Byte by byte.
    HoldLines bytes;
    for (char c : trace)
        bytes.feed(std::string_view(&c, 1));
    EXPECT_EQ(bytes.kept, want);
    // A line without its end yet is not kept.
    HoldLines open;
    open.feed("    6.000 us  flash write begins: stop sig");
    EXPECT_EQ(open.kept, "");
}

class StopDuringFlash : public ::testing::TestWithParam<Road> {
protected:
    void SetUp() override
    {
        const Road& r = GetParam();
        write_file_bytes(d.path + "/m.toml", example_file(std::string("machines/") + r.machine));
        write_file_bytes(d.path + "/kilnmark.cfg", example_file("kilnmark.cfg"));
        if (*r.card_rom) {
            write_file_bytes(d.path + "/" + r.content, example_file(std::string("machines/") + r.card_rom));
        } else {
            ASSERT_EQ(d.sh("'" + bin_dir() + "/mkbios' " + r.card_mkbios + " -o " + r.content), 0);
        }
        if (*r.image_mkbios) {
            ASSERT_EQ(d.sh("'" + bin_dir() + "/mkbios' " + r.image_mkbios + " -o new.rom"), 0);
        } else {
            write_file_bytes(d.path + "/new.rom", example_file(std::string("machines/") + r.image_file));
        }
        image = d.file("new.rom");
        ASSERT_FALSE(image.empty());
    }
    void expect_whole_image() const
    {
        std::string written = d.file(GetParam().content);
        ASSERT_GE(written.size(), image.size());
        EXPECT_TRUE(written.compare(0, image.size(), image) == 0) << "the card does not hold the new image";
    }
    ScratchDir d;
    std::string image;
};

TEST_P(StopDuringFlash, HeldToTheEndOfTheVerifyThenTaken)
{
    const int sig = GetParam().sig;
    Stopped s = program_and_signal(d, sig, false, GetParam().probe_holds);
    EXPECT_EQ(s.status, 128 + sig) << s.err;
    const std::string name = sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGQUIT";
    EXPECT_EQ(s.err, "quorvel-sim: " + name + " held until the flash was written and verified\n");
    EXPECT_NE(s.trace.find("flash write ends"), std::string::npos);
    EXPECT_NE(s.out.find(GetParam().report), std::string::npos) << s.out;
    expect_whole_image();
}

// A restore holds a stop to the line that says how its comparison ended,
// as the program command holds it to its report.
TEST_P(StopDuringFlash, RestoreHeldUntilItsResultIsPrinted)
{
    const std::string before = d.file(GetParam().content);
    ASSERT_EQ(d.sh("'" + sim_bin() + "' --machine m.toml --backup-dir bk -- -p new.rom >/dev/null 2>&1"), 0);
    std::vector<std::string> kept;
    for (const auto& e : std::filesystem::directory_iterator(d.path + "/bk"))
        kept.push_back("bk/" + e.path().filename().string());
    ASSERT_EQ(kept.size(), 1u);
    const int sig = GetParam().sig;
    Stopped s = program_and_signal(d, sig, false, GetParam().probe_holds, {"--restore", kept[0].c_str()});
    EXPECT_EQ(s.status, 128 + sig) << s.err;
    const std::string name = sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGQUIT";
    EXPECT_EQ(s.err, "quorvel-sim: " + name + " held until the flash was written and verified\n");
    EXPECT_EQ(s.out.rfind("Restored " + kept[0] + " to the card at 01:00: ", 0), 0u) << s.out;
    EXPECT_TRUE(d.file(GetParam().content) == before) << "the card does not hold its backup";
}

TEST_P(StopDuringFlash, SignalIgnoredAtStartStaysIgnored)
{
    Stopped s = program_and_signal(d, SIGHUP, true);
    EXPECT_EQ(s.status, 0) << s.err;
    EXPECT_EQ(s.err, "");
    EXPECT_NE(s.trace.find("flash write ends"), std::string::npos);
    expect_whole_image();
}

TEST_P(StopDuringFlash, OutputReaderGoneLeavesTheRunToItsEnd)
{
    EXPECT_EQ(program_with_output_reader_gone(d), 0) << d.file("err.txt");
    expect_whole_image();
}

// The software ID of a read-only command writes command cycles that a
// page-write part with its protection off takes as data, until the pages
// are put back: a stop sent then is held until they are, and the part is
// left as it was.
TEST(StopDuringProbe, HeldUntilThePartIsPutBack)
{
    ScratchDir d;
    write_file_bytes(d.path + "/m.toml", "[[card]]\nslot = \"01:00\"\nvendor = 0x1002\ndevice = 0x4E44\n"
                                         "[card.ati]\nrom_type = 8\n[card.flash]\npart = \"W29C011A\"\n"
                                         "content = \"card.rom\"\nprotected = false\nids = \"silicon\"\n");
    write_file_bytes(d.path + "/kilnmark.cfg", example_file("kilnmark.cfg"));
    ASSERT_EQ(d.sh("'" + bin_dir() + "/mkbios' --size 64k -o half.rom && cat half.rom half.rom > card.rom"), 0);
    const std::string before = d.file("card.rom");
    ASSERT_EQ(before.size(), 0x20000u);
    Stopped s = program_and_signal(d, SIGTERM, false, 0, {"--", "-i"});
    EXPECT_EQ(s.status, 128 + SIGTERM) << s.out << s.err;
    EXPECT_EQ(s.err, "quorvel-sim: SIGTERM held until the flash was written and verified\n");
    EXPECT_TRUE(d.file("card.rom") == before) << "the identification left the part changed";
}

INSTANTIATE_TEST_SUITE_P(Roads, StopDuringFlash, ::testing::ValuesIn(ROADS),
                         [](const ::testing::TestParamInfo<Road>& i) { return std::string(i.param.name); });

} // namespace
