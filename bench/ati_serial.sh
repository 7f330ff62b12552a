#!/usr/bin/env bash
# One -p run of a 64 KB image per serial-flash driver on the simulated PC:
# the real time the run takes, the virtual time it spends, and beside them
# the driver's own fixed waits and the part's busy times (chip erase plus
# every program operation, from the part catalogue).
# Builds an optimised tree in build-bench-serial/ first.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
cmake -S . -B build-bench-serial -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_TESTS=OFF >/dev/null
ninja -C build-bench-serial quorvel-sim mkbios >/dev/null
sim=$root/build-bench-serial/quorvel-sim
mkbios=$root/build-bench-serial/mkbios
catalogue=$root/platform/sim/flash/catalogue.cpp

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp examples/kilnmark.cfg "$work/"
cd "$work"
"$mkbios" --device 0x4150 --number 2 -o new.rom
"$mkbios" --device 0x4150 --number 1 -o old.rom

# Catalogue numbers of an SPI page-program part: page size, chip erase ms,
# page program us.
spi_row() {
    grep -E "spi_page\(\"$1\"" "$catalogue" |
        sed -E 's/.*spi_page\("[^"]+", [^,]+, ([0-9]+), \{[^}]*\{[^}]*\}[^}]*\}, 0x[0-9A-Fa-f]+, ([0-9]+), 0x[0-9A-Fa-f]+, [^,]+, [0-9]+, ([0-9]+),.*/\1 \2 \3/'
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

printf '%-13s %-11s %9s %11s %14s %14s\n' driver part "real s" "virtual s" "fixed waits s" "part busy s"
for r in "${runs[@]}"; do
    read -r driver part code size dpage erases waits <<<"$r"
    if [ "$erases" = 1 ]; then
        cp old.rom card.rom
        truncate -s "$size" card.rom  # pads with zeros: the driver erases first
    else
        head -c "$size" /dev/zero | tr '\0' '\377' >card.rom
    fi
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
    start=$(date +%s%N)
    "$sim" --machine m.toml --state s.toml -- -p new.rom >out.txt || true
    end=$(date +%s%N)
    grep -q "65536 of 65536 bytes verified." out.txt || { echo "$driver: run failed" >&2; cat out.txt >&2; }
    virt_ns=$(sed -n 's/^time_ns = //p' s.toml | head -1)

    programs=$((65536 / dpage))
    if [ "$part" = SST25VF512 ]; then
        # byte program 20 us, chip erase 70 ms (catalogue row)
        busy_us=$((70000 + programs * 20))
    else
        read -r page erase_ms page_us <<<"$(spi_row "$part")"
        [ "$dpage" -lt "$page" ] || programs=$((65536 / page))
        busy_us=$((erases * erase_ms * 1000 + programs * page_us))
    fi
    awk -v d="$driver" -v p="$part" -v rt=$(((end - start) / 1000)) -v vt="$virt_ns" \
        -v w="$waits" -v b="$busy_us" \
        'BEGIN { printf "%-13s %-11s %9.3f %11.3f %14.3f %14.3f\n", d, p, rt / 1e6, vt / 1e9, w / 1e3, b / 1e6 }'
done
