// Keeping a page-write EEPROM as it was around the probes that write to a
// part before the program knows what it is.
//
// A page-write EEPROM (SST29EE, AT29C, W29C011A) whose software data
// protection is off takes every byte written to it as page data, unless
// the byte starts a command sequence the part knows. The bytes of a
// sequence it does not know (a software-ID entry the stepping does not
// take, command cycles that reach it through other wiring, a plain write of
// the lock probe) load a page that is then written with the bytes not
// loaded erased. Both roads keep a copy of the window before such a probe
// and put back, page by page, what it changed.
#pragma once

#include <cstdint>

#include "hw/window.h"

namespace hw {

// The page of every page-write part the program's tables know.
constexpr uint32_t PROBE_PAGE = 128;
// The part's first 64 KB: every command cycle of the probes lands there.
constexpr uint32_t PROBE_SPAN = 0x10000;

// The window offset (from the copy's base) that shows a part address.
using PartToWindow = uint32_t (*)(uint32_t part);
uint32_t same_address(uint32_t part);

// Lets a page load the probe may have started close, then waits until the
// part reads steadily at `at` (its write cycle toggles DQ6 on every read),
// for about 100 ms at most. False when it never settles.
bool wait_part_settled(Window w, uint32_t at);

// The number of pages (by part address, below len) in which `now` differs
// from `before`; both hold the window's first len bytes by window offset.
// A part address the wiring shows at or beyond len is left out, here and
// below.
uint32_t pages_changed(const uint8_t* before, const uint8_t* now, uint32_t len, PartToWindow where);

// Puts back every page below len that no longer reads as `before` (the
// window's bytes from `base`, by offset): the whole page loaded in
// ascending part order, as the part writes a page, then a bounded wait
// for it to be written. True when all len bytes read as before.
bool put_back_pages(Window w, uint32_t base, const uint8_t* before, uint32_t len, PartToWindow where);

} // namespace hw
