// #include "tests/support/tree.h"
//
// The build tree whose programs a test runs (quorvel-sim, mkbios,
// bios-inspect). The test bodies are compiled once and linked into the
// test programs of both trees (the normal and the sanitizer build), so the
// tree's folder is not in them: it comes from tree.cpp, which each tree
// compiles for itself. Nor is the sources' folder, so that a clone in
// another folder compiles the same test bodies (the compiler cache then
// serves them).
#pragma once

#include <string>

// The top of the sources the tree is built from.
const std::string& source_dir();
// The tree's top folder, where its programs are.
const std::string& bin_dir();
// Its quorvel-sim.
const std::string& sim_bin();
