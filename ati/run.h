// One run of the ATI road: what its commands and operations share, from
// the configuration tables to the image being programmed and the one
// access. Each run starts from a fresh one (new_ati_run) and it goes with
// the run, so nothing survives from one run to the next.
#pragma once

#include <cstdint>
#include <memory>

#include "ati/config.h"
#include "hw/run_options.h"
#include "hw/window.h"
#include "image/layout.h"

constexpr int MAX_ADAPTER = 32;

// The register and ROM access of a run: which adapter, the configuration
// values to put back, the windows. cflag 0: closed.
struct AtiAccess {
    uint8_t cbn = 0, cdn = 0;
    uint32_t cflag = 0;
    uint32_t raddr = 0, maddr = 0, aaddr = 0;
    uint16_t command = 0;
    hw::Window creg, crom;
    ASICINFO* cinfo = nullptr;
};

struct AtiRun {
    RunOptions options;

    // ---- The configuration tables (kilnmark.cfg) --------------------------
    ASICINFO asicinfo[MAX_ASIC] = {};
    ROMINFO rominfo[MAX_ROM] = {};
    unsigned short nasic = 0, nrom = 0;
    unsigned short errorcount = 1;  // repeat: tries of a sector
    unsigned short delaycount = 1;  // delay: clock reads after each byte of a page
    char linebuf[128] = {};         // the reader's last word

    // ---- The adapter list, rebuilt by every FindAdapter call --------------
    uint16_t na = 0;                     // entries, 0 to 32
    uint8_t bus[MAX_ADAPTER] = {};       // PCI bus number
    uint8_t dev[MAX_ADAPTER] = {};       // device in bits 7-3, function (0) in 2-0
    uint16_t asictype[MAX_ADAPTER] = {}; // index into asicinfo
    int rtype = 1;  // flash kind CheckParSer saw last: 1 parallel (or no ROM), 0 serial
    uint16_t device_id = 0;  // device ID find_active_device read last
    uint16_t chip_type = 0, chip_version = 0, chip_minor = 0, chip_privateid = 0;  // read_hwchipid

    // ---- The image cursor: the BIOS file and the image chosen in it -------
    image::FILEHEADER FileHeader = {};
    uint32_t lPtr = 0;          // file offset of the chosen image
    int32_t iSize = 0;          // its length, byte 2 x 512
    uint8_t cCardNo = 0;        // 0: the file may be used on the board, 1: not
    unsigned ATiROMpointer = 0; // ATI ROM header offset of the last PartNumSearch
    uint16_t PCIpointer = 0;    // PCI data structure offset of the image being programmed
    // Which adapter of the list the card-number check compares the file
    // with: the adapter of the command (0 unless -pm names another).
    int cardno_adapter = 0;

    // ---- The parallel part's wiring: address and data permutations --------
    uint8_t WrData[256] = {};   // logical data byte -> window byte
    uint8_t RdData[256] = {};   // window byte -> logical data byte
    uint16_t LoAddr[256] = {};  // offset bits from the low byte of a logical address
    uint16_t HiAddr[256] = {};  // offset bits from the high byte
    uint32_t ReMap = 0;         // argument of the last RomRemap

    // ---- The access ---------------------------------------------------------
    AtiAccess acc;

    AtiRun() = default;
    AtiRun(const AtiRun&) = delete;
    AtiRun& operator=(const AtiRun&) = delete;
    // An access still open is closed with the run.
    ~AtiRun();
};

// A fresh run (null when there is no memory for it).
std::unique_ptr<AtiRun> new_ati_run();
