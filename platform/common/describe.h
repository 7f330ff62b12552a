// --describe-card CARD.toml: a machine file for quorvel-sim describing
// every display controller of the machine it runs on, so that a flash can
// be rehearsed on a copy of that very machine:
//
//   quorvel --describe-card mypc.toml
//   quorvel-sim --machine mypc.toml -- -p NEW.ROM
//
// For each display controller (PCI class 0x03, function 0, whether the
// program's scan would take it or not): slot, IDs, class and subclass,
// revision, command register, the capability list as it is, the BARs as
// they read; on an ATI chip the ROM type code, the private ID and whether
// the ROM decodes at its own address; on an NVIDIA chip the strap, host
// clock and register 0x200; and the flash part as the program identifies
// it, by its name in the simulator's catalogue (a comment instead when the
// program does not know it). Beside the machine file, for each card with
// an expansion ROM, CARD-BB-DD.rom holds the ROM BAR window as read, and,
// where the part is known, CARD-BB-DD-part.rom the part's content (the
// window's bytes through the board's wiring, filled up with 0xFF to the
// part's size). The description touches a card no more than -i and -s
// do, and reads through the program's hardware layer only.
#pragma once

#include <cstdint>
#include <string>

namespace qv {

// Exit status when the description cannot be written: the front doors'
// own refusal status, one the program never returns.
constexpr int DESCRIBE_FAILED = 125;

// Writes the description to out_path (and its ROM files beside it); who
// names the front door in messages. 0 when written (one line per card on
// stdout), else DESCRIBE_FAILED after one line on stderr. A name that is
// not a regular file (a device, a pipe, a folder) is refused before a card
// is read, a ROM file's before anything is written, and a description that
// fails leaves none of its files behind.
int describe_card(const char* out_path, const char* who);

// The name beside out_path of the ROM BAR window (part: the part's
// content) of the card at bus:device, e.g. "card-01-00.rom".
std::string describe_rom_name(const std::string& out_path, uint8_t bus, uint8_t device, bool part);

} // namespace qv
