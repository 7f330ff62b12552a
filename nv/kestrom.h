// The NVIDIA road's command driver: takes the whole command line.
#pragma once

#include "hw/card_scan.h"

// One command of the command line, in a run of its own on what the scan
// that chose this road found (on a second board in turn when
// programming); the run's status.
int kestrom(int argc, char** argv, const CardScan& scan);
