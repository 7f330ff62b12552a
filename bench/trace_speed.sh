#!/usr/bin/env bash
# Real-time cost of quorvel-sim's --trace: the median of RUNS runs (default
# 5) of -p on examples/machines/nv-45lf010.toml (some 45 million trace
# lines), with --trace /dev/null and without a trace, and their ratio.
#   bench/trace_speed.sh [BASE]
# BASE, a git revision, is built and measured the same way beside this tree,
# and the last line gives base / this for the traced run.
# Builds optimised trees in build-bench-trace/ (and build-bench-trace-base/
# from the sources in build-bench-trace-base-src/), or in $QV_BENCH_BUILD
# (and $QV_BENCH_BUILD-base).
# JOBS: parallel build jobs (default 8). Pin it to idle cores for steady
# figures: taskset -c 8-11 bench/trace_speed.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${QV_BENCH_BUILD:-$root/build-bench-trace}
runs=${RUNS:-5}
base_rev=${1:-}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

build_tree() {  # source dir, build dir
    cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_TESTS=OFF >/dev/null
    ninja -C "$2" -j "${JOBS:-8}" quorvel-sim >/dev/null
}

# Median real time in microseconds of $runs runs of: sim [sim options...]
median_us() {
    local sim=$1 times=() k start end
    shift
    for ((k = 0; k < runs; ++k)); do
        rm -rf "$work/run" && mkdir "$work/run"
        cp "$root/examples/machines/nv-45lf010.toml" "$root/examples/machines/nv-45lf010-card.rom" \
            "$root/examples/machines/nv-update-bmp.rom" "$root/examples/kilnmark.cfg" "$work/run/"
        start=$(date +%s%N)
        (cd "$work/run" && "$sim" --machine nv-45lf010.toml "$@" -- -p nv-update-bmp.rom </dev/null >out.txt 2>&1) ||
            { echo "$sim: the run failed" >&2; cat "$work/run/out.txt" >&2; exit 1; }
        end=$(date +%s%N)
        grep -q "Compared EEPROM with nv-update-bmp.rom successfully, no miscompares." "$work/run/out.txt" ||
            { echo "$sim: the run did not program" >&2; cat "$work/run/out.txt" >&2; exit 1; }
        times+=($(((end - start) / 1000)))
    done
    printf '%s\n' "${times[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

# name, quorvel-sim: one line of figures; sets traced_us
traced_us=0
measure() {
    local untraced
    traced_us=$(median_us "$2" --trace /dev/null)
    untraced=$(median_us "$2")
    awk -v n="$1" -v t="$traced_us" -v u="$untraced" \
        'BEGIN { printf "%-6s %12.3f %14.3f %15.1f\n", n, t / 1e6, u / 1e6, t / u }'
}

build_tree "$root" "$build"
if [ -n "$base_rev" ]; then
    # The base's sources stay beside its build, which remembers where they are.
    base_src=$build-base-src
    rev=$(git rev-parse "$base_rev^{commit}")
    if [ "$(cat "$base_src/.rev" 2>/dev/null)" != "$rev" ]; then
        rm -rf "$base_src" "$build-base" && mkdir -p "$base_src"
        git archive "$rev" | tar -x -C "$base_src"
        echo "$rev" >"$base_src/.rev"
    fi
    build_tree "$base_src" "$build-base"
fi

echo "nv-45lf010 -p, medians of $runs runs"
printf '%-6s %12s %14s %15s\n' tree "traced s" "untraced s" "traced/untr."
measure this "$build/quorvel-sim"
this_us=$traced_us
if [ -n "$base_rev" ]; then
    measure base "$build-base/quorvel-sim"
    awk -v b="$traced_us" -v t="$this_us" -v r="$base_rev" \
        'BEGIN { printf "traced run, %s / this: %.2f\n", r, b / t }'
fi
