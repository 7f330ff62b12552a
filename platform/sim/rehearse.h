// quorvel-sim --rehearse: writes a machine file for one card, from what
// its owner knows of it (vendor, device ID, ROM type code or serial strap,
// flash part) and a ROM saved from it, so that a flash can be tried on the
// simulated copy first:
//
//   quorvel-sim --rehearse --vendor 0x1002 --device 0x4E44 --rom-type 8
//       --part SST39VF512 --rom saved.rom --out mycard.toml
//   quorvel-sim --machine mycard.toml -- -p NEW.ROM
//
// The card's flash content goes to its own file beside the machine file
// (mycard.rom, or --content): the saved ROM, filled up to the part's size
// with erased bytes. The saved ROM itself is never written. The machine
// file is loaded and booted before the command reports success.
#pragma once

namespace sim {

// The rehearsal command; argv holds its options only (after --rehearse).
// Returns the exit status: 0 written, 2 bad options or input (one line on
// stderr, nothing written).
int rehearse_main(int argc, char** argv);

} // namespace sim
