#!/usr/bin/env bash
# Remakes the seed inputs of the fuzz targets under fuzz/corpus/ with the
# image builder (mkbios) and a few small text files. Inputs named
# crash-* / regress-* (kept from findings) are left alone.
#   fuzz/make-seeds.sh [MKBIOS]    (default: build/mkbios)
set -euo pipefail
cd "$(dirname "$0")/.."
MK=${1:-build/mkbios}
C=fuzz/corpus
mkdir -p $C/ati_image $C/nv_image $C/config $C/machine $C/sim_card
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT

# ---- ATI images and containers
A=$C/ati_image
$MK --size 2k -o $A/seed-single.rom
$MK --size 2k --board-version 17 --card 1 -o $T/card1.rom
$MK --size 2k --board-version 18 --card 2 --model R9600XT-256MB -o $T/card2.rom
cp $T/card1.rom $A/seed-record-v17.rom
$MK --container $T/card1.rom - $T/card2.rom -o $A/seed-container.rom
$MK --size 1k --no-board --device 0x5159 --marker 4x16 --put 0x56=9 -o $A/seed-legacy-kq16.rom
$MK --size 1k --no-board --device 0x514C --marker lcemu1pn.hv4 -o $A/seed-legacy-kz48.rom
$MK --size 1k --no-board --device 0x5157 --marker hv867 -o $A/seed-legacy-hv.rom
$MK --size 1k --signon '1.0 \x00' --put '0x1A0=HX-R9700 VGA BIOS\x00' --board-offset 0x200 -o $A/seed-signon-prefix.rom
$MK --size 1k --signon ' HX sign-on after a space\x00' --bad-checksum -o $A/seed-signon-space.rom
$MK --size 2k --length-byte 8 --no-pcir --no-part -o $A/seed-short.rom

# ---- NVIDIA images: a first byte picks the readers (0 size rule, BMP
# and BIT, 1 board information, 2 checksum, 3 file readers), then the
# bytes that are the EEPROM and the file.
N=$C/nv_image
$MK --nvidia --device 0x0322 --size 4k --bmp 1 -o $T/bmp1.rom
$MK --nvidia --device 0x0322 --size 4k --bmp 0 -o $T/bmp0.rom
$MK --nvidia --device 0x0322 --size 4k --no-bmp --bit --nv-version 'Version 5.17.45' -o $T/bit.rom
$MK --nvidia --device 0x0322 --size 4k --bmp 1 --dsp-cfg 0x1000:4 --nv-signon2 'second line' -o $T/dsp.rom
$MK --container $T/bmp1.rom $T/bit.rom -o $T/container.rom
prefixed() { { printf "\\x$(printf %02x $1)"; cat "$2"; } > "$3"; }
prefixed 0 $T/bmp1.rom $N/seed-walk-bmp1.bin
prefixed 0 $T/bmp0.rom $N/seed-walk-bmp0.bin
prefixed 0 $T/bit.rom $N/seed-walk-bit.bin
prefixed 0 $T/dsp.rom $N/seed-walk-dspcfg.bin
prefixed 1 $T/bmp1.rom $N/seed-info-signon.bin
prefixed 1 $T/bit.rom $N/seed-info-version.bin
prefixed 1 $T/dsp.rom $N/seed-info-signon2.bin
prefixed 2 $T/dsp.rom $N/seed-checksum.bin
prefixed 3 $T/bmp1.rom $N/seed-file-single.bin
prefixed 3 $T/container.rom $N/seed-file-container.bin

# ---- kilnmark.cfg
K=$C/config
grep -v '^;' examples/kilnmark.cfg | grep -v '^$' | head -40 > $K/seed-head.cfg
printf 'repeat 0\r\ndelay 7\r\nasic_sf 4150 ffff RV350_SERIAL_FLASH_BOARD_NAME 50 8 8 ; c\r\ninit_reg 60 fffffffe 1 ffffffff 0\r\nwr_en 60 ffffffff 1\r\nwr_dis 60 fffffffe 0\r\nend_reg 50 ffffffff 11\r\nrom d4bf SST39VF512 10000 0\r\nrom 5dbf ;\n' > $K/seed-crlf.cfg

# ---- Machine files
M=$C/machine
for m in ati-agp ati-sf-st ati-dual nv-25vf512 generic-sis-agp; do
  cp examples/machines/$m.toml $M/seed-$m.toml
done

# ---- Cards: first byte picks board and command, the rest is the content.
S=$C/sim_card
$MK --size 4k -o $T/ati.rom
$MK --size 4k --device 0x4150 -o $T/ati-sf.rom
$MK --nvidia --device 0x0322 --size 4k --bmp 1 --card 3 -o $T/nv.rom
for pick in 0 1 2 3; do
  prefixed $pick $T/ati.rom $S/seed-ati-par-$pick.bin
  prefixed $((pick + 4)) $T/ati-sf.rom $S/seed-ati-ser-$pick.bin
done
for pick in 0 1 2; do
  prefixed $((pick + 8)) $T/nv.rom $S/seed-nv-par-$pick.bin
  prefixed $((pick + 11)) $T/nv.rom $S/seed-nv-ser-$pick.bin
done
