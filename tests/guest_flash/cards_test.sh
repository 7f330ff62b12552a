#!/usr/bin/env bash
# Our QEMU refuses a card it cannot model, at start and with the reason:
# a part QEMU's flash models cannot stand for, content of another size
# than the part, no drive, a ROM file beside the flash, a link or ROM type
# it does not know. A card it can model starts. quorvel-sim(1) names the
# parts the cards take.
#   cards_test.sh
set -euo pipefail
source "$(dirname "$0")/flash_lib.sh"
qemu=$("$QV_SOURCE_DIR/scripts/guest-qemu" --print)
[ -x "$qemu" ] || guest_fail "no QEMU with the test cards at $qemu: run scripts/install-deps (it builds one)"
WORK=$(mktemp -d "${TMPDIR:-/tmp}/qv-cards.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
head -c 65536 /dev/zero >"$WORK/64k.rom"
head -c 131072 /dev/zero >"$WORK/128k.rom"
drive() { echo "if=none,id=f,format=raw,file=$WORK/$1"; }

# device options | content | what QEMU says (empty: it starts)
CASES=(
  "qv-ati,part=SST39VF512,drive=f|64k.rom|"
  "qv-ati,part=M25P05,drive=f|64k.rom|"
  "qv-ati,part=SST39VF010,drive=f,link=pcie,device=0x5B60|128k.rom|"
  "qv-ati,part=SST29EE512,drive=f|64k.rom|part 'SST29EE512' cannot be modelled here"
  "qv-ati,part=SST39VF512,drive=f|128k.rom|drive f holds 131072 bytes; SST39VF512 holds 65536"
  "qv-ati,part=SST39VF010,drive=f|64k.rom|drive f holds 65536 bytes; SST39VF010 holds 131072"
  "qv-ati,part=SST39VF512|64k.rom|drive=ID naming a -drive if=none,id=ID is needed"
  "qv-ati,part=SST39VF512,drive=g|64k.rom|no -drive with id=g"
  "qv-ati,drive=f|64k.rom|part '' cannot be modelled here"
  "qv-ati,part=SST39VF512,drive=f,romfile=$WORK/64k.rom|64k.rom|give its content with drive=, not romfile="
  "qv-ati,part=SST39VF512,drive=f,link=pci|64k.rom|link=pci: agp or pcie"
  "qv-ati,part=SST39VF512,drive=f,rom-type=16|64k.rom|rom-type=16: a ROM type code is 0 to 15"
  "qv-ati,part=M25P05,drive=f,protected=on|64k.rom|"
  "qv-ati,part=SST39VF512,drive=f,protected=on|64k.rom|protected=on: SST39VF512 has no protection QEMU's model offers"
  "qv-nv,part=SST39VF512,drive=f|64k.rom|"
  "qv-nv,part=M25P10,drive=f,link=pcie,device=0x0221|128k.rom|"
  "qv-nv,part=AT49F512,drive=f|64k.rom|part 'AT49F512' cannot be modelled here"
  "qv-nv,part=M25P05,drive=f|128k.rom|drive f holds 131072 bytes; M25P05 holds 65536"
)
fails=0
for c in "${CASES[@]}"; do
  IFS='|' read -r dev content want <<<"$c"
  rc=0
  # A card that starts is stopped by the monitor's quit at once.
  echo quit | timeout 30 "$qemu" "${FIRMWARE[@]}" -nodefaults -display none -S -monitor stdio \
    -drive "$(drive "$content")" -device "$dev" >"$WORK/out" 2>&1 || rc=$?
  if [ -z "$want" ]; then
    [ "$rc" = 0 ] || { echo "FAIL: -device $dev did not start (status $rc):"; cat "$WORK/out"; fails=1; }
  elif [ "$rc" = 0 ] || ! grep -qF "$want" "$WORK/out"; then
    echo "FAIL: -device $dev: status $rc, wanted the refusal '$want':"
    cat "$WORK/out"
    fails=1
  fi
done

# quorvel-sim(1) lists exactly the parts the cards take.
cards=$(sed -n 's/.*\.name = "\([^"]*\)".*/\1/p' "$QV_SOURCE_DIR/tests/qemu/qv-parts.c" | sort)
manual=$(sed -n '/^These parts stand there:$/{n;N;p;}' "$QV_SOURCE_DIR/doc/quorvel-sim.1" |
  tr -d '\n' | tr ',.' '\n\n' | tr -d ' ' | sed '/^$/d' | sort)
[ "$cards" = "$manual" ] || { echo "FAIL: quorvel-sim(1) lists:" $manual "; the cards take:" $cards; fails=1; }
[ "$fails" = 0 ] || exit 1
echo PASS
