// One run of the NVIDIA road: what its commands and operations share, from
// the card they work on to the image being programmed. Each run starts
// from a fresh one (new_nv_run) and it goes with the run, so nothing
// survives from one run to the next.
#pragma once

#include <cstdint>
#include <memory>

#include "hw/card_scan.h"
#include "hw/run_options.h"
#include "nv/nvdefs.h"

constexpr DWORD FILE_BUFFER_SIZE = 65536;

// The 36-byte file header: identifier and eight image offsets.
struct FILEHEADER1 {
    char ID[4];
    DWORD MemTypeOffset[8];
};

struct NvRun {
    // ---- The card and its access ----------------------------------------
    // The scan that chose the road: two boards (DualVGA), programmed in
    // turn; a chip whose host clock the road overrides while it works
    // (host_clk_override_flag).
    CardScan scan;
    // Which instance of a device ID the search returns (0 first, 1 second).
    int nIndex = 0;
    // The chip's 32 MB register window (mapNV); the PROM window lies
    // inside it. One window serves both the 32-bit and the byte accesses.
    hw::Window nv_base;
    // 1: the board carries a serial EEPROM (strap bits 29/30 of 0x101000).
    BYTE chip_flag = 0;
    DWORD dw_save_host_clk = 0;  // the host clock before the override

    // ---- The serial bit layer -------------------------------------------
    DWORD m_dwControl = 0;  // the serial control register as last read
    DWORD dwValue = 0;      // the value being changed and written back
    int nBit = 0;
    DWORD dwSerialData = 0;
    BYTE byStatusRegister = 0;

    // ---- The BIOS file and the image chosen in it ------------------------
    FILEHEADER1 FileHeader1 = {};
    BYTE file_buffer[FILE_BUFFER_SIZE] = {};
    int bytes_read_from_file = 0;  // 0: the file is still to be read
    uint32_t lPtr = 0;             // file offset of the chosen image
    // File offset where the chosen image of a container ends (the next
    // image starts there); 0 when the image runs to the end of the file.
    uint32_t lImageEnd = 0;

    // ---- Options and programming ----------------------------------------
    RunOptions options;  // the road reads its own command line: -u sets uncheck
    int user_update_frequency = 0;  // the progress counter of a write
    BYTE bSuccess = 0;              // the page just written read back right
    int nAttempts = 0;              // tries of that page so far
};

// A fresh run on what the scan found.
std::unique_ptr<NvRun> new_nv_run(const CardScan& scan);
