#!/usr/bin/env bash
# Where the test command's time goes: the CPU seconds (user + system, the
# test's own processes and all they start: a guest's QEMU too) of every
# test of built trees, summed per tree, per family of tests (the name up
# to its first "." or "/") and listed for the costliest. On two cores the
# suites take at least half the sum, whatever the order.
#
#   bench/test_cpu.sh [--jobs N] [--top N] [TREE...]
#
# TREE: built trees (default build and build-asan, as scripts/test.sh
# leaves them). --jobs: tests run at a time (default 4; CPU seconds depend
# little on it, unlike a test's wall time). --top: how many tests listed
# (default 25). Each test runs in a ctest call of its own without its
# fixtures (so that none is counted twice); one that fails for want of
# its fixture's work runs again once all others are done. ctest's own cost
# per call is measured and taken off.
set -euo pipefail
jobs=4 top=25 trees=()
while [ $# -gt 0 ]; do
  case $1 in
    --jobs) jobs=$2; shift 2 ;;
    --top) top=$2; shift 2 ;;
    -*) echo "usage: bench/test_cpu.sh [--jobs N] [--top N] [TREE...]" >&2; exit 2 ;;
    *) trees+=("$1"); shift ;;
  esac
done
src=$(cd "$(dirname "$0")/.." && pwd)
[ ${#trees[@]} -gt 0 ] || trees=("$src/build" "$src/build-asan")
for t in "${trees[@]}"; do
  [ -f "$t/CTestTestfile.cmake" ] || { echo "test_cpu: $t is no built tree (scripts/test.sh builds build and build-asan)" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/qv-test-cpu.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The sanitizer tree's settings, as scripts/test.sh runs it.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# One test: "TREE STATUS CPU NAME" (CPU in seconds, ctest's cost included).
cat >"$work/one" <<'ONE'
#!/usr/bin/env bash
tree=$1 name=$2 t=$(mktemp)
re="^$(printf '%s' "$name" | sed 's/[][().*+?^$|\\{}]/\\&/g')\$"
rc=0
/usr/bin/time -o "$t" -f "%U %S" ctest --test-dir "$tree" -R "$re" -FA '.*' >/dev/null 2>&1 || rc=$?
echo "$tree $rc $(awk '{ printf "%.2f", $1 + $2 }' "$t") $name"
rm -f "$t"
ONE
chmod +x "$work/one"

for t in "${trees[@]}"; do
  ctest --test-dir "$t" -N | sed -n 's/^ *Test *#[0-9]*: //p' | while read -r name; do printf '%s\t%s\n' "$t" "$name"; done
done >"$work/tests"
run_list() { tr '\n' '\0' <"$1" | xargs -0 -P "$jobs" -I{} bash -c 'IFS=$'"'\t'"' read -r tree name <<<"$1"; "$0" "$tree" "$name"' "$work/one" {}; }
run_list "$work/tests" >"$work/first"
# Those that failed: again, now that every fixture's work is done.
awk '$2 != 0 { name = $0; sub(/^[^ ]* [^ ]* [^ ]* /, "", name); print $1 "\t" name }' "$work/first" >"$work/again"
run_list "$work/again" >"$work/second"
awk '$2 == 0' "$work/first" >"$work/cpu"
cat "$work/second" >>"$work/cpu"
failed=$(awk '$2 != 0' "$work/second" | wc -l)

# ctest's own cost for a call that runs nothing: the median of five.
base=$(for i in 1 2 3 4 5; do
  /usr/bin/time -f "%U %S" ctest --test-dir "${trees[0]}" -R '^$' >/dev/null 2>"$work/base" || true
  tail -1 "$work/base" | awk '{ printf "%.3f\n", $1 + $2 }'
done | sort -n | sed -n 3p)

awk -v base="$base" -v top="$top" '
  {
    tree = $1; cpu = $3 - base; if (cpu < 0) cpu = 0
    name = $0; sub(/^[^ ]* [^ ]* [^ ]* /, "", name)
    fam = name; sub(/[.\/].*/, "", fam)
    n = split(tree, parts, "/"); short = parts[n]
    total[short] += cpu; count[short]++; all += cpu
    family[short " " fam] += cpu; famcount[short " " fam]++
    line[++lines] = sprintf("%8.1f  %-11s %s", cpu, short, name)
  }
  END {
    printf "CPU seconds per tree (ctest'"'"'s own %.2f s a call taken off):\n", base
    for (t in total) printf "%8.1f  %s (%d tests)\n", total[t], t, count[t]
    printf "%8.1f  in all: at least %.0f s on two cores\n\n", all, all / 2
    print "per family (over 1 s):"
    for (f in family) if (family[f] >= 1) printf "%8.1f  %s (%d)\n", family[f], f, famcount[f] | "sort -rn"
    close("sort -rn")
    printf "\nthe %d costliest tests:\n", top
    for (i = 1; i <= lines; i++) print line[i] | ("sort -rn | head -" top)
  }' "$work/cpu"
if [ "$failed" -gt 0 ]; then
  echo "$failed test(s) failed twice (left out above):" >&2
  awk '$2 != 0 { name = $0; sub(/^[^ ]* [^ ]* [^ ]* /, "", name); print "  " $1 ": " name }' "$work/second" >&2
  exit 1
fi
