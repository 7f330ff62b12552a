#!/usr/bin/env bash
# Reading a 64 KB ROM through RomMap on a real kernel (Debian's, under
# qemu-system-x86_64 software emulation, as the guest tests boot it):
# real time through the window, byte by byte as the program reads, against
# a plain copy of the same mapping, as a ratio (bench/guest_rommap.cpp).
#   bench/guest_rommap.sh [RUNS]     (default 31 reads of each kind; the median)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-31}
# Release build of its own; QV_BENCH_BUILD names another folder for it.
build=${QV_BENCH_BUILD:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_TESTS=OFF >/dev/null
ninja -C "$build" guest_rommap mkbios >/dev/null
source tests/linux/guest_lib.sh
guest_init "$build"
guest_add "$BUILD_DIR/bench/guest_rommap"
"$BUILD_DIR/mkbios" --vendor 0x1002 --device 0x5159 --size 64k -o "$WORK/rom.bin"
echo "guest_rommap 1002:5159 $runs" >"$GUEST/case"
# The card is the second display: the firmware leaves its ROM alone.
guest_boot "$WORK/out" -device VGA -device ati-vga,model=rv100,romfile="$WORK/rom.bin"
cat "$WORK/out"
[ "$(cat "$WORK/out.rc")" = 0 ]
