#!/usr/bin/env bash
# The main job on the built-in simulated card: build, make a BIOS with
# mkbios, then save, identify, checksum and flash it, and show the result.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/scripts/install-deps"
cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$top/build" quorvel-sim mkbios >/dev/null
work="$top/build/demo"
rm -rf "$work" && mkdir -p "$work" && cd "$work"
cp "$top/examples/kilnmark.cfg" .
sim="$top/build/quorvel-sim"
mkbios="$top/build/mkbios"

step() {
  printf '\n### %s\n$ %s\n' "$1" "${*:2}"
  local rc=0
  "${@:2}" || rc=$?
  printf '(exit status %d)\n' "$rc"
  return "$rc"
}

# The card's flash persists in quorvel-card.rom in this folder; a fresh
# folder starts from the factory sample BIOS.
step "save the card's BIOS" "$sim" -s OLD.ROM
step "what the card holds" "$sim" -v
step "its checksum" "$sim" -c
step "make a new BIOS for the same board (version F2b)" \
  "$mkbios" --model R9700PRO-128MB --letter F --number 2 --suffix b --part 113-70342-119 -o NEW.ROM
step "flash it (erase, program, verify)" "$sim" -p NEW.ROM
step "what the card holds now" "$sim" -v
step "checksum of the new content" "$sim" -c
if cmp -s NEW.ROM quorvel-card.rom; then
  echo; echo "The card's flash now holds NEW.ROM byte for byte ($work/quorvel-card.rom)."
else
  echo; echo "The card's flash does not match NEW.ROM" >&2; exit 1
fi
