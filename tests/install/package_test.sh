#!/usr/bin/env bash
# CPack builds the Debian package; it is installed (dpkg -i as root, when
# no other run holds the lock, no quorvel package is installed already and
# dpkg keeps manual pages; otherwise dpkg-deb -x into a temporary root)
# and the installed programs run from a clean folder; where lintian is
# installed it reports no error on the package. Without dpkg the test is
# skipped (77).
#   package_test.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
QV_SOURCE=$(cd "$here/../.." && pwd)
. "$here/installed_checks.sh"
build=$1
command -v dpkg-deb >/dev/null && command -v cpack >/dev/null || { echo "no dpkg-deb or cpack: skipped"; exit 77; }
tmp=$(mktemp -d)
installed=0
cleanup() {
  if [ "$installed" = 1 ]; then dpkg --purge quorvel >/dev/null || echo "dpkg --purge quorvel failed"; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

cpack --config "$build/CPackConfig.cmake" -B "$tmp/pkg" >"$tmp/cpack.log" 2>&1 || { cat "$tmp/cpack.log"; fail "cpack"; }
debs=("$tmp"/pkg/quorvel_*.deb)
[ ${#debs[@]} = 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no quorvel_*.deb: $(ls "$tmp/pkg")"
deb=${debs[0]}

info=$(dpkg-deb --field "$deb" Package Version Architecture Depends)
grep -qx "Package: quorvel" <<<"$info" || fail "package name: $info"
# A tree of static programs (the 32-bit one, build/i686) makes a package
# for i386 that needs no library; the normal tree's programs use the
# system's TOML and C++ libraries, but its native quorvel is static too.
static_tree=0
grep -qx "QV_STATIC_PROGRAMS:BOOL=ON" "$build/CMakeCache.txt" && static_tree=1
arch=$(dpkg-deb --field "$deb" Architecture)
if [ "$static_tree" = 1 ]; then
  grep -q "^Depends:" <<<"$info" && fail "a package of static programs depends on: $info"
  if grep -qs 'CMAKE_SYSTEM_PROCESSOR "i686"' "$build"/CMakeFiles/*/CMakeSystem.cmake; then
    [ "$arch" = i386 ] || fail "the 32-bit tree's package is for $arch, not i386"
  fi
else
  grep -q "^Depends: .*libtomlplusplus" <<<"$info" || fail "the package does not depend on the TOML library: $info"
fi
list=$(dpkg-deb --contents "$deb")
for f in ./usr/bin/quorvel-sim ./usr/bin/mkbios ./usr/bin/bios-inspect ./usr/share/quorvel/kilnmark.cfg \
         ./usr/share/man/man8/quorvel.8.gz ./usr/share/man/man5/kilnmark.cfg.5.gz \
         ./usr/share/doc/quorvel/copyright ./usr/share/doc/quorvel/changelog.gz; do
  grep -q " $f\$" <<<"$list" || fail "$f is not in the package"
done
grep -q " \./usr/local/" <<<"$list" && fail "the package installs under /usr/local"
# The native program, where it is built: in sbin, with the system-wide
# kilnmark.cfg as a conffile (an upgrade keeps the administrator's).
if [ -x "$build/quorvel" ]; then
  for f in ./usr/sbin/quorvel ./etc/quorvel/kilnmark.cfg; do
    grep -q " $f\$" <<<"$list" || fail "$f is not in the package"
  done
  dpkg-deb --info "$deb" conffiles | grep -qx "/etc/quorvel/kilnmark.cfg" || fail "/etc/quorvel/kilnmark.cfg is no conffile"
fi
dpkg-deb --field "$deb" Maintainer | grep -q "@localhost" && fail "the maintainer has no real mail host"

# Each static program is one on purpose, and lintian is told so: its
# override file names exactly the static programs.
dpkg-deb -x "$deb" "$tmp/progs"
want_static=()
[ "$static_tree" = 1 ] && want_static+=(usr/bin/quorvel-sim usr/bin/mkbios usr/bin/bios-inspect)
# (The sanitizers' runtime links only dynamically.)
[ -x "$build/quorvel" ] && ! grep -qx "QV_SANITIZE:BOOL=ON" "$build/CMakeCache.txt" && want_static+=(usr/sbin/quorvel)
for f in "${want_static[@]}"; do
  file -L "$tmp/progs/$f" | grep -q "statically linked" || fail "$f is not statically linked: $(file -L "$tmp/progs/$f")"
  grep -qxF "quorvel: statically-linked-binary [$f]" "$tmp/progs/usr/share/lintian/overrides/quorvel" 2>/dev/null ||
    fail "no lintian override for the static $f"
done
if [ "$static_tree" = 0 ]; then
  file -L "$tmp/progs/usr/bin/quorvel-sim" | grep -q "dynamically linked" || fail "quorvel-sim is not linked to the system's libraries"
fi

# The copyright file carries the licence of LICENSE.
dpkg-deb -x "$deb" "$tmp/doc"
copyright=$tmp/doc/usr/share/doc/quorvel/copyright
grep -q "^Copyright: .*the quorvel authors" "$copyright" || fail "copyright does not name the quorvel authors"
grep -q "^License: Expat" "$copyright" || fail "copyright does not name the MIT (Expat) licence"
last_line=$(grep -v '^$' "$QV_SOURCE/LICENSE" | tail -1)
grep -qF " $last_line" "$copyright" || fail "copyright does not hold the text of LICENSE"
if command -v lintian >/dev/null; then
  lintian --fail-on error "$deb" >"$tmp/lintian.log" 2>&1 || { cat "$tmp/lintian.log"; fail "lintian reports errors"; }
  # A program in sbin has its manual in section 8.
  if grep -q "manual-page-for-system-command" "$tmp/lintian.log"; then
    cat "$tmp/lintian.log"; fail "lintian: a system command's manual is not in section 8"
  fi
  echo "lintian: no errors"
fi

# A system whose dpkg leaves out manual pages (path-exclude, as on slim
# images) could not show them installed: the package is extracted there.
man_excluded=0
grep -rqs '^path-exclude.*/usr/share/man' /etc/dpkg/dpkg.cfg /etc/dpkg/dpkg.cfg.d/ && man_excluded=1
exec 9>/tmp/quorvel-package-test.lock
how=extract
# A package of another architecture than the machine's is only extracted.
own_arch=0
[ "$arch" = "$(dpkg --print-architecture 2>/dev/null)" ] && own_arch=1
if [ "$(id -u)" = 0 ] && [ "$man_excluded" = 0 ] && [ "$own_arch" = 1 ] && command -v dpkg >/dev/null && flock -n 9 \
   && ! dpkg-query -W -f '${Status}' quorvel 2>/dev/null | grep -q "installed"; then
  installed=1
  if dpkg -i "$deb" >"$tmp/dpkg.log" 2>&1; then
    how=dpkg
  elif grep -q "lock" "$tmp/dpkg.log"; then
    installed=0  # apt or dpkg busy elsewhere: nothing was installed
  else
    cat "$tmp/dpkg.log"; fail "dpkg -i"
  fi
fi
if [ "$how" = dpkg ]; then
  [ "$(command -v quorvel-sim)" = /usr/bin/quorvel-sim ] || fail "quorvel-sim is not /usr/bin/quorvel-sim on PATH"
  check_installed /usr
  echo "package installed with dpkg -i and OK"
else
  dpkg-deb -x "$deb" "$tmp/root"
  check_installed "$tmp/root/usr"
  echo "package extracted with dpkg-deb -x and OK"
fi
