#include "support/tree.h"

// QV_BIN_DIR names this tree's folder and QV_SOURCE_DIR the sources':
// this one file is compiled per tree, the test bodies hold no folder.
namespace {
const std::string BIN_DIR = QV_BIN_DIR;
const std::string SIM_BIN = BIN_DIR + "/quorvel-sim";
}  // namespace

// A test file's own constants may be made from it before this file's are.
const std::string& source_dir()
{
    static const std::string dir = QV_SOURCE_DIR;
    return dir;
}
const std::string& bin_dir() { return BIN_DIR; }
const std::string& sim_bin() { return SIM_BIN; }
