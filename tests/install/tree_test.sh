#!/usr/bin/env bash
# cmake --install of the build tree into a temporary prefix: the programs,
# the sample kilnmark.cfg, the example machines and the manuals land in
# their places, and the installed programs work from a clean folder.
#   tree_test.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
QV_SOURCE=$(cd "$here/../.." && pwd)
. "$here/installed_checks.sh"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cmake --install "$1" --prefix "$tmp/usr" >"$tmp/install.log" 2>&1 || { cat "$tmp/install.log"; fail "cmake --install"; }
check_installed "$tmp/usr"
# The native program, where it is built: in sbin, its usage (which touches
# nothing), and the sample as the system-wide kilnmark.cfg beside the tree.
if [ -x "$1/quorvel" ]; then
  [ -x "$tmp/usr/sbin/quorvel" ] || fail "sbin/quorvel is not installed"
  expect_run "quorvel --help" 0 "$tmp/usr/sbin/quorvel" --help
  expect_text "quorvel --help" "usage: quorvel [--allow-bound-driver] [--backup-dir DIR] [--no-backup] [--fast] [--] [ARGS...]"
  expect_run "quorvel --version" 0 "$tmp/usr/sbin/quorvel" --version
  expect_text "quorvel --version" "quorvel 1.4.0"
  cmp -s "$QV_SOURCE/examples/kilnmark.cfg" "$tmp/etc/quorvel/kilnmark.cfg" || fail "etc/quorvel/kilnmark.cfg is not the sample"
fi
echo "installed tree OK"
