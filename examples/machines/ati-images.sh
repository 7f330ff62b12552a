#!/usr/bin/env bash
# Makes the flash content of the ATI example machine that ships one: the
# inverted-line board (ati-inverted.toml), whose part the program never
# programs, so its BIOS has to be on the part from the start. The part holds
# the bytes that show a Radeon 8500 BIOS through the inverted lines.
#   examples/machines/ati-images.sh [path/to/mkbios]
set -euo pipefail
cd "$(dirname "$0")"
mkbios=${1:-../../build/mkbios}
"$mkbios" --device 0x514C --part 113-70342-118 --model R8500-64MB --letter F --number 2 \
  --signon "HX-R8500 64MB DDR VGA BIOS\n" --inverted -o ati-inverted.rom
