#!/usr/bin/env bash
# Every test ctest lists has a readable name that is the same from build
# to build: no parameter bytes or printed values, no bare case index.
# Usage: test_names_test.sh BUILD_DIR
set -euo pipefail
build=$1
names=$(ctest --test-dir "$build" -N | sed -n 's/^ *Test *#[0-9]*: //p')
[ -n "$names" ] || { echo "no tests listed in $build"; exit 1; }
bad=0
while IFS= read -r n; do
  case "$n" in
    *'#'* | *GetParam* | *' '*) echo "carries a printed parameter: $n"; bad=1 ;;
  esac
  if [[ "$n" =~ /[0-9]+$ ]]; then echo "named by its index only: $n"; bad=1; fi
  if [ ${#n} -gt 120 ]; then echo "longer than 120 characters: $n"; bad=1; fi
done <<< "$names"
exit $bad
