// What the manuals promise and no other test asks for, run as a user
// would: the exit statuses of mkbios and the options that leave out or
// move a field (read back with the image readers), the rehearsal
// options --protected and --revision, and quorvel-sim stopped by a signal.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "image/layout.h"
#include "platform/sim/machine_loader.h"
#include "support/run_sim.h"

using namespace image;

namespace {

struct Folder {
    std::string dir = make_temp_dir();
    ~Folder()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // mkbios in this folder with `args` (shell words); its exit status.
    int mkbios(const std::string& args) const
    {
        std::string cmd = "cd '" + dir + "' && '" + bin_dir() + "/mkbios' " + args + " >out.txt 2>err.txt";
        int st = std::system(cmd.c_str());
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    std::string text(const std::string& name) const { return read_file_bytes(dir + "/" + name); }
    std::vector<uint8_t> bytes(const std::string& name) const
    {
        std::string s = text(name);
        return std::vector<uint8_t>(s.begin(), s.end());
    }
};

struct StatusCase {
    const char* args;
    int status;
    const char* err;  // a piece of standard error ("" : nothing at all)
};

} // namespace

TEST(Documented, MkbiosExitStatus)
{
    const StatusCase cases[] = {
        {"-o x.rom", 0, ""},
        {"--help", 0, ""},
        {"-h", 0, ""},
        {"-o no-such-folder/x.rom", 1, "mkbios: cannot write 'no-such-folder/x.rom'"},
        {"--bogus -o x.rom", 2, "unknown option '--bogus'"},
        {"--size 1000 -o x.rom", 2, "multiple of 512"},
        {"--card 3", 2, "no output file"},
        {"-o", 2, "-o needs a file name"},
        {"--container empty.rom -o x.rom", 2, "'empty.rom' is empty"},
        {"--container - - - - - - - - - -o x.rom", 2, "at most 8 slots"},
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.args);
        Folder f;
        ASSERT_TRUE(write_file_bytes(f.dir + "/empty.rom", ""));
        EXPECT_EQ(f.mkbios(c.args), c.status);
        const std::string err = f.text("err.txt");
        if (*c.err)
            EXPECT_NE(err.find(c.err), std::string::npos) << err;
        else
            EXPECT_EQ(err, "");
        // Nothing is written on a failure.
        EXPECT_EQ(std::filesystem::exists(f.dir + "/x.rom"), c.status == 0 && std::string(c.args).find("-o x.rom") == 0);
    }
    Folder f;
    ASSERT_EQ(f.mkbios("--help"), 0);
    EXPECT_NE(f.text("out.txt").find("--nvidia"), std::string::npos);
}

struct FieldCase {
    const char* args;
    std::function<void(const std::vector<uint8_t>&)> check;
};

TEST(Documented, MkbiosFieldsLeftOutOrMoved)
{
    auto at = [](const std::vector<uint8_t>& v, const char* text) { return find_text(v, 0, v.size() - 1, text); };
    const FieldCase cases[] = {
        {"--no-signon -o x.rom",
         [](const std::vector<uint8_t>& v) {
             EXPECT_EQ(read_sign_on(v).length, 0u);
             EXPECT_EQ(check_image(v), IMAGE_OK);
         }},
        {"--signon 'QRV TEST' -o x.rom", [](const std::vector<uint8_t>& v) { EXPECT_STREQ(read_sign_on(v).text, "QRV TEST"); }},
        {"--no-checksum -o x.rom",
         [](const std::vector<uint8_t>& v) {
             EXPECT_EQ(check_image(v), IMAGE_BAD_SUM);
             EXPECT_EQ(v.back(), 0);
         }},
        {"--nvidia --nv-version 'Version 3.14' -o x.rom",
         [&](const std::vector<uint8_t>& v) { EXPECT_EQ(at(v, "Version 3.14"), 0x280); }},
        {"--nvidia --nv-signon 'QRV SIGN' --nv-signon2 'QRV SECOND' --signon-at 0x700 -o x.rom",
         [&](const std::vector<uint8_t>& v) {
             EXPECT_EQ(at(v, "QRV SIGN"), 0x700);
             EXPECT_GT(at(v, "QRV SECOND"), 0x700);
         }},
        {"--nvidia --nv-signon 'QRV SIGN' -o x.rom",
         [&](const std::vector<uint8_t>& v) {
             EXPECT_EQ(at(v, "QRV SIGN"), 0x300);
             EXPECT_EQ(at(v, "GeForce 6800"), NOT_FOUND);
         }},
    };
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.args);
        Folder f;
        ASSERT_EQ(f.mkbios(c.args), 0) << f.text("err.txt");
        const auto v = f.bytes("x.rom");
        ASSERT_EQ(v.size(), 0x10000u);
        c.check(v);
    }
}

// quorvel-sim(1): --protected and --revision of a rehearsal reach the
// machine file it writes, which the loader reads back and the simulator
// boots.
TEST(Documented, RehearsalProtectedAndRevision)
{
    Folder f;
    auto sim = [&](const std::string& args) {
        std::string cmd = "cd '" + f.dir + "' && '" + sim_bin() + "' " + args + " >out.txt 2>err.txt </dev/null";
        int st = std::system(cmd.c_str());
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    };
    ASSERT_TRUE(write_file_bytes(f.dir + "/kilnmark.cfg", read_file_bytes(source_dir() + "/examples/kilnmark.cfg")));
    ASSERT_EQ(sim("-s saved.rom"), 0) << f.text("out.txt");
    const std::string base = "--rehearse --vendor 0x1002 --device 0x4E44 --rom-type 8 --part SST39VF512 --rom saved.rom";
    for (bool given : {false, true}) {
        SCOPED_TRACE(given ? "given" : "left out");
        ASSERT_EQ(sim(base + " --out card.toml" + (given ? " --protected --revision 0x12" : "")), 0) << f.text("err.txt");
        sim::MachineSpec sheet;
        std::string err;
        ASSERT_TRUE(sim::load_machine_file(f.dir + "/card.toml", &sheet, &err)) << err;
        ASSERT_EQ(sheet.cards.size(), 1u);
        ASSERT_TRUE(sheet.cards[0].flash.has_value());
        EXPECT_EQ(sheet.cards[0].flash->is_protected, given);
        EXPECT_EQ(sheet.cards[0].revision, given ? 0x12 : 0);
        EXPECT_EQ(sim("--machine card.toml -- -v"), 0);
        EXPECT_NE(f.text("out.txt").find("BIOS version: F1a"), std::string::npos) << f.text("out.txt");
    }
    EXPECT_EQ(sim(base + " --out card.toml --revision 0x100"), 125);
    EXPECT_NE(f.text("err.txt").find("quorvel-sim --rehearse: "), std::string::npos);
}

// quorvel-sim(1): a run stopped by a signal while it waits for a key ends
// as a normal exit would, with the state dump written, and 128 + the
// signal's number as its status.
TEST(Documented, SimStoppedBySignal)
{
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        Folder f;
        ASSERT_TRUE(write_file_bytes(f.dir + "/kilnmark.cfg", read_file_bytes(source_dir() + "/examples/kilnmark.cfg")));
        int in[2], out[2];
        ASSERT_EQ(::pipe(in), 0);
        ASSERT_EQ(::pipe(out), 0);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[1]);
            ::close(out[0]);
            if (::chdir(f.dir.c_str()) == 0)
                ::execl(sim_bin().c_str(), sim_bin().c_str(), "--state", "state.toml", "-u", "x.rom", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        // Wait (60 s at most) for the forced-flash question: the program now
        // waits for a key on an input that stays open.
        std::string seen;
        for (int waited = 0; seen.find("(y/n) ") == std::string::npos && waited < 600; ++waited) {
            pollfd p = {out[0], POLLIN, 0};
            if (::poll(&p, 1, 100) == 1) {
                char buf[256];
                ssize_t n = ::read(out[0], buf, sizeof buf);
                if (n <= 0)
                    break;
                seen.append(buf, static_cast<size_t>(n));
            }
        }
        EXPECT_NE(seen.find("Are you sure to force flashing?(y/n) "), std::string::npos) << seen;
        ::kill(pid, sig);
        int st = 0;
        ASSERT_EQ(::waitpid(pid, &st, 0), pid);
        ::close(in[1]);
        ::close(out[0]);
        ASSERT_TRUE(WIFEXITED(st)) << "killed by signal " << WTERMSIG(st);
        EXPECT_EQ(WEXITSTATUS(st), 128 + sig);
        EXPECT_NE(f.text("state.toml").find("[[card]]"), std::string::npos);
    }
}
