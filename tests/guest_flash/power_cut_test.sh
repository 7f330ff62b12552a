#!/usr/bin/env bash
# A power cut on a real kernel: QEMU is killed in the middle of a quorvel
# -p on a qv-ati card (QEMU's pflash_cfi02 as the part), once the drive
# holds the new BIOS's first bytes and not the rest; a second boot flashes
# the backup (the old content) back with -f -p. quorvel-sim, cut in the
# same phase, leaves a part of the same kind, and its re-run prints,
# returns and writes what the guest's does.
#   power_cut_test.sh BUILD_DIR QUORVEL QUORVEL_SIM MKBIOS
set -euo pipefail
source "$(dirname "$0")/flash_lib.sh"
flash_init "$1" "$2" "$3"
MKBIOS=$4 PART=SST39VF512 SIZE=65536

"$MKBIOS" --device 0x4E44 -o "$WORK/card.rom"
cp "$WORK/card.rom" "$WORK/backup.rom"
"$MKBIOS" --device 0x4E44 --number 2 --part 113-70342-119 -o "$WORK/NEW.ROM"
cp "$QV_SOURCE_DIR/examples/kilnmark.cfg" "$WORK/kilnmark.cfg"
for f in kilnmark.cfg NEW.ROM backup.rom; do flash_file "$WORK/$f"; done
drive=(-drive "if=none,id=f,format=raw,file=$WORK/card.rom" -device "qv-ati,part=$PART,drive=f")

# The cut: the first boot runs the flash, the host kills QEMU once the
# drive holds NEW.ROM's first 4 KB but not all of it.
flash_case -p NEW.ROM
flash_boot "${drive[@]}" -pidfile "$WORK/qemu.pid" >/dev/null 2>&1 &
boot=$!
cut=""
for _ in $(seq 1 2400); do
  if cmp -s -n 4096 "$WORK/NEW.ROM" "$WORK/card.rom" && ! cmp -s "$WORK/NEW.ROM" "$WORK/card.rom"; then
    kill -KILL "$(cat "$WORK/qemu.pid")" && cut=yes
    break
  fi
  kill -0 "$boot" 2>/dev/null || break
  sleep 0.05
done
wait "$boot" 2>/dev/null || true
[ -n "$cut" ] || guest_fail "the flash ended before the drive held part of NEW.ROM: no cut"
cmp -s "$WORK/card.rom" "$WORK/backup.rom" && guest_fail "the cut left the old content"
cmp -s "$WORK/card.rom" "$WORK/NEW.ROM" && guest_fail "the cut left the new content whole"

# The way back, in a fresh boot.
: >"$GUEST/case.runs"
flash_case -f -p backup.rom
flash_boot "${drive[@]}"
cmp "$WORK/backup.rom" "$WORK/card.rom" || guest_fail "the re-run did not put the old content back"

# The simulator, cut in the same phase: the erase done and NEW.ROM's
# first 8 KB programmed (four bus writes a byte).
flash_ati_machine "$WORK/machine.toml" 0x4E44 agp 8 "$PART" sim.rom
cp "$WORK/backup.rom" "$WORK/sim.rom"
cp "$WORK/files/"* "$WORK/sim/"
rc=0
(cd "$WORK/sim" && "$SIM" --machine "$WORK/machine.toml" --backup-dir . --power-cut-writes $((6 + 4 * 8192)) \
  -- -p NEW.ROM >/dev/null 2>&1) || rc=$?
[ "$rc" = 137 ] || guest_fail "quorvel-sim's flash was not cut (status $rc)"
cmp -s -n 4096 "$WORK/NEW.ROM" "$WORK/sim.rom" && ! cmp -s "$WORK/NEW.ROM" "$WORK/sim.rom" ||
  guest_fail "quorvel-sim's cut left another phase than the guest's"
rm -f "$WORK/sim/"quorvel-backup-*
flash_sim "$WORK/machine.toml"
# Each side's backup before the re-run holds its own cut part.
sed -i '/^file [0-9a-f]* quorvel-backup-/d' "$WORK/expected" "$WORK/out"
diff -u "$WORK/expected" "$WORK/out" || guest_fail "the re-run on the real kernel differs from quorvel-sim's (diff above)"
cmp "$WORK/sim.rom" "$WORK/card.rom" || guest_fail "the drive holds other bytes than the simulated part"
echo PASS
