// Which graphics card is this: the scan of PCI configuration space that
// picks the road (ATI, NVIDIA, ...) before any road runs.
#pragma once

#include <cstdint>

// What the scan found besides the road.
struct CardScan {
    int DualVGA = 0;                          // 1: a second display controller qualified
    long ID = 0;                              // NVIDIA: (device << 16) | vendor of the kept card
    unsigned char host_clk_override_flag = 0; // NVIDIA: its host clock must be overridden
};

// 0 ATI, 1 NVIDIA, 2 ST, 3 SiS, 9 none or unknown; *scan filled afresh.
int CheckVGABIOS(CardScan* scan);
