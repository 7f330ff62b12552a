#!/usr/bin/env bash
# The main job on the built-in simulated card: build, make a BIOS with
# mkbios, then save, identify, checksum and flash it, and show the result.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/scripts/install-deps"
cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$top/build" quorvel-sim mkbios >/dev/null
work="$top/build/demo"
rm -rf "$work" && mkdir -p "$work" && cd "$work"
cp "$top/examples/kilnmark.cfg" .
sim="$top/build/quorvel-sim"
echo "### quorvel-sim (built-in card): help"
"$sim" || true
