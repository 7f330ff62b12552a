#!/usr/bin/env bash
# The README's command blocks run as written from the top of a fresh
# clone (the build tree and examples/ only), each block in a clone of its
# own, and end with status 0. A block for a real PC's program (lines
# "quorvel ...") has those lines left out: what they make (saved.rom) and
# the newer BIOS the text presumes (NEW.ROM) are there already. Blocks
# that install packages, build, benchmark or install the tree are left out.
# What a block that runs from the top of a clone leaves there is ignored
# by git.
#   readme_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$(cd "$2" && pwd)
fail() { echo "FAIL: $*"; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The presumed files: a ROM saved from the card, and a newer BIOS for it.
mkdir "$tmp/prep"
cp "$src/examples/kilnmark.cfg" "$tmp/prep/"
(cd "$tmp/prep" && "$build/quorvel-sim" -s saved.rom >/dev/null &&
  "$build/mkbios" --number 2 --part 113-70342-119 -o NEW.ROM) || fail "preparing saved.rom and NEW.ROM"

awk -v dir="$tmp" '/^```sh/ { inb = 1; n++; next } /^```/ { inb = 0; next } inb { print > (dir "/block" n) }' \
  "$src/README.md"
ran=0
for block in "$tmp"/block*; do
  if grep -Eq '^(scripts/|bench/|cmake |\(cd build|man )' "$block"; then continue; fi
  clone=$tmp/clone-$(basename "$block")
  mkdir "$clone"
  cp -r "$src/examples" "$clone/"
  ln -s "$build" "$clone/build"
  cp "$tmp/prep/saved.rom" "$tmp/prep/NEW.ROM" "$clone/"
  grep -v '^quorvel ' "$block" >"$block.run" || true
  # A block of the real PC's program alone has nothing left to run.
  grep -q '[^[:space:]]' "$block.run" || continue
  got=0
  out=$(cd "$clone" && PATH="$build:$PATH" bash -e "$block.run" 2>&1 </dev/null) || got=$?
  [ "$got" = 0 ] || fail "README block exits with $got:
$(cat "$block")
$out"
  ran=$((ran + 1))
  # What a block run from the top of a clone (it names build/) leaves there
  # is ignored by git.
  if grep -q 'build/' "$block" && command -v git >/dev/null &&
     git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    for left in "$clone"/* "$clone"/.[!.]*; do
      [ -e "$left" ] || continue
      name=$(basename "$left")
      case "$name" in build | examples) continue ;; esac
      [ -d "$left" ] && name="$name/"
      (cd "$src" && git check-ignore -q -- "$name") || fail "README block leaves $name, which git does not ignore:
$(cat "$block")"
    done
  fi
done
[ "$ran" -ge 3 ] || fail "only $ran README blocks ran"
echo "$ran README blocks ran as written"
