#!/usr/bin/env bash
# The test command's time as CI meets it: scripts/test.sh in a fresh clone
# of this revision, on a few cores only, once the caches are warm (the
# guest kernel, the boot stick's parts, our QEMU, the compiler cache).
# Prints each run's phases and the machine's load, then the medians.
#
#   bench/test_time.sh [--cores LIST] [--runs N] [--no-warm]
#
# --cores: the CPUs the command may use (taskset; default 0,1: two cores).
# --runs: timed runs (default 3; the median is quoted).
# --no-warm: no untimed build of the two trees first (by default one fills
# the compiler cache with this revision, as an earlier CI run would have).
# Others' work on a shared machine slows a run: the load average before and
# after each run is printed; compare only figures taken at a like load.
set -euo pipefail
cores=0,1 runs=3 warm=1
while [ $# -gt 0 ]; do
  case $1 in
    --cores) cores=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --no-warm) warm=0; shift ;;
    *) echo "usage: bench/test_time.sh [--cores LIST] [--runs N] [--no-warm]" >&2; exit 2 ;;
  esac
done
src=$(cd "$(dirname "$0")/.." && pwd)
rev=$(git -C "$src" rev-parse HEAD)
work=$(mktemp -d "${TMPDIR:-/tmp}/qv-test-time.XXXXXX")
trap 'rm -rf "$work"' EXIT
load() { cut -d' ' -f1-3 /proc/loadavg; }

clone() {
  rm -rf "$1"
  git clone -q "$src" "$1"
  git -C "$1" checkout -q "$rev"
}

if [ "$warm" = 1 ]; then
  clone "$work/warm"
  (cd "$work/warm" && scripts/install-deps >/dev/null &&
   cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" >/dev/null &&
   ninja -C build >/dev/null &&
   cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON -DQV_TEST_OBJECTS_FROM="$PWD/build" >/dev/null &&
   ninja -C build-asan >/dev/null)
  rm -rf "$work/warm"
fi

# One run: its output with the second each line came at, then the phases
# from the lines that start them.
printf '%-4s %7s %9s %9s %9s %9s  %s\n' run total "to-suite" suite "asan-bld" asan-suite "load before -> after"
totals=() suites=() asuites=()
for i in $(seq 1 "$runs"); do
  clone "$work/run"
  before=$(load)
  start=$(date +%s)
  rc=0
  (cd "$work/run" && taskset -c "$cores" scripts/test.sh 2>&1) |
    while IFS= read -r line; do echo "$(( $(date +%s) - start )) $line"; done >"$work/log" || rc=$?
  end=$(date +%s)
  after=$(load)
  if ! grep -q "Entering directory \`build-asan'" "$work/log" || [ "$rc" != 0 ]; then
    tail -30 "$work/log"
    echo "run $i: the test command failed" >&2
    exit 1
  fi
  # The normal suite starts after the normal build's ninja is done and
  # ends where ninja enters the sanitizer tree; its ctest prints its own time.
  suite=$(grep -m1 'Total Test time (real)' "$work/log" | sed 's/.*= *\([0-9.]*\) sec.*/\1/')
  asan_at=$(grep -m1 "Entering directory \`build-asan'" "$work/log" | cut -d' ' -f1)
  asuite=$(grep 'Total Test time (real)' "$work/log" | tail -1 | sed 's/.*= *\([0-9.]*\) sec.*/\1/')
  total=$((end - start))
  to_suite=$(awk -v a="$asan_at" -v s="$suite" 'BEGIN { printf "%.0f", a - s }')
  asan_build=$(awk -v t="$total" -v a="$asan_at" -v s="$asuite" 'BEGIN { printf "%.0f", t - a - s }')
  printf '%-4s %6ss %8ss %8.0fs %8ss %8.0fs  %s -> %s\n' "$i" "$total" "$to_suite" "$suite" "$asan_build" "$asuite" "$before" "$after"
  totals+=("$total") suites+=("$suite") asuites+=("$asuite")
done
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { printf "%.0f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
m=$(median "${totals[@]}")
echo "median of $runs on cores $cores: $((m / 60)) min $((m % 60)) s (normal suite $(median "${suites[@]}") s, sanitizer suite $(median "${asuites[@]}") s)"
