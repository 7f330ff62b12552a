#!/usr/bin/env bash
# The ATI road's parallel flash on a real kernel: quorvel on a qv-ati card
# whose ROM is QEMU's pflash_cfi02 set up as the catalogue part prints,
# writes and leaves what quorvel-sim does on a machine of the same cards,
# part and content; the drive file afterwards holds what the simulated
# part holds.
#   ati_parallel_test.sh BUILD_DIR QUORVEL QUORVEL_SIM MKBIOS PART SIZE DEVICE LINK all|write
# "all" runs every command of the road, "write" the identification and a
# flash (the commands that differ by part).
set -euo pipefail
source "$(dirname "$0")/flash_lib.sh"
flash_init "$1" "$2" "$3"
MKBIOS=$4 PART=$5 SIZE=$6 DEVICE=$7 LINK=$8 RUNS=$9

# The card's content: an image of this board, the rest of the part erased.
flash_content() {
  local image=$WORK/image.rom
  "$MKBIOS" --device "$DEVICE" "$@" -o "$image"
  { cat "$image"; head -c $((SIZE - $(stat -c %s "$image"))) /dev/zero | tr '\0' '\377'; }
}
flash_content >"$WORK/card.rom"
cp "$WORK/card.rom" "$WORK/sim.rom"
"$MKBIOS" --device "$DEVICE" --number 2 --part 113-70342-119 -o "$WORK/NEW.ROM"
"$MKBIOS" --device "$DEVICE" --number 3 --part 113-70342-120 -o "$WORK/UPD.ROM"
cp "$QV_SOURCE_DIR/examples/kilnmark.cfg" "$WORK/kilnmark.cfg"
for f in kilnmark.cfg NEW.ROM UPD.ROM; do flash_file "$WORK/$f"; done

if [ "$RUNS" = all ]; then
  flash_case -v
  flash_case -c
fi
flash_case -i
flash_case -s saved.rom
flash_case -p NEW.ROM
if [ "$RUNS" = all ]; then
  flash_case --keys y -u UPD.ROM
  flash_case -v
fi
flash_boot -drive "if=none,id=f,format=raw,file=$WORK/card.rom" \
  -device "qv-ati,part=$PART,drive=f,device=$DEVICE,link=$LINK"
flash_ati_machine "$WORK/machine.toml" "$DEVICE" "$LINK" 8 "$PART" sim.rom
flash_sim "$WORK/machine.toml"
diff -u "$WORK/expected" "$WORK/out" || guest_fail "quorvel on QEMU's flash differs from quorvel-sim (diff above)"
cmp "$WORK/sim.rom" "$WORK/card.rom" || guest_fail "the drive holds other bytes than the simulated part"
# What the last write put there, so neither side only failed alike.
last=NEW.ROM
[ "$RUNS" = all ] && last=UPD.ROM
cmp -n "$(stat -c %s "$WORK/$last")" "$WORK/$last" "$WORK/card.rom" || guest_fail "the drive does not hold $last"
echo PASS
