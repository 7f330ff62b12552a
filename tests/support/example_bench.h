// #include "tests/support/example_bench.h"
//
// Every shipped example machine in one scratch folder, ready to run: the
// machine files, their content files, kilnmark.cfg, and for each part
// whose content file the examples leave out (an erased part) a BIOS made
// with mkbios for that card, filled with erased bytes to the part's size,
// so that every card holds an image a command can show.
// list_example_machines() names them without making a folder.
//
//   ExampleBench b;
//   for (const std::string& m : b.machines) {   // "ati-agp.toml", ...
//       int st = b.sim("--machine " + m + " -- -s before.rom");
//       b.out, b.err                             // of the last run
//   }
#pragma once

#include <string>
#include <vector>

#include "tests/support/run_sim.h"

struct ExampleBench : ScratchDir {
    // only: fill in the missing content of that machine alone ("" : all).
    explicit ExampleBench(const std::string& only = "");
    std::vector<std::string> machines;  // file names, sorted
    // quorvel-sim ARGS in the folder, stdin empty; out and err kept.
    int sim(const std::string& args);
    std::string out, err;
    // The content file of every card's part in machine m, in card order
    // ("" for a card without part).
    std::vector<std::string> contents(const std::string& m) const;
    // What those files hold now, in the same order ("" for a card without
    // part).
    std::vector<std::string> content_bytes(const std::string& m) const;
};

std::vector<std::string> list_example_machines();

// A test name for a machine file: "ati-agp.toml" gives "ati_agp".
std::string example_test_name(const std::string& machine);
