// The whole ROM window of an ATI adapter, every byte its part shows there:
// read for a backup and written back from one. The program commands write
// less (an image, below an HDCP board's top 1 KB), but their erases take
// the whole part, so a backup holds all of it and its restore writes all
// of it, the HDCP area included.
#pragma once

#include <cstdint>
#include <span>

struct AtiRun;

// The ROM window of an access: 128 KB on every board. A part smaller
// than the window shows in it more than once.
constexpr uint32_t ATI_ROM_WINDOW = 0x20000;

// Reads the window of adapter anum (of a fresh adapter list of the run) into buf
// (ATI_ROM_WINDOW bytes) as the save command reads it. Null, or why not.
const char* ati_read_window(AtiRun& run, int anum, uint8_t* buf);

// Writes `window` (ATI_ROM_WINDOW bytes, as ati_read_window read them)
// over the whole part of adapter anum with the write road of its kind,
// then compares the whole window. Refuses, before anything is written, a
// part it cannot size and a copy that does not repeat as a part of that
// size shows. Null on success, else why; *verified: the leading bytes of
// the window that read back as `window`.
const char* ati_write_whole(AtiRun& run, int anum, std::span<const uint8_t> window, uint32_t* verified);

