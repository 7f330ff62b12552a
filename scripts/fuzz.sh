#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) in a build of their own and runs each for a
# given time with parallel workers, then prints per target the executions
# and the findings (crash, timeout and out-of-memory inputs).
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#
# SECONDS per target (default 60); targets: config ati_image nv_image
# machine sim_card (default all, one after another). Environment:
#   QV_FUZZ_JOBS   parallel workers per target (default 8)
#   QV_FUZZ_RUNS   stop each target after about this many executions (its
#                  workers share them; SECONDS still caps the time)
#   QV_FUZZ_BUILD  build folder (default build-fuzz)
#   QV_FUZZ_WORK   working corpora and findings (default $QV_FUZZ_BUILD/work)
# Seeds come from fuzz/corpus/<target>/ (read only); new inputs go to the
# working corpus. A finding is an input under $QV_FUZZ_WORK/<target>/findings;
# copy it into fuzz/corpus/<target>/ once the fault is fixed, so the
# replay test keeps it. Status 1 when any target found something.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(config ati_image nv_image machine sim_card)
jobs=${QV_FUZZ_JOBS:-8}
build=${QV_FUZZ_BUILD:-build-fuzz}
work=${QV_FUZZ_WORK:-$build/work}
# Absolute: a target may change its working directory before it reads them.
mkdir -p "$work"
work=$(cd "$work" && pwd)
src=$(pwd)

scripts/install-deps --fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQV_SANITIZE=ON -DQV_FUZZ=ON -DQV_TESTS=OFF >/dev/null
ninja -C "$build" $(printf 'fuzz_%s ' "${targets[@]}") >/dev/null

# Largest input and per-input time limit of each target.
max_len() {
  case $1 in
    config | machine) echo 4096 ;;
    sim_card) echo 65537 ;;
    *) echo 70000 ;;
  esac
}
time_limit() { [ "$1" = sim_card ] && echo 30 || echo 10; }

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
runs_opt=()
[ -n "${QV_FUZZ_RUNS:-}" ] && runs_opt=(-runs=$(((QV_FUZZ_RUNS + jobs - 1) / jobs)))
status=0
printf '%-10s %8s %14s %10s %9s\n' target seconds executions exec/s findings
for t in "${targets[@]}"; do
  dir="$work/$t"
  mkdir -p "$dir/corpus" "$dir/findings" "$dir/logs"
  rm -f "$dir"/logs/*.log
  pids=()
  start=$(date +%s)
  for ((w = 0; w < jobs; ++w)); do
    "$build/fuzz/fuzz_$t" -max_total_time="$secs" -timeout="$(time_limit "$t")" -max_len="$(max_len "$t")" \
      -rss_limit_mb=2048 -print_final_stats=1 "${runs_opt[@]}" -seed=$((w + 1)) -artifact_prefix="$dir/findings/" \
      "$dir/corpus" "$src/fuzz/corpus/$t" >"$dir/logs/worker-$w.log" 2>&1 &
    pids+=($!)
  done
  for p in "${pids[@]}"; do wait "$p" || true; done
  took=$(($(date +%s) - start))
  execs=$(cat "$dir"/logs/*.log | sed -n 's/^stat::number_of_executed_units: *//p' | awk '{s += $1} END {print s + 0}')
  found=$(find "$dir/findings" -type f \( -name 'crash-*' -o -name 'timeout-*' -o -name 'oom-*' -o -name 'leak-*' \) | wc -l)
  rate=$((execs / (took > 0 ? took : 1)))
  printf '%-10s %8s %14s %10s %9s\n' "$t" "$took" "$execs" "$rate" "$found"
  [ "$found" -eq 0 ] || status=1
done
exit $status
