#!/usr/bin/env bash
# Every manual page renders with man -l under every groff warning, to a
# UTF-8 terminal of 80 columns, with nothing on standard error and no line
# wider than that; and each page has the sections a reader looks for.
#   manuals_test.sh DOC_DIR
set -euo pipefail
doc=$1
command -v man >/dev/null || { echo "man is missing (scripts/install-deps installs man-db)"; exit 1; }
pages=("$doc"/*.[1-8])
[ -e "${pages[0]}" ] || { echo "no manual pages in $doc"; exit 1; }
status=0
for page in "${pages[@]}"; do
  name=$(basename "$page")
  err=$(LC_ALL=C.UTF-8 MANWIDTH=80 MANROFFOPT=-Tutf8 man --warnings=w -l "$page" 2>&1 >/dev/null) || {
    echo "$name: man failed: $err"; status=1; continue; }
  if [ -n "$err" ]; then
    echo "$name: warnings:"; echo "$err"; status=1
  fi
  text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null)
  for section in NAME SYNOPSIS DESCRIPTION "SEE ALSO"; do
    case "$name" in *.5) [ "$section" = SYNOPSIS ] && continue ;; esac
    grep -q "^$section\$" <<<"$text" || { echo "$name: no $section section"; status=1; }
  done
  case "$name" in *.1|*.8)
    grep -q '^EXIT STATUS$' <<<"$text" || { echo "$name: no EXIT STATUS section"; status=1; } ;;
  esac
  # Nothing runs past the 80 columns (a long example line would).
  width=$(LC_ALL=C.UTF-8 wc -L <<<"$text")
  [ "$width" -le 80 ] || { echo "$name: a rendered line is $width columns wide"; status=1; }
  # The page's title line names the page itself.
  stem=${name%.*}
  head -n 1 <<<"$text" | grep -qi "^${stem}(" || { echo "$name: title is not $stem"; status=1; }
done
exit $status
