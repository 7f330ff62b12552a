#!/usr/bin/env bash
# The guest boots and sees exactly the display cards qemu was given, with
# the configuration space the emulated cards have: no capability list,
# the firmware's ROM BAR left disabled.
#   smoke_test.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/guest_lib.sh"
guest_init "$1"

cat >"$GUEST/case" <<'CASE'
for d in /sys/bus/pci/devices/*; do
  [ "$(cat $d/class)" = 0x030000 ] || continue
  echo "$(basename $d) $(cat $d/vendor):$(cat $d/device)"
done
ati=$(qv_pci_dev 1002:5159)
# Status (0x06) bit 4: capability list.
echo "status $(od -An -tx1 -j6 -N1 $ati/config | tr -d ' ')"
rombar=$(od -An -tx4 -j48 -N4 $ati/config | tr -d ' ')
echo "rom bar enable $((0x$rombar & 1))"
CASE
guest_boot "$WORK/out" -device VGA -device ati-vga,model=rv100
cat >"$WORK/expected" <<'EOF2'
0000:00:02.0 0x1234:0x1111
0000:00:03.0 0x1002:0x5159
status 00
rom bar enable 0
EOF2
diff -u "$WORK/expected" "$WORK/out" || guest_fail "the guest saw other cards"
[ "$(cat "$WORK/out.rc")" = 0 ] || guest_fail "the case ended with status $(cat "$WORK/out.rc")"
echo "PASS"
