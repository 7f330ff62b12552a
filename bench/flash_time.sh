#!/usr/bin/env bash
# The virtual time of a flash on every example machine that writes, with
# and without --fast, at the parts' typical and maximum busy times, beside
# the part's own time: the erase the road needs and the programming of the
# bytes written, from the catalogue's figures, plus the fewest bus accesses
# the road can make for them and for one compare with the file
# (bench/part_time.cpp says how each road is counted). The virtual clock
# is exact: one run a case, no medians needed.
#
# Columns: machine, part, bytes written, then for each timing the default
# run's time, --fast's time, the part's own time (all in seconds) and the
# ratios default / own and fast / own. Goal: fast / own within 1.3.
#
# Where --fast stays above 1.3 (figures of one run on the development
# machine), what holds it back is no wait for a part's busy time:
# - ATI parallel byte parts (1.30 to 1.31 typical): the 4 x 30 ms settle of
#   the card's access, the 50 ms between the erase's two command sequences
#   and the clock call after each of the lock check's 21846 probe writes.
# - ATI serial parts (1.5 to 3.0): every read of the part is a transaction
#   of five bytes on the interface (10 us a byte); the erase check, the
#   read-back of each page and the final compare each read the whole part,
#   and only the compare counts in the part's own time. The first two stay:
#   without them a failed erase or a weak page would end otherwise. The
#   SST25VF512 driver also spends a write enable, a status read and a
#   ready wait on each byte.
# - NVIDIA serial parts (2.5 to 3.2): the bit-banged pins take nine register
#   accesses a bit (a read-modify-write and its read-back for each change)
#   where two would do, and bus cycles of port 0xEB between them; the PMC
#   parts are written in 128-byte pages (their own are 256: the program's
#   per-page failure texts would change with the page).
set -euo pipefail
cd "$(dirname "$0")/.."
# Release build of its own; QV_BENCH_BUILD names another folder for it.
build=${QV_BENCH_BUILD:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_TESTS=OFF >/dev/null
ninja -C "$build" quorvel-sim mkbios part_time >/dev/null
bin=$(cd "$build" && pwd)
top=$PWD

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One run in a fresh copy of the examples: prints "status time_ns".
run() {  # machine, timing, fast flag ("" or --fast), arguments...
  local m=$1 timing=$2 fast=$3; shift 3
  local d="$work/run"
  rm -rf "$d" && mkdir -p "$d"
  cp -r "$top/examples/machines/." "$d/"
  cp "$top/examples/kilnmark.cfg" "$d/"
  sed -i "s/^\[machine\]$/[machine]\ntiming = \"$timing\"/" "$d/$m"
  local device size=64k
  device=$(sed -n 's/^device *= *\(0x[0-9A-Fa-f]*\).*/\1/p' "$d/$m" | head -n 1)
  # An HDCP board takes 63 KB at most.
  grep -qi hdcp "$d/$m" && size=63k
  "$bin/mkbios" --device "${device:-0x4E44}" --size $size --letter F --number 2 --suffix b \
    --part 113-70342-119 -o "$d/new.rom" >/dev/null 2>&1 || true
  # The ISSI driver writes without an erase: its part starts erased.
  [ "$m" = ati-sf-issi.toml ] && rm -f "$d/ati-sf-issi.rom"
  local rc=0
  (cd "$d" && "$bin/quorvel-sim" --machine "$m" --state state.toml $fast -- "$@" </dev/null >out.txt 2>&1) || rc=$?
  echo "$rc $(sed -n 's/^time_ns = //p' "$d/state.toml" | head -n 1)"
}

# The content file of the machine's first card with a part, after the last run.
content_of() { sed -n 's/^content *= *"\([^"]*\)".*/\1/p' "$work/run/$1" | head -n 1; }
part_of() { sed -n 's/^part *= *"\([^"]*\)".*/\1/p' "$work/run/$1" | head -n 1; }

secs() { awk -v n="$1" 'BEGIN { printf "%.2f", n / 1e9 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

printf '%-18s %-11s %7s | %-38s | %-38s\n' "" "" "" "typical: default fast own  def/own fast/own" \
  "worst: default fast own  def/own fast/own"
for path in "$top"/examples/machines/*.toml; do
  m=$(basename "$path")
  case "$m" in
    nv-hostclk.toml) args=(-p nv-update-6800.rom); road=nv ;;
    nv-*) args=(-p nv-update-bmp.rom); road=nv ;;
    ati-*) args=(-f -p new.rom); road=ati ;;
    *) continue ;;
  esac
  # -p writes the first ATI adapter, and every NVIDIA card in turn.
  cards=1
  [ $road = nv ] && cards=$(grep -c '^\[card.flash\]' "$path")
  line=""
  for timing in typical worst; do
    read -r rc t_def < <(run "$m" "$timing" "" "${args[@]}")
    if [ "$rc" != 0 ]; then
      line=""; break  # the machine does not write (or not with this image)
    fi
    out="$work/run/out.txt"
    # Bytes written: what the ATI report verified, the image's size on NVIDIA boards.
    bytes=$(sed -n 's/^\([0-9]*\) of [0-9]* bytes verified.*/\1/p' "$out" | tail -n 1)
    [ -n "$bytes" ] || bytes=$(stat -c %s "$work/run/${args[-1]}")
    part=$(part_of "$m")
    read -r own _ < <("$bin/bench/part_time" "$part" "$timing" "$road" "$work/run/$(content_of "$m")" "$bytes")
    own=$((own * cards))
    read -r rc_fast t_fast < <(run "$m" "$timing" --fast "${args[@]}")
    [ "$rc_fast" = "$rc" ] || { echo "$m: --fast ended with $rc_fast, without it $rc" >&2; exit 1; }
    line+=$(printf ' | %7s %6s %6s  %5s  %5s' "$(secs "$t_def")" "$(secs "$t_fast")" "$(secs "$own")" \
      "$(ratio "$t_def" "$own")" "$(ratio "$t_fast" "$own")")
  done
  [ -n "$line" ] && printf '%-18s %-11s %7s%s\n' "${m%.toml}" "$part" "$bytes" "$line"
done
