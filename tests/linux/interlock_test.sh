#!/usr/bin/env bash
# The refusals on a real kernel, each with its line and status and with
# every configuration space as it was: a run that is not root; a window
# over a card that a kernel driver holds (radeonfb on the rv100, aty128fb
# on the default ati-vga; with --allow-bound-driver the kernel's own
# refusal of the map), and quorvel reading those cards' ROMs, until the
# unbind command its line names has been run for each; a run while
# another holds the lock, which waits a few seconds first.
#   interlock_test.sh BUILD_DIR QUORVEL CHECK_PROGRAM
set -euo pipefail
source "$(dirname "$0")/guest_lib.sh"
guest_init "$1"
guest_add "$2" quorvel
guest_add "$3" qv-guest-check

cat >"$GUEST/case" <<'CASE'
configs() { for d in /sys/bus/pci/devices/*; do md5sum <$d/config; done; }
# cmd...: its standard output, standard error and status, and whether
# any configuration space changed.
run() {
  echo "=== $*"
  configs >/tmp/before
  "$@" >/tmp/stdout 2>/tmp/stderr
  echo "status $?"
  cat /tmp/stdout
  echo "--- stderr"
  cat /tmp/stderr
  configs | cmp -s - /tmp/before || echo "CONFIGURATION CHANGED"
}
cd /tmp

run su -s /bin/sh nobody -c 'quorvel -v'

# The layout radeonfb finds on qemu's rv100 (a flat panel with an EDID on
# the first port, nothing on the second), given, so that it reads that
# EDID alone instead of bit-banging every DDC bus of the card under
# emulation: the same modes and console, about 0.8 s sooner.
qv_insmod radeonfb monitor_layout=TMDS,NONE && qv_insmod aty128fb
for card in 1002:5159 1002:5046; do
  d=$(qv_pci_dev $card)
  echo "$card bound to $(basename $(readlink $d/driver))"
  run qv-guest-check map $card 0x18
  run qv-guest-check --allow-bound-driver map $card 0x18
done
# The program itself, reading each card's ROM: refused at the first card
# a driver holds; the remedy its line names, run as written, frees that
# card for the next run.
mkdir /tmp/describe
for attempt in 1 2 3; do
  run quorvel --describe-card /tmp/describe/cards.toml
  echo "files written: $(ls -A /tmp/describe | wc -l)"
  remedy=$(sed -n 's/.*unbind it first: \(echo [^,]*\), or run.*/\1/p' /tmp/stderr)
  [ -n "$remedy" ] && sh -c "$remedy" && echo "ran: $remedy"
done

: >/tmp/holder
qv-guest-check hold-lock 60 >/tmp/holder &
holder=$!
tries=0
while ! grep -q holding /tmp/holder && [ $tries -lt 300 ]; do sleep 0.1; tries=$((tries + 1)); done
cat /tmp/holder
start=$(date +%s)
run quorvel -v
waited=$(( $(date +%s) - start ))
[ $waited -ge 2 ] && echo "waited for the lock"
kill $holder
wait $holder 2>/dev/null
run quorvel -nl
CASE
# The rv100 is the first display: radeonfb takes its settings from the
# running firmware's mode.
guest_boot "$WORK/out" -device ati-vga,model=rv100 -device ati-vga

cat >"$WORK/expected" <<'EOF'
=== su -s /bin/sh nobody -c quorvel -v
status 125
--- stderr
quorvel: must run as root: the card is reached through I/O ports (iopl) and physical memory (/dev/mem)
1002:5159 bound to radeonfb
=== qv-guest-check map 1002:5159 0x18
status 125
mapping 0000:00:02.0 at 0xfebf0000
--- stderr
quorvel: 0000:00:02.0 is in use by the kernel driver radeonfb (refused before a memory map); unbind it first: echo 0000:00:02.0 > /sys/bus/pci/drivers/radeonfb/unbind, or run quorvel --allow-bound-driver
=== qv-guest-check --allow-bound-driver map 1002:5159 0x18
status 125
mapping 0000:00:02.0 at 0xfebf0000
--- stderr
quorvel: mapping 0xFEBF0000-0xFEC0FFFF of 0000:00:02.0 (BAR 2) refused by the kernel: Operation not permitted
1002:5046 bound to aty128fb
=== qv-guest-check map 1002:5046 0x18
status 125
mapping 0000:00:03.0 at 0xfebf4000
--- stderr
quorvel: 0000:00:03.0 is in use by the kernel driver aty128fb (refused before a memory map); unbind it first: echo 0000:00:03.0 > /sys/bus/pci/drivers/aty128fb/unbind, or run quorvel --allow-bound-driver
=== qv-guest-check --allow-bound-driver map 1002:5046 0x18
status 125
mapping 0000:00:03.0 at 0xfebf4000
--- stderr
quorvel: mapping 0xFEBF4000-0xFEC13FFF of 0000:00:03.0 (BAR 2) refused by the kernel: Operation not permitted
=== quorvel --describe-card /tmp/describe/cards.toml
status 125
--- stderr
quorvel: 0000:00:02.0 is in use by the kernel driver radeonfb (refused before a memory map); unbind it first: echo 0000:00:02.0 > /sys/bus/pci/drivers/radeonfb/unbind, or run quorvel --allow-bound-driver
files written: 0
ran: echo 0000:00:02.0 > /sys/bus/pci/drivers/radeonfb/unbind
=== quorvel --describe-card /tmp/describe/cards.toml
status 125
--- stderr
quorvel: 0000:00:03.0 is in use by the kernel driver aty128fb (refused before a memory map); unbind it first: echo 0000:00:03.0 > /sys/bus/pci/drivers/aty128fb/unbind, or run quorvel --allow-bound-driver
files written: 0
ran: echo 0000:00:03.0 > /sys/bus/pci/drivers/aty128fb/unbind
=== quorvel --describe-card /tmp/describe/cards.toml
status 0
Wrote /tmp/describe/cards.toml: 2 display controllers
  00:02 1002:5159 (no part named)
  00:03 1002:5046 (no part named)
--- stderr
files written: 3
holding the lock
=== quorvel -v
status 125
--- stderr
quorvel: another quorvel is running (it holds the lock on /sys/bus/pci/devices); try again when it has finished
waited for the lock
=== quorvel -nl
status 0

Halvorn Flash Utility V1.4

This VGA card is UNKNOWN

--- stderr
EOF
diff -u "$WORK/expected" "$WORK/out" || guest_fail "the refusals differ (diff above)"
[ "$(cat "$WORK/out.rc")" = 0 ] || guest_fail "the guest's case ended with status $(cat "$WORK/out.rc")"
echo "PASS"
