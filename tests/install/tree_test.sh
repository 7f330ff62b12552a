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
echo "installed tree OK"
