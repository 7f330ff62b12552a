#!/usr/bin/env bash
# One -p run of a 64 KB image per programming class of the NVIDIA road on
# the simulated PC: the median real time of RUNS runs (default 5), the
# virtual time the run spends, and beside them the driver's own fixed waits
# (beeps, wait15microsec pauses, the initial delays of the ready waits and
# the delay-port writes of the AAI wait; ready polls and the part's busy
# times are not counted).
# Builds an optimised tree first, in build-bench-nv/ or in $QV_BENCH_BUILD.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${QV_BENCH_BUILD:-$root/build-bench-nv}
runs_per_class=${RUNS:-5}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_TESTS=OFF >/dev/null
ninja -C "$build" quorvel-sim mkbios >/dev/null
sim=$build/quorvel-sim
mkbios=$build/mkbios

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
common=(--nvidia --device 0x0322 --size 64k --letter N --suffix b --card 3)
"$mkbios" "${common[@]}" --number 3 --nv-bios 05.17.45.00 -o old.rom
"$mkbios" "${common[@]}" --number 4 --nv-bios 05.17.46.00 -o new.rom

# Fixed waits of the driver in microseconds, from its code:
#   every run: the 60 ms warning before the write and the 10 ms success beep;
#   wait15microsec(n) is n x 15 us; a delay-port write is about 1 us.
w15() { echo $(($1 * 15)); }
base=$((60000 + 10000))
page_wait=$((base + 60000 + 3 * $(w15 66666)))                         # second warning, ~3 s pause
byte_wait=$((base + 60000 + 3 * $(w15 66666) + 10 * (5 * $(w15 13333) + 5000) \
    + 65536 * $(w15 3)))                                                  # erase, then 45 us per byte
aai_wait=$((base + $(w15 333) + $(w15 3333) + 65536 * 20))              # 20 delay-port writes per byte
sst45_wait=$((base + $(w15 1) + $(w15 6666) + 65536 * 2 * $(w15 1)))    # erase, >= 2 x 15 us per byte
spipage_wait=$((base + $(w15 3333) + 512 * $(w15 333)))                 # erase, 5 ms after each page

# class  part  strap  part size  fixed waits (us)
runs=(
    "parallel-page SST29EE512 0x00000000 65536  $page_wait"
    "parallel-byte SST39VF512 0x00000000 65536  $byte_wait"
    "serial-aai    SST25VF512 0x20000000 65536  $aai_wait"
    "serial-byte   SST45LF010 0x20000000 131072 $sst45_wait"
    "serial-page   PM25LV512  0x20000000 65536  $spipage_wait"
    "serial-page   AT25F512   0x40000000 65536  $spipage_wait"
)

printf '%-14s %-11s %9s %11s %14s %11s\n' class part "real s" "virtual s" "fixed waits s" "virt/real"
for r in "${runs[@]}"; do
    read -r cls part strap size waits <<<"$r"
    cat >m.toml <<EOF
[[card]]
slot = "01:00"
vendor = 0x10DE
device = 0x0322
[card.nvidia]
strap = $strap
[card.flash]
part = "$part"
content = "card.rom"
EOF
    times=()
    for ((k = 0; k < runs_per_class; ++k)); do
        cp old.rom card.rom
        head -c $((size - 65536)) /dev/zero | tr '\0' '\377' >>card.rom
        start=$(date +%s%N)
        "$sim" --machine m.toml --state s.toml -- -p new.rom >out.txt || true
        end=$(date +%s%N)
        grep -q "Compared EEPROM with new.rom successfully, no miscompares." out.txt ||
            { echo "$part: run failed" >&2; cat out.txt >&2; exit 1; }
        cmp -s -n 65536 card.rom new.rom || { echo "$part: flash does not hold the image" >&2; exit 1; }
        times+=($(((end - start) / 1000)))
    done
    median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
    virt_ns=$(sed -n 's/^time_ns = //p' s.toml | head -1)
    awk -v c="$cls" -v p="$part" -v rt="$median" -v vt="$virt_ns" -v w="$waits" \
        'BEGIN { printf "%-14s %-11s %9.3f %11.3f %14.3f %11.1f\n", c, p, rt / 1e6, vt / 1e9, w / 1e6, (vt / 1e3) / rt }'
done
