# Boots Debian's kernel with a busybox initramfs under qemu-system-x86_64
# (software emulation) and runs one shell script in it as root; what it
# prints comes back between two markers on the serial console. Sourced by
# the *_test.sh scripts here:
#
#   source guest_lib.sh
#   guest_init BUILD_DIR          skip (77) when qemu cannot run; fail without a kernel
#   guest_add PROGRAM [NAME]      the program and its libraries into the guest's /bin
#   guest_file SRC DEST           any file into the guest (DEST is absolute)
#   guest_module                  tests/linux/module, built against the kernel's headers, into the guest
#   guest_boot OUT QEMU_ARGS...   run $GUEST/case; its output into OUT, its status into OUT.rc
#
# Inside the guest, /case runs with /bin/qv_lib.sh sourced (qv_insmod NAME
# loads a module of the kernel package after what it needs).

GUEST_LIB_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
QV_SOURCE_DIR=$(cd "$GUEST_LIB_DIR/../.." && pwd)
# Emulated boots take about 2 s; this bounds one that hangs.
GUEST_TIMEOUT=${QV_GUEST_TIMEOUT:-90}
# The emulator and the device it must have: a test of cards of our own
# sets both (to the QEMU of scripts/guest-qemu and its firmware path)
# before guest_init.
GUEST_QEMU=(${GUEST_QEMU[@]+"${GUEST_QEMU[@]}"})
[ ${#GUEST_QEMU[@]} -ne 0 ] || GUEST_QEMU=(qemu-system-x86_64)
GUEST_DEVICE=${GUEST_DEVICE:-ati-vga}

guest_skip() { echo "SKIP: $*"; exit 77; }
guest_fail() { echo "FAIL: $*"; exit 1; }

guest_init() {
  BUILD_DIR=$(cd "$1" && pwd)
  command -v "${GUEST_QEMU[0]}" >/dev/null ||
    guest_skip "${GUEST_QEMU[0]} is not installed (scripts/install-deps installs qemu-system-x86)"
  "${GUEST_QEMU[@]}" -version >/dev/null 2>&1 || guest_skip "${GUEST_QEMU[0]} does not start"
  "${GUEST_QEMU[@]}" -device help 2>/dev/null | grep -q "\"$GUEST_DEVICE\"" ||
    guest_skip "this ${GUEST_QEMU[0]} has no $GUEST_DEVICE device"
  local busybox
  busybox=$(command -v busybox) || guest_fail "busybox is not installed (scripts/install-deps installs busybox-static)"
  ldd "$busybox" >/dev/null 2>&1 && guest_fail "$busybox is linked dynamically; the guest needs busybox-static"
  KERNEL_DIR=$("$QV_SOURCE_DIR/scripts/guest-kernel" --print)
  [ -s "$KERNEL_DIR/kernel" ] ||
    guest_fail "no guest kernel in $KERNEL_DIR: run scripts/install-deps (it fetches Debian's kernel once)"

  WORK=$(mktemp -d "${TMPDIR:-/tmp}/qv-guest.XXXXXX")
  trap 'rm -rf "$WORK"' EXIT
  GUEST="$WORK/root"
  mkdir -p "$GUEST"/{bin,dev,proc,sys,tmp,run,etc,lib/modules}
  cp "$busybox" "$GUEST/bin/busybox"
  # The shell that runs /init; /init makes the other applet links.
  ln -s busybox "$GUEST/bin/sh"
  cp "$GUEST_LIB_DIR/guest_init.sh" "$GUEST/init"
  cp "$GUEST_LIB_DIR/guest_qv_lib.sh" "$GUEST/bin/qv_lib.sh"
  chmod 755 "$GUEST/init"
  cp "$KERNEL_DIR"/modules/* "$GUEST/lib/modules/"
  printf 'root:x:0:0:root:/tmp:/bin/sh\nnobody:x:65534:65534:nobody:/tmp:/bin/sh\n' >"$GUEST/etc/passwd"
  printf 'root:x:0:\nnogroup:x:65534:\n' >"$GUEST/etc/group"
}

# Copies a file to the same absolute path inside the guest.
guest_copy_abs() {
  mkdir -p "$GUEST$(dirname "$1")"
  cp -L "$1" "$GUEST$1"
}

guest_add() {
  local prog=$1 name=${2:-$(basename "$1")} lib
  [ -x "$prog" ] || guest_fail "$prog is not built"
  # Without its debug sections (most of a RelWithDebInfo or sanitizer
  # build's file): the code is the same, the guest unpacks a fraction.
  strip --strip-debug -o "$GUEST/bin/$name" "$prog" 2>/dev/null || cp "$prog" "$GUEST/bin/$name"
  # Dynamic libraries and the loader at the paths the program asks for.
  for lib in $(ldd "$prog" 2>/dev/null | grep -o '/[^ ]*'); do
    [ -e "$GUEST$lib" ] || guest_copy_abs "$lib"
  done
}

guest_file() {
  mkdir -p "$GUEST$(dirname "$2")"
  cp "$1" "$GUEST$2"
}

# The test module is built once per build tree (and again when its source
# changes), against the headers fetched with the kernel: a module of
# another release would not load.
guest_module() {
  local src="$GUEST_LIB_DIR/module" dir="$BUILD_DIR/tests/linux/module" ko
  [ -s "$KERNEL_DIR/headers/Makefile" ] ||
    guest_fail "no kernel headers in $KERNEL_DIR: run scripts/guest-kernel (it fetches them with the kernel)"
  command -v make >/dev/null || guest_fail "make is not installed (scripts/install-deps installs it)"
  ko="$dir/qv_capability.ko"
  mkdir -p "$dir"
  (
    flock 9
    if [ ! -s "$ko" ] || [ "$src/qv_capability.c" -nt "$ko" ] || [ "$src/Kbuild" -nt "$ko" ] ||
       [ "$KERNEL_DIR/release" -nt "$ko" ]; then
      rm -f "$ko"
      cp "$src/qv_capability.c" "$src/Kbuild" "$dir/"
      make -C "$KERNEL_DIR/headers" M="$dir" modules >"$dir/build.log" 2>&1 ||
        { cat "$dir/build.log"; exit 1; }
    fi
  ) 9>"$dir.lock" || guest_fail "the test module does not build against $(cat "$KERNEL_DIR/release")'s headers (log above)"
  cp "$ko" "$GUEST/lib/modules/qv_capability.ko"
}

guest_boot() {
  local out=$1
  shift
  [ -f "$GUEST/case" ] || guest_fail "no case script in the guest"
  # Uncompressed: the emulated CPU would take longer to inflate a gzip
  # archive than the host takes to hand it the plain one.
  (cd "$GUEST" && find . | cpio -o -H newc --quiet) >"$WORK/initrd.cpio"
  local console="$WORK/console" rc=0
  # -nodefaults: the only display devices are those the test names.
  # cryptomgr.notests: the kernel's self-tests of its crypto algorithms
  # take about 0.2 s of an emulated boot, and no test here uses them.
  # norandmaps: every run of a program maps it and its libraries at the
  # same addresses, so the emulator reuses the code it translated for the
  # run before instead of translating it all again (a sanitizer build's
  # start in the guest falls from about 0.22 s to 0.1 s).
  # mitigations=off: the emulated CPU has no side channel worth closing,
  # and the kernel's barriers on every entry and switch cost about a
  # tenth of a test's emulated time; no test here depends on them.
  # no_timer_check: on a busy host the emulated timer can miss the
  # kernel's boot-time check, which then panics ("IO-APIC + timer doesn't
  # work"); the check proves nothing about the program under test.
  timeout --kill-after=5 "$GUEST_TIMEOUT" "${GUEST_QEMU[@]}" -accel tcg -m 256 \
    -nodefaults -display none -monitor none -serial "file:$console" -no-reboot -nic none \
    -kernel "$KERNEL_DIR/kernel" -initrd "$WORK/initrd.cpio" \
    -append "console=ttyS0 panic=-1 quiet cryptomgr.notests norandmaps mitigations=off no_timer_check" "$@" </dev/null >"$WORK/qemu.out" 2>&1 || rc=$?
  if [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
    tail -30 "$console" 2>/dev/null
    guest_fail "the guest did not power off within $GUEST_TIMEOUT s"
  fi
  if [ "$rc" -ne 0 ]; then
    cat "$WORK/qemu.out"
    guest_fail "qemu-system-x86_64 failed (status $rc)"
  fi
  tr -d '\r' <"$console" >"$WORK/console.txt"
  if ! grep -q '^@@QV-END@@ ' "$WORK/console.txt"; then
    tail -30 "$WORK/console.txt"
    guest_fail "the guest ended without reporting (console above)"
  fi
  sed -n '/^@@QV-BEGIN@@$/,/^@@QV-END@@ /p' "$WORK/console.txt" | sed '1d;$d' >"$out"
  sed -n 's/^@@QV-END@@ \([0-9]*\)$/\1/p' "$WORK/console.txt" >"$out.rc"
}
