#!/usr/bin/env bash
# A power cut on a real kernel: QEMU is killed in the middle of a quorvel
# -p on a qv-ati or qv-nv card (QEMU's pflash_cfi02 or m25p80 as the
# part), once the drive holds the new BIOS's first 4 KB and not the rest;
# a second boot puts the old content back from the backup. quorvel-sim,
# cut in the same phase on a machine of the same card, keeps a backup of
# the same bytes as the guest's run did, and its re-run prints, returns
# and writes what the guest's does.
#   power_cut_test.sh BUILD_DIR QUORVEL QUORVEL_SIM MKBIOS ROAD PART RERUN [DEVICE LINK ROM_TYPE]
# ROAD: ati or nv (DEVICE LINK ROM_TYPE: the ATI card's). RERUN: "program",
# -f -p of the old content; "restore", --restore of the backup the cut run
# kept.
set -euo pipefail
source "$(dirname "$0")/flash_lib.sh"
flash_init "$1" "$2" "$3"
MKBIOS=$4 ROAD=$5 PART=$6 RERUN=$7 DEVICE=${8:-} LINK=${9:-agp} ROM_TYPE=${10:-}
EXAMPLES=$QV_SOURCE_DIR/examples/machines
fast=()

if [ "$ROAD" = ati ]; then
  "$MKBIOS" --device "$DEVICE" -o "$WORK/old.rom"
  "$MKBIOS" --device "$DEVICE" --number 2 --part 113-70342-119 -o "$WORK/NEW.ROM"
  cp "$QV_SOURCE_DIR/examples/kilnmark.cfg" "$WORK/kilnmark.cfg"
  flash_file "$WORK/kilnmark.cfg"
  card=(-device "qv-ati,part=$PART,drive=f,device=$DEVICE,link=$LINK,rom-type=$ROM_TYPE")
else
  cp "$EXAMPLES/nv-byte-card.rom" "$WORK/old.rom"
  cp "$EXAMPLES/nv-update-bmp.rom" "$WORK/NEW.ROM"
  card=(-device "qv-nv,part=$PART,drive=f,link=$LINK")
  # The road's fixed waits (a 10 s erase) would double the guest's time;
  # the flash on its default waits is nv_test.sh's.
  fast=(--fast)
fi
flash_file "$WORK/NEW.ROM"
cp "$WORK/old.rom" "$WORK/card.rom"
drive=(-drive "if=none,id=f,format=raw,file=$WORK/card.rom" "${card[@]}")

# The cut: the first boot runs the flash, the host kills QEMU once the
# drive holds NEW.ROM's first 4 KB but not all of it, and the guest has
# named the backup the run kept (the console keeps what the guest printed).
torn() { cmp -s -n 4096 "$WORK/NEW.ROM" "$1" && ! cmp -s -n "$(stat -c %s "$WORK/NEW.ROM")" "$WORK/NEW.ROM" "$1"; }
console() { tr -d '\r' <"$WORK/console" 2>/dev/null; }
flash_case "${fast[@]}" -p NEW.ROM
flash_watch_backups
flash_boot "${drive[@]}" -pidfile "$WORK/qemu.pid" >/dev/null 2>&1 &
boot=$!
cut=""
for _ in $(seq 1 4800); do
  if torn "$WORK/card.rom" && console | grep -q '^@backup '; then
    kill -KILL "$(cat "$WORK/qemu.pid")" && cut=yes
    break
  fi
  kill -0 "$boot" 2>/dev/null || break
  sleep 0.05
done
wait "$boot" 2>/dev/null || true
[ -n "$cut" ] || { console | tail -30; guest_fail "the flash ended before the drive held part of NEW.ROM: no cut"; }
torn "$WORK/card.rom" || guest_fail "the cut left the drive whole"
read -r _ guest_backup_md5 guest_backup < <(console | grep '^@backup ')
console | sed -n 's/^@bar0 //p' >"$WORK/out.bars"

# The simulator, cut in the same phase: a count of flash writes after
# which the part holds NEW.ROM's first 4 KB but not all, found by halving
# the span between a cut before that phase and one after it (or the end).
if [ "$ROAD" = ati ]; then
  flash_ati_machine "$WORK/machine.toml" "$DEVICE" "$LINK" "$ROM_TYPE" "$PART" sim1.rom
else
  flash_nv_machine "$WORK/machine.toml" "$PART" "$LINK" "$WORK/out.bars"
fi
before=0 after=""
writes=1024
while :; do
  cp "$WORK/old.rom" "$WORK/sim1.rom"
  rm -f "$WORK/sim/"*
  cp "$WORK/files/"* "$WORK/sim/"
  rc=0
  (cd "$WORK/sim" && "$SIM" --machine "$WORK/machine.toml" --backup-dir . --power-cut-writes $writes \
    "${fast[@]}" -- -p NEW.ROM >"$WORK/stdout" 2>&1) || rc=$?
  case "$rc" in
    137) torn "$WORK/sim1.rom" && break
         if cmp -s -n 4096 "$WORK/NEW.ROM" "$WORK/sim1.rom"; then after=$writes; else before=$writes; fi ;;
    0) after=$writes ;;
    *) cat "$WORK/stdout"; guest_fail "quorvel-sim's flash ended with status $rc" ;;
  esac
  if [ -z "$after" ]; then
    writes=$((writes * 2))
  else
    [ $((after - before)) -gt 1 ] || guest_fail "no count of writes cuts quorvel-sim's flash in that phase"
    writes=$(((before + after) / 2))
  fi
done
sim_backup=$(cd "$WORK/sim" && echo quorvel-backup-*)
[ -f "$WORK/sim/$sim_backup" ] || guest_fail "quorvel-sim's cut run kept no backup"
[ "$(md5sum <"$WORK/sim/$sim_backup" | cut -c1-32)" = "$guest_backup_md5" ] ||
  guest_fail "the guest's backup $guest_backup holds other bytes than quorvel-sim's $sim_backup"
cmp -n "$(stat -c %s "$WORK/old.rom")" "$WORK/old.rom" "$WORK/sim/$sim_backup" ||
  guest_fail "the backup does not hold the old content"

# The way back, in a fresh boot, and on the simulator's cut part.
if [ "$RERUN" = restore ]; then
  # The backup by a name of its own: the re-run keeps one too.
  name=$(echo "$sim_backup" | sed 's/-[0-9]\{8\}-[0-9]\{6\}\(-[0-9]*\)\{0,1\}\.rom$/-cut.rom/')
  cp "$WORK/sim/$sim_backup" "$WORK/$name"
  flash_file "$WORK/$name"
  rerun=("${fast[@]}" --restore "$name")
else
  cp "$WORK/old.rom" "$WORK/backup.rom"
  flash_file "$WORK/backup.rom"
  rerun=(-f -p backup.rom)
fi
rm -f "$WORK/sim/"*
: >"$GUEST/case.runs"
rm -f "$GUEST/watch-backups"
flash_case "${rerun[@]}"
flash_boot "${drive[@]}"
cmp "$WORK/old.rom" "$WORK/card.rom" || guest_fail "the re-run did not put the old content back"
flash_sim "$WORK/machine.toml"
# Each side's backup of the re-run holds its own cut part.
sed -i '/^file [0-9a-f]* quorvel-backup-.*-TIME\.rom$/d' "$WORK/expected" "$WORK/out"
diff -u "$WORK/expected" "$WORK/out" || guest_fail "the re-run on the real kernel differs from quorvel-sim's (diff above)"
cmp "$WORK/sim1.rom" "$WORK/card.rom" || guest_fail "the drive holds other bytes than the simulated part"
echo PASS
