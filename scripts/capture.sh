#!/usr/bin/env bash
# Captures what every example machine does for every command: standard
# output and error, exit status, flash content afterwards, --state dump and
# --trace (its length and hash). Two captures of builds that should behave
# the same are compared with `diff -r`; a change meant to keep behaviour
# must leave no difference.
#   scripts/capture.sh BUILD_DIR OUT_DIR
# QV_CAPTURE_TRACE_DROP: an extended regex of trace lines to leave out
# (lines a change adds on purpose).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "$1" && pwd)"
mkdir -p "$2"
out="$(cd "$2" && pwd)"
sim="$build/quorvel-sim"
mkbios="$build/mkbios"
drop="${QV_CAPTURE_TRACE_DROP:-^\$^}"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

run_case() {  # machine-file name, case name, program arguments...
  local machine="$1" name="$2"; shift 2
  local dir="$scratch/run" dest="$out/${machine%.toml}/$name"
  rm -rf "$dir" && mkdir -p "$dir" "$dest"
  cp -r "$top/examples/machines/." "$dir/"
  cp "$top/examples/kilnmark.cfg" "$dir/"
  # An image for the ATI program commands, of the machine's own device.
  local device
  device=$(sed -n 's/^device *= *\(0x[0-9A-Fa-f]*\).*/\1/p' "$dir/$machine" | head -n 1)
  "$mkbios" --device "${device:-0x4E44}" --letter F --number 2 --suffix b \
    --part 113-70342-119 -o "$dir/new.rom" >/dev/null 2>&1 || true
  local rc=0
  (cd "$dir" && "$sim" --machine "$machine" --state state.toml --trace trace.txt -- "$@" \
     </dev/null >stdout.txt 2>stderr.txt) || rc=$?
  echo "$rc" >"$dest/status"
  mv "$dir/stdout.txt" "$dir/stderr.txt" "$dest/"
  [ -f "$dir/state.toml" ] && mv "$dir/state.toml" "$dest/"
  # Traces run to gigabytes: keep their length and hash.
  [ -f "$dir/trace.txt" ] && { grep -Ev "$drop" "$dir/trace.txt" || true; } |
    tee >(wc -l >"$dest/trace.lines") | sha256sum >"$dest/trace.sha256"
  rm -f "$dir/trace.txt"
  (cd "$dir" && find . -type f | LC_ALL=C sort | xargs -r sha256sum) >"$dest/files.sha256"
}

for path in "$top"/examples/machines/*.toml; do
  m="$(basename "$path")"
  case "$m" in
    nv-*)
      run_case "$m" help -?
      run_case "$m" identity -v
      run_case "$m" checksum -c
      run_case "$m" save -s saved.rom
      run_case "$m" program-bmp -p nv-update-bmp.rom
      run_case "$m" program-bit-unchecked -u nv-update-bit.rom
      run_case "$m" program-6800 -p nv-update-6800.rom
      ;;
    *)
      run_case "$m" none
      run_case "$m" identity -v
      run_case "$m" identity-debug -d -v
      run_case "$m" checksum -c
      run_case "$m" list -i
      run_case "$m" save -s saved.rom
      run_case "$m" program -p new.rom
      run_case "$m" program-forced -f -p new.rom
      run_case "$m" program-unchecked -u new.rom
      run_case "$m" program-whole -pm 0 new.rom
      run_case "$m" program-second -f -p 1 new.rom
      run_case "$m" program-result-file -ps -f -p new.rom
      ;;
  esac
done
echo "captured $(find "$out" -name status | wc -l) runs in $out"
