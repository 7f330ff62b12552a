#!/usr/bin/env bash
# The whole program on a real kernel: quorvel -v, -nl and no arguments
# print in the guest exactly what quorvel-sim prints for guest-cards.toml,
# a machine of the same configuration spaces, with the same status; the
# guest's configuration spaces are the same after the runs and no file is
# written.
#   program_test.sh BUILD_DIR QUORVEL QUORVEL_SIM
set -euo pipefail
source "$(dirname "$0")/guest_lib.sh"
guest_init "$1"
guest_add "$2" quorvel
SIM=$(realpath "$3")
MACHINE="$GUEST_LIB_DIR/guest-cards.toml"
RUNS=("-v" "-nl" "")

# Each run: its arguments, standard output, standard error and status.
cat >"$GUEST/case" <<'CASE'
headers() {
  for d in /sys/bus/pci/devices/0000:00:*.0; do
    [ "$(od -An -tx1 -j11 -N1 $d/config | tr -d ' ')" = 03 ] || continue
    slot=${d#/sys/bus/pci/devices/0000:}
    echo "${slot%.0} $(od -An -tx4 -N12 $d/config | tr -s ' ' | sed 's/^ //') $(od -An -tx1 -j52 -N1 $d/config | tr -d ' ')"
  done
}
headers >/tmp/cards
for d in /sys/bus/pci/devices/*; do md5sum <$d/config; done >/tmp/before
mkdir /tmp/run && cd /tmp/run
for args in -v -nl ""; do
  echo "=== quorvel $args"
  quorvel $args >/tmp/stdout 2>/tmp/stderr
  echo "status $?"
  cat /tmp/stdout
  echo "--- stderr"
  cat /tmp/stderr
done
echo "=== after"
for d in /sys/bus/pci/devices/*; do md5sum <$d/config; done | cmp -s - /tmp/before && echo "configuration spaces unchanged"
echo "files written: $(ls -A /tmp/run | wc -l)"
echo "=== cards"
cat /tmp/cards
CASE
guest_boot "$WORK/out" -device VGA -device ati-vga,model=rv100 -device ati-vga -device cirrus-vga

# The same runs on the simulator.
mkdir "$WORK/sim"
for args in "${RUNS[@]}"; do
  echo "=== quorvel $args"
  rc=0
  # shellcheck disable=SC2086  # no arguments is one of the runs
  (cd "$WORK/sim" && "$SIM" --machine "$MACHINE" --state "$WORK/state.toml" -- $args \
    >"$WORK/stdout" 2>"$WORK/stderr") || rc=$?
  echo "status $rc"
  cat "$WORK/stdout"
  echo "--- stderr"
  cat "$WORK/stderr"
done >"$WORK/expected"
echo "=== after" >>"$WORK/expected"
echo "configuration spaces unchanged" >>"$WORK/expected"
echo "files written: $(ls -A "$WORK/sim" | wc -l)" >>"$WORK/expected"
echo "=== cards" >>"$WORK/expected"
# The simulated cards' headers as the guest printed its own: slot, the
# first three dwords (IDs, command and status, class and revision) and
# the capability pointer.
awk '/^slot = /   { gsub(/"/, "", $3); slot = $3 }
     /^config = \[/ { getline a; getline b; split(a, x, /[ ,]+/); split(b, y, /[ ,]+/)
                      printf "%s %s %s %s %s\n", slot, substr(x[2], 3), substr(x[3], 3), substr(x[4], 3),
                             substr(y[7], 9, 2) }' "$WORK/state.toml" | tr 'A-F' 'a-f' >>"$WORK/expected"

diff -u "$WORK/expected" "$WORK/out" || guest_fail "quorvel on the real kernel differs from quorvel-sim (diff above)"
[ "$(cat "$WORK/out.rc")" = 0 ] || guest_fail "the guest's case ended with status $(cat "$WORK/out.rc")"
echo "PASS"
