#include "support/tree.h"

// QV_BIN_DIR names this tree's folder: this one file is compiled per tree.
namespace {
const std::string BIN_DIR = QV_BIN_DIR;
const std::string SIM_BIN = BIN_DIR + "/quorvel-sim";
}  // namespace

const std::string& bin_dir() { return BIN_DIR; }
const std::string& sim_bin() { return SIM_BIN; }
