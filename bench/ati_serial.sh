#!/usr/bin/env bash
# One -p run of a 64 KB image per serial-flash driver on the simulated PC:
# the real time the run takes (median of RUNS runs, default 5), the virtual
# time it spends and the ratio of the two, and beside them the driver's own
# fixed waits and the part's busy times (chip erase plus every program
# operation, the part's typical figures).
# Builds an optimised tree first, in build-bench-serial/ or in $QV_BENCH_BUILD.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${QV_BENCH_BUILD:-$root/build-bench-serial}
runs_each=${RUNS:-5}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_TESTS=OFF >/dev/null
ninja -C "$build" quorvel-sim mkbios >/dev/null
sim=$(cd "$build" && pwd)/quorvel-sim
mkbios=$(cd "$build" && pwd)/mkbios
catalogue=$root/platform/sim/flash/catalogue.cpp
manual=$root/doc/quorvel-sim.1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp examples/kilnmark.cfg "$work/"
cd "$work"
"$mkbios" --device 0x4150 --number 2 -o new.rom
"$mkbios" --device 0x4150 --number 1 -o old.rom

# A part's page size (catalogue row) and its typical program and chip
# erase times in microseconds (the parts table of quorvel-sim(1), which a
# test keeps equal to the catalogue).
part_page() {
    grep -E "\.name = \"$1\"," "$catalogue" | sed -E 's/.*\.page_size = ([0-9]+).*/\1/'
}
part_busy_us() {
    awk -F '\t' -v p="$1" '
        function us(f,   n, u) { split(f, n, " "); u = n[2];
            return n[1] * (u == "s" ? 1e6 : u == "ms" ? 1e3 : 1) }
        $1 == p { printf "%d %d\n", us($2), us($4); exit }' "$manual"
}

# driver  part  ROM type code  part size  driver page  erases  fixed waits (ms)
#   fixed waits: 10 ms before the erase starts, 1 ms before each page's write
#   enable (the part clears its latch after every page), 10 ms at the end;
#   the PMC driver waits 100 ms more after the erase.
runs=(
    "SFWriteST    M25P05     6  65536 128 1 $((10 + 512 + 10))"
    "SFWriteATMEL AT25F512   9  65536 128 1 $((10 + 512 + 10))"
    "SFWritePMC   PM25LV512  10 65536 128 1 $((10 + 100 + 512 + 10))"
    "SFWriteSST   SST25VF512 7  65536 1   1 10"
    "SFWriteISSI  PM25LV020  10 262144 256 0 10"
)

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

printf '%-13s %-11s %9s %11s %9s %14s %14s\n' driver part "real s" "virtual s" "virt/real" \
    "fixed waits s" "part busy s"
for r in "${runs[@]}"; do
    read -r driver part code size dpage erases waits <<<"$r"
    cat >m.toml <<EOF
[[card]]
slot = "01:00"
vendor = 0x1002
device = 0x4150
[card.ati]
rom_type = $code
[card.flash]
part = "$part"
content = "card.rom"
EOF
    reals=()
    for ((i = 0; i < runs_each; ++i)); do
        if [ "$erases" = 1 ]; then
            cp old.rom card.rom
            truncate -s "$size" card.rom  # pads with zeros: the driver erases first
        else
            head -c "$size" /dev/zero | tr '\0' '\377' >card.rom
        fi
        start=$(date +%s%N)
        "$sim" --machine m.toml --state s.toml -- -p new.rom >out.txt || true
        end=$(date +%s%N)
        grep -q "65536 of 65536 bytes verified." out.txt || { echo "$driver: run failed" >&2; cat out.txt >&2; }
        reals+=($(((end - start) / 1000)))
    done
    real_us=$(printf '%s\n' "${reals[@]}" | median)
    virt_ns=$(sed -n 's/^time_ns = //p' s.toml | head -1)

    programs=$((65536 / dpage))
    page=$(part_page "$part")
    read -r page_us erase_us <<<"$(part_busy_us "$part")"
    [ "$dpage" -lt "$page" ] || programs=$((65536 / page))
    busy_us=$((erases * erase_us + programs * page_us))
    awk -v d="$driver" -v p="$part" -v rt="$real_us" -v vt="$virt_ns" -v w="$waits" -v b="$busy_us" \
        'BEGIN { printf "%-13s %-11s %9.3f %11.3f %9.1f %14.3f %14.3f\n",
                 d, p, rt / 1e6, vt / 1e9, (vt / 1e3) / rt, w / 1e3, b / 1e6 }'
done
