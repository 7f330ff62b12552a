// The NVIDIA road's command driver: takes the whole command line.
#pragma once

#include "hw/card_scan.h"

// scan: what the card scan that chose this road found.
int kestrom(int argc, char** argv, const CardScan& scan);
