// #include "tests/support/run_sim.h"
//
// End-to-end helper: runs quorvel-sim as a user would, in a fresh
// temporary folder, and returns what it left behind.
//
//   SimRun r;
//   r.machine_toml = "[[card]]\nslot = \"01:00\"\n...";   // "" : built-in machine
//   r.files["bios.rom"] = bytes;                           // binary-safe
//   r.with_kilnmark = true;                                // copies examples/kilnmark.cfg
//   r.args = {"-p", "bios.rom"};
//   r.stdin_text = "y";
//   SimResult res = run_sim(r);
//   EXPECT_EQ(res.status, 0);  res.out, res.err, res.state_toml,
//   res.files_after["card.rom"]  (every regular file in the folder at exit)
//
// The machine file is written as "machine.toml" and passed with
// --machine (unless machine_toml is empty); --state goes to "state.toml",
// read back into state_toml and left out of files_after (as is
// machine.toml). sim_args go before "--" (e.g. {"--trace", "t.txt"}).
// The child runs with the folder as working directory, stdin from
// stdin_text (then end of input), stdout and stderr captured. A run that
// takes longer than timeout_s seconds of real time is killed and gives
// status -1 with "timeout" in err. status is the exit status, or 128 +
// signal number for a child killed by a signal. The folder is removed
// afterwards unless keep_dir is set (then SimResult::dir names it).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/tree.h"

struct SimRun {
    std::string machine_toml;
    std::map<std::string, std::string> files;
    bool with_kilnmark = false;
    std::vector<std::string> args;
    std::vector<std::string> sim_args;
    std::string stdin_text;
    int timeout_s = 30;
    bool keep_dir = false;
};

struct SimResult {
    int status = -1;
    std::string out;
    std::string err;
    std::string state_toml;
    std::map<std::string, std::string> files_after;
    std::string dir;
};

SimResult run_sim(const SimRun& run);

// Helpers: whole file as bytes ("" when missing), write bytes, make a
// fresh temporary folder (under $TMPDIR or /tmp).
std::string read_file_bytes(const std::string& path);
bool write_file_bytes(const std::string& path, const std::string& bytes);
std::string make_temp_dir();
// A file of the source tree's examples/ folder ("machines/nv-byte.toml"), whole.
std::string example_file(const std::string& rel);

// A fresh temporary folder, removed with everything in it at the end of
// its scope; shell commands run inside it.
struct ScratchDir {
    std::string path = make_temp_dir();
    ScratchDir() = default;
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    ~ScratchDir();
    // Runs `cmd` with /bin/sh in the folder; its exit status (-1: killed).
    int sh(const std::string& cmd) const;
    std::string file(const std::string& name) const { return read_file_bytes(path + "/" + name); }
};
