#!/usr/bin/env bash
# The NVIDIA road on a real kernel: quorvel on qv-nv cards whose EEPROM is
# QEMU's own model of the catalogue part (pflash_cfi02 behind the PROM
# window, or m25p80 on the PROM pins the program bit-bangs) prints,
# writes and leaves what quorvel-sim does on a machine of the same cards,
# parts and contents; each drive file afterwards holds what its simulated
# part holds.
#   nv_test.sh BUILD_DIR QUORVEL QUORVEL_SIM MKBIOS PARTS LINK RUNS
# PARTS: one card of each part (a comma between two; the program command
# programs each card in turn).
# RUNS: "all", every command of the road; "write", the program command;
# "fast", the program command waiting as the part says; "signature", the
# program command on a part m25p80 gives no signature.
set -euo pipefail
source "$(dirname "$0")/flash_lib.sh"
flash_init "$1" "$2" "$3"
PARTS=$5 LINK=$6 RUNS=$7
EXAMPLES=$QV_SOURCE_DIR/examples/machines
IFS=, read -r -a parts <<<"$PARTS"

flash_file "$EXAMPLES/nv-update-bmp.rom"
flash_file "$EXAMPLES/nv-update-6800.rom"
if [ "$RUNS" = all ]; then
  flash_case -v
  flash_case -c
  flash_case -s saved.rom
fi
fast=()
[ "$RUNS" = fast ] && fast=(--fast)
flash_case "${fast[@]}" -p nv-update-bmp.rom
last=nv-update-bmp.rom
if [ "$RUNS" = all ]; then
  flash_case -v
  # -u: no board-number check; the PCI IDs of another chip's image still
  # ask. Waiting as the part says: the default waits are -p's.
  flash_case --keys y --fast -u nv-update-6800.rom
  flash_case -c
  last=nv-update-6800.rom
fi

# Each card's content: the example card's image, the rest of a 128 KB
# part erased.
devices=()
n=1
for part in "${parts[@]}"; do
  content=nv-byte-card.rom
  case "$part" in M25P*) content=nv-spi-page-card.rom ;; esac
  size=65536
  case "$part" in *010|M25P10) size=131072 ;; esac
  { cat "$EXAMPLES/$content"; head -c $((size - 65536)) /dev/zero | tr '\0' '\377'; } >"$WORK/card$n.rom"
  cp "$WORK/card$n.rom" "$WORK/sim$n.rom"
  cp "$WORK/card$n.rom" "$WORK/old$n.rom"
  devices+=(-drive "if=none,id=f$n,format=raw,file=$WORK/card$n.rom"
            -device "qv-nv,part=$part,drive=f$n,link=$LINK")
  n=$((n + 1))
done
flash_boot "${devices[@]}"

flash_nv_machine "$WORK/machine.toml" "$PARTS" "$LINK" "$WORK/out.bars"
flash_sim "$WORK/machine.toml"
if [ "$RUNS" = signature ]; then
  # A limit of QEMU's m25p80, not of the program or our bench: it answers
  # the release-from-power-down signature (0xAB) of SST parts only, where
  # the M25P05/M25P10 datasheets give 0x05/0x10 after three dummy bytes;
  # the road reads 00 there and finds no part it knows, so it writes
  # nothing. quorvel-sim answers as the datasheet does.
  grep -q '^EEPROM man.ID,devcode (20,05) : ST M25P05 Flash EEPROM$' "$WORK/expected" ||
    guest_fail "quorvel-sim does not identify the M25P05 (its run above)"
  for want in 'status 1' 'EEPROM man.ID,devcode (20,00) : Supported EEPROM not found.' \
              'ERROR: Supported EEPROM not found.'; do
    grep -qxF "$want" "$WORK/out" || { cat "$WORK/out"; guest_fail "the guest's run lacks: $want"; }
  done
  cmp "$WORK/old1.rom" "$WORK/card1.rom" || guest_fail "the unidentified part changed"
  echo PASS
  exit 0
fi
diff -u "$WORK/expected" "$WORK/out" || guest_fail "quorvel on QEMU's flash differs from quorvel-sim (diff above)"
for n in $(seq 1 "${#parts[@]}"); do
  cmp "$WORK/sim$n.rom" "$WORK/card$n.rom" || guest_fail "drive $n holds other bytes than its simulated part"
  cmp -n 65536 "$EXAMPLES/$last" "$WORK/card$n.rom" || guest_fail "drive $n does not hold $last"
done
[ "$RUNS" = all ] && flash_check_kept "$WORK/old1.rom" saved.rom "quorvel-backup-*-????????-??????.rom"
echo PASS
