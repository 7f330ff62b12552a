#!/usr/bin/env bash
# One -p run of a 64 KB image on an ATI board with parallel flash, on a
# byte-program part (SST39VF512) and on a page-write part (SST29EE512):
# the real time of the run (median of 5), its virtual time, and beside it
# the sum of the program's fixed waits and the part's busy times that do
# not hide inside those waits. The difference is the cost of the bus
# accesses themselves; the program adds no wait of its own.
#
# Fixed waits of one -p run, both parts:
#   access opened and closed twice (card-number check): 4 x 30 ms
#   lock check: 300 + 250 + 250 + 100 + 300 ms, and one clock call (2 us)
#   after each of its 21846 probe writes: 44 ms
# Byte program (SST39VF512: byte 20 us, chip erase 70 ms):
#   erase: 50 ms + 500 ms (the 70 ms erase ends inside them)
#   each of 65536 bytes: wait15microsec(3), 3 to 4 periods of 15 us
#   (the 20 us byte program ends inside it)
# Page write (SST29EE512: page 5 ms, 512 pages of 128 bytes):
#   each page: a clock call (2 us) after its command and after each of its
#   128 bytes, then its 5 ms write cycle, polled every 1 ms (1 ms after the
#   last poll that still saw it busy)
set -euo pipefail
cd "$(dirname "$0")/.."
# Release build of its own; QV_BENCH_BUILD names another folder for it.
build=${QV_BENCH_BUILD:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_TESTS=OFF >/dev/null
ninja -C "$build" quorvel-sim mkbios >/dev/null
SIM=$(cd "$build" && pwd)/quorvel-sim
MKBIOS=$(cd "$build" && pwd)/mkbios
CFG=$PWD/examples/kilnmark.cfg

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$MKBIOS" --part 113-70342-118 -o "$work/old.rom"
"$MKBIOS" --part 113-70342-120 -o "$work/new.rom"

run_part() {  # part, device, expected lower and upper bound in ms
    local part=$1 device=$2 lo=$3 hi=$4
    local reals=() vt=0
    for i in 1 2 3 4 5; do
        local d="$work/$part.$i"
        mkdir -p "$d"
        cp "$CFG" "$d/kilnmark.cfg"
        cp "$work/old.rom" "$d/card.rom"
        cp "$work/new.rom" "$d/new.rom"
        cat >"$d/m.toml" <<EOF
[[card]]
slot = "01:00"
vendor = 0x1002
device = $device
[card.ati]
rom_type = 8
[card.flash]
part = "$part"
content = "card.rom"
protected = true
EOF
        local t0 t1
        t0=$(date +%s%N)
        (cd "$d" && "$SIM" --machine m.toml --state state.toml -- -p new.rom >out.txt)
        t1=$(date +%s%N)
        grep -q "65536 of 65536 bytes verified." "$d/out.txt" || { echo "$part: run failed"; cat "$d/out.txt"; exit 1; }
        reals+=($(( (t1 - t0) / 1000000 )))
        vt=$(sed -n 's/^time_ns = //p' "$d/state.toml" | head -1)
    done
    local median
    median=$(printf '%s\n' "${reals[@]}" | sort -n | sed -n 3p)
    printf '%-11s real %5d ms   virtual %6d ms   fixed waits + busy %d..%d ms\n' \
        "$part" "$median" $((vt / 1000000)) "$lo" "$hi"
}

common=$((120 + 1200 + 44))
# SST39VF512: erase waits and 65536 x (45..60 us)
run_part SST39VF512 0x4E44 $((common + 550 + 65536 * 45 / 1000)) $((common + 550 + 65536 * 60 / 1000))
# SST29EE512: 512 pages x (129 x 2 us + 5..6 ms)
run_part SST29EE512 0x4150 $((common + 512 * 258 / 1000 + 512 * 5)) $((common + 512 * 258 / 1000 + 512 * 6))
