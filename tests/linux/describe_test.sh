#!/usr/bin/env bash
# --describe-card on a real kernel: the guest's quorvel describes its
# display cards, saves the ATI card's ROM BAR window with the image we gave
# it byte for byte (the 64 KB the BAR decodes: the kernel names the shadow
# copy as this card's ROM, so the platform sizes the BAR with its decoder
# off, and nothing past it is read), and quorvel-sim on
# the described machine and its ROM files prints what the guest's quorvel
# printed for -v, with the same status.
#   describe_test.sh BUILD_DIR QUORVEL QUORVEL_SIM
set -euo pipefail
source "$(dirname "$0")/guest_lib.sh"
guest_init "$1"
guest_add "$2" quorvel
SIM=$(realpath "$3")

# 48 KB: the ROM BAR rounds it up to 64 KB. The card is the second
# display, so the firmware never runs the image.
"$BUILD_DIR/mkbios" --vendor 0x1002 --device 0x5159 --size 48k --model GUEST-RV100 -o "$WORK/rom.bin"
guest_file "$WORK/rom.bin" /rom.bin
guest_file "$QV_SOURCE_DIR/examples/kilnmark.cfg" /etc/quorvel/kilnmark.cfg

cat >"$GUEST/case" <<'CASE'
for d in /sys/bus/pci/devices/*; do md5sum <$d/config; done >/tmp/before
mkdir /tmp/run && cd /tmp/run
quorvel --describe-card pc.toml >/tmp/stdout 2>/tmp/stderr
echo "describe status $?"
cat /tmp/stdout /tmp/stderr
ati=$(basename $(qv_pci_dev 1002:5159))
rom="pc-$(echo $ati | cut -c6-7)-$(printf %02X $((0x$(echo $ati | cut -c9-10))))".rom
echo "rom $rom $(wc -c <$rom) bytes"
cmp -n 49152 /rom.bin $rom && echo "rom as given"
for d in /sys/bus/pci/devices/*; do md5sum <$d/config; done | cmp -s - /tmp/before && echo "configuration spaces unchanged"
# A device is never written over (as root a rename would replace it).
quorvel --describe-card /dev/null >/tmp/stdout 2>/tmp/stderr
echo "describe /dev/null status $?: $(cat /tmp/stdout /tmp/stderr)"
[ -c /dev/null ] && echo "/dev/null is a device"
[ -z "$(ls -a /dev | grep -e '^null.' -e '^kilnmark.cfg$' -e '\.tmp')" ] && echo "nothing written in /dev"
echo "=== machine"
tar cf - pc.toml *.rom | gzip | base64
echo "=== quorvel -v"
quorvel -v >/tmp/stdout 2>/tmp/stderr
echo "status $?"
cat /tmp/stdout
echo "--- stderr"
cat /tmp/stderr
CASE
guest_boot "$WORK/out" -device VGA -device ati-vga,model=rv100,romfile="$WORK/rom.bin" -device cirrus-vga

sed -n '1,/^=== machine$/p' "$WORK/out" | sed '$d' >"$WORK/head"
grep -q '^describe status 0$' "$WORK/head" || { cat "$WORK/out"; guest_fail "--describe-card failed in the guest"; }
grep -q '^rom pc-00-..\.rom 65536 bytes$' "$WORK/head" || { cat "$WORK/head"; guest_fail "the ROM file is not the 64 KB the ROM BAR decodes"; }
grep -q '^rom as given$' "$WORK/head" || { cat "$WORK/head"; guest_fail "the saved ROM differs from the image given"; }
grep -q '^configuration spaces unchanged$' "$WORK/head" || { cat "$WORK/head"; guest_fail "describing left a configuration space changed"; }
grep -qx 'describe /dev/null status 125: quorvel: /dev/null: a character device, not a regular file' "$WORK/head" &&
  grep -qx '/dev/null is a device' "$WORK/head" && grep -qx 'nothing written in /dev' "$WORK/head" ||
  { cat "$WORK/head"; guest_fail "--describe-card /dev/null was not refused, or wrote in /dev"; }

mkdir "$WORK/copy"
sed -n '/^=== machine$/,/^=== quorvel -v$/p' "$WORK/out" | sed '1d;$d' | base64 -d | tar xzf - -C "$WORK/copy"
sed -n '/^=== quorvel -v$/,$p' "$WORK/out" | sed '1d' >"$WORK/guest-v"
rc=0
(cd "$WORK/copy" && "$SIM" --machine pc.toml -- -v >"$WORK/stdout" 2>"$WORK/stderr") || rc=$?
{ echo "status $rc"; cat "$WORK/stdout"; echo "--- stderr"; cat "$WORK/stderr"; } >"$WORK/sim-v"
diff -u "$WORK/guest-v" "$WORK/sim-v" || { cat "$WORK/copy/pc.toml"; guest_fail "quorvel-sim on the described machine differs from the guest (diff above)"; }
[ "$(cat "$WORK/out.rc")" = 0 ] || guest_fail "the guest's case ended with status $(cat "$WORK/out.rc")"
echo "PASS"
