#!/usr/bin/env bash
# The Linux platform under the program's own hardware layer, on a real
# kernel: qv-guest-check (tests/linux/guest/check.cpp) runs in the guest
# against a standard VGA card (the first display), an ati-vga rv100 whose
# ROM BAR holds an image of our own, a default ati-vga, a cirrus-vga and
# a second standard card (two instances of one device for find_device).
#   platform_test.sh BUILD_DIR CHECK_PROGRAM
set -euo pipefail
source "$(dirname "$0")/guest_lib.sh"
guest_init "$1"
guest_add "$2" qv-guest-check

# 48 KB: the ROM BAR rounds it up to 64 KB. The card is the second
# display, so the firmware never runs the image.
"$BUILD_DIR/mkbios" --vendor 0x1002 --device 0x5159 --size 48k --model GUEST-RV100 -o "$WORK/rom.bin"
guest_file "$WORK/rom.bin" /rom.bin

cat >"$GUEST/case" <<'CASE'
qv-guest-check config; echo "status $?"
qv-guest-check rom 1002:5159 /rom.bin; echo "status $?"
qv-guest-check regs 1002:5159; echo "status $?"
qv-guest-check regs 1002:5046; echo "status $?"
qv-guest-check waits; echo "status $?"
printf 'ab\033\n' | qv-guest-check keys; echo "status $?"
qv-guest-check keys </dev/null; echo "status $?"
ati=$(qv_pci_dev 1002:5159)
bar0() { od -An -tx4 -j16 -N4 $ati/config | tr -d ' '; }
before=$(bar0)
# Onto RAM (64 MB is the guest's RAM): refused, nothing moved.
qv-guest-check move 1002:5159 0x04000000 2>/tmp/err; echo "status $?"
cat /tmp/err
[ "$(bar0)" = "$before" ] && echo "BAR0 unchanged"
# An address the 16 MB BAR rounds down to 0, over low memory: refused too.
qv-guest-check move 1002:5159 0x00100000 2>/tmp/err; echo "status $?"
cat /tmp/err
[ "$(bar0)" = "$before" ] && echo "BAR0 unchanged"
# Where the ATI road puts the aperture, free address space here: let
# through, and put back by the program.
qv-guest-check move 1002:5159 0x80000000; echo "status $?"
[ "$(bar0)" = "$before" ] && echo "BAR0 unchanged"
CASE
guest_boot "$WORK/out" -device VGA -device ati-vga,model=rv100,romfile="$WORK/rom.bin" \
  -device ati-vga -device cirrus-vga -device secondary-vga

cat >"$WORK/expected" <<'EOF'
config 0000:00:00.0 8086:1237 equal
config 0000:00:01.0 8086:7000 equal
config 0000:00:01.1 8086:7010 equal
config 0000:00:01.3 8086:7113 equal
config 0000:00:02.0 1234:1111 equal
config 0000:00:03.0 1002:5159 equal
config 0000:00:04.0 1002:5046 equal
config 0000:00:05.0 1013:00b8 equal
config 0000:00:06.0 1234:1111 equal
absent 00:1f.0 all ones
find 8086:1237 1 in order
find 8086:7000 1 in order
find 8086:7010 1 in order
find 8086:7113 1 in order
find 1234:1111 2 in order
find 1002:5159 1 in order
find 1002:5046 1 in order
find 1013:00b8 1 in order
write 0000:00:02.0 reaches the config file by both roads
write 0000:00:03.0 reaches the config file by both roads
write 0000:00:04.0 reaches the config file by both roads
write 0000:00:05.0 reaches the config file by both roads
write 0000:00:06.0 reaches the config file by both roads
status 0
rom 0000:00:03.0 49152 bytes as given
status 0
regs 0000:00:03.0 equal at BAR2 and the I/O BAR; memory size 0x01000000
status 0
regs 0000:00:04.0 equal at BAR2 and the I/O BAR; memory size 0x01000000
status 0
wait15microsec(0) not shorter than asked
wait15microsec(1) not shorter than asked
wait15microsec(3) not shorter than asked
wait15microsec(10) not shorter than asked
wait15microsec(100) not shorter than asked
wait15microsec(1000) not shorter than asked
wait15microsec(6630) not shorter than asked
delay(1) not shorter than asked
delay(10) not shorter than asked
delay(55) not shorter than asked
delay(200) not shorter than asked
clock() follows the time of day
bios ticks from the time of day
status 0
keys 61 62 1b 0a, then end of input
status 0
keys, then end of input
status 0
moving 0000:00:03.0 BAR0 to 0x04000000
status 125
quorvel: 0000:00:03.0: moving BAR 0 to 0x04000000-0x04FFFFFF refused (System RAM is there); the card's configuration is put back
BAR0 unchanged
moving 0000:00:03.0 BAR0 to 0x00100000
status 125
quorvel: 0000:00:03.0: moving BAR 0 to 0x00000000-0x00FFFFFF refused (Reserved is there); the card's configuration is put back
BAR0 unchanged
moving 0000:00:03.0 BAR0 to 0x80000000
moved: BAR0 read 0x80000008
status 0
BAR0 unchanged
EOF
diff -u "$WORK/expected" "$WORK/out" || guest_fail "the platform differs from the kernel's view (diff above)"
[ "$(cat "$WORK/out.rc")" = 0 ] || guest_fail "the guest's case ended with status $(cat "$WORK/out.rc")"
echo "PASS"
