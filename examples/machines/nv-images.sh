#!/usr/bin/env bash
# Makes the BIOS images of the NVIDIA example machines with mkbios:
# the card contents (nv-*-card.rom) and two files to flash.
#   examples/machines/nv-images.sh [path/to/mkbios]
set -euo pipefail
cd "$(dirname "$0")"
mkbios=${1:-../../build/mkbios}
common=(--nvidia --device 0x0322 --model FX5200-128MB --letter N --suffix b --card 3 --nv-signon "GeForce FX 5200 VGA BIOS")
# Card contents: BIOS N3 with a BMP control block (version 5.17.45.00).
for card in page byte 25vf512 45lf010 spi-page dual-a dual-b; do
  "$mkbios" "${common[@]}" --number 3 --nv-bios 05.17.45.00 -o "nv-$card-card.rom"
done
# The SST45LF010 holds 128 KB: the image, then erased bytes.
head -c 65536 /dev/zero | tr '\0' '\377' >> nv-45lf010-card.rom
"$mkbios" --nvidia --device 0x00C1 --model GF6800-128MB --letter N --suffix b --number 3 --card 3 \
  --nv-version "Version 5.40.02.15.00" --nv-signon "GeForce 6800 VGA BIOS" -o nv-hostclk-card.rom
# Files to flash: N4 with a BMP block, and N4 with a BIT header only.
"$mkbios" "${common[@]}" --number 4 --nv-bios 05.17.46.00 -o nv-update-bmp.rom
"$mkbios" "${common[@]}" --number 4 --no-bmp --bit --nv-bios 05.17.46.00.02 -o nv-update-bit.rom
"$mkbios" --nvidia --device 0x00C1 --model GF6800-128MB --letter N --suffix b --number 4 --card 3 \
  --nv-version "Version 5.40.02.16.00" --nv-signon "GeForce 6800 VGA BIOS" -o nv-update-6800.rom
