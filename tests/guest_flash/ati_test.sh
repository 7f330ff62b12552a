#!/usr/bin/env bash
# The ATI road on a real kernel: quorvel on a qv-ati card whose ROM is
# QEMU's own model of the catalogue part (pflash_cfi02 behind the ROM
# window, or m25p80 behind the serial-EEPROM interface) prints, writes and
# leaves what quorvel-sim does on a machine of the same cards, part and
# content; the drive file afterwards holds what the simulated part holds.
#   ati_test.sh BUILD_DIR QUORVEL QUORVEL_SIM MKBIOS PART SIZE DEVICE LINK ROM_TYPE RUNS
# RUNS: "write", the read commands and a flash (what differs by part and
# type), with ",u" and ",pm" -u and -pm after it; "protected", a flash of
# a part whose protection is set.
set -euo pipefail
source "$(dirname "$0")/flash_lib.sh"
flash_init "$1" "$2" "$3"
MKBIOS=$4 PART=$5 SIZE=$6 DEVICE=$7 LINK=$8 ROM_TYPE=$9 RUNS=${10}

# The card's content: an image of this board, the rest of the part erased.
"$MKBIOS" --device "$DEVICE" -o "$WORK/image.rom"
{ cat "$WORK/image.rom"; head -c $((SIZE - $(stat -c %s "$WORK/image.rom"))) /dev/zero | tr '\0' '\377'; } \
  >"$WORK/card.rom"
cp "$WORK/card.rom" "$WORK/sim.rom"
cp "$WORK/card.rom" "$WORK/card.rom.orig"
"$MKBIOS" --device "$DEVICE" --number 2 --part 113-70342-119 -o "$WORK/NEW.ROM"
"$MKBIOS" --device "$DEVICE" --number 3 --part 113-70342-120 -o "$WORK/UPD.ROM"
"$MKBIOS" --device "$DEVICE" --number 4 --part 113-70342-121 -o "$WORK/PM.ROM"
cp "$QV_SOURCE_DIR/examples/kilnmark.cfg" "$WORK/kilnmark.cfg"
for f in kilnmark.cfg NEW.ROM UPD.ROM PM.ROM; do flash_file "$WORK/$f"; done

flash_case -v
flash_case -c
flash_case -i
flash_case -s saved.rom
flash_case -p NEW.ROM
last=NEW.ROM
# -u and -pm write the part again. A parallel write on the road's fixed
# waits costs 15 s of a guest (a serial one a few): those two wait as the
# part says (the default waits are -p's).
fast=()
[ "$ROM_TYPE" = 8 ] && fast=(--fast)
case ",$RUNS," in *,u,*)
  flash_case --keys y "${fast[@]}" -u UPD.ROM
  flash_case -v
  last=UPD.ROM ;;
esac
case ",$RUNS," in *,pm,*)
  flash_case "${fast[@]}" -pm 0 PM.ROM
  flash_case -c
  last=PM.ROM ;;
esac
protected=false
[ "$RUNS" = protected ] && protected=true
flash_boot -drive "if=none,id=f,format=raw,file=$WORK/card.rom" \
  -device "qv-ati,part=$PART,drive=f,device=$DEVICE,link=$LINK,rom-type=$ROM_TYPE,protected=$( $protected && echo on || echo off)"
flash_ati_machine "$WORK/machine.toml" "$DEVICE" "$LINK" "$ROM_TYPE" "$PART" sim.rom "$protected"
flash_sim "$WORK/machine.toml"
if [ "$RUNS" = protected ]; then
  # A limit of QEMU's m25p80, not of the program or our bench: it runs a
  # bulk erase whatever the block-protect bits say (the M25P05/M25P10
  # datasheets: bulk erase is ignored while any BP bit is set), so the
  # program's erase check passes there, the protected program fails, and
  # the part is left erased. quorvel-sim keeps the part as it was.
  cmp "$WORK/sim.rom" "$WORK/card.rom.orig" || guest_fail "the simulated protected part changed"
  cmp "$WORK/card.rom" <(head -c "$SIZE" /dev/zero | tr '\0' '\377') ||
    guest_fail "QEMU's m25p80 no longer erases a protected part: compare the whole run with quorvel-sim again"
  sed -i 's/^Error: data not erased$/Error: write error at 0/' "$WORK/expected"
  diff -u "$WORK/expected" "$WORK/out" || guest_fail "quorvel on QEMU's flash differs from quorvel-sim (diff above)"
  echo PASS
  exit 0
fi
diff -u "$WORK/expected" "$WORK/out" || guest_fail "quorvel on QEMU's flash differs from quorvel-sim (diff above)"
cmp "$WORK/sim.rom" "$WORK/card.rom" || guest_fail "the drive holds other bytes than the simulated part"
flash_check_kept "$WORK/card.rom.orig" saved.rom "quorvel-backup-*-113-70342-118-*.rom"
# What the last write put there, so that neither side only failed alike.
cmp -n "$(stat -c %s "$WORK/$last")" "$WORK/$last" "$WORK/card.rom" || guest_fail "the drive does not hold $last"
echo PASS
