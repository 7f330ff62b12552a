#!/usr/bin/env bash
# The boot stick (scripts/make-stick) booted whole under QEMU (software
# emulation): the firmware reads the image as a disk, GRUB picks the
# kernel, the initramfs runs the job on the QUORVEL partition; what the
# job left there is read back with mtools afterwards (label "guest").
#
#   stick_test.sh BUILD_DIR image    make the image the cases boot (a copy each)
#   stick_test.sh BUILD_DIR CASE     boot one case (the table below)
#
# Skips (77) where qemu cannot run.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
build=$(cd "$1" && pwd)
case_name=$2
shared=$build/stick-test
image=$shared/quorvel-stick.img
# A boot takes 10 to 20 s under emulation; this bounds one that hangs.
BOOT_TIMEOUT=${QV_GUEST_TIMEOUT:-150}

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }
command -v qemu-system-x86_64 >/dev/null || skip "qemu-system-x86_64 is not installed (scripts/install-deps)"
qemu-system-x86_64 -version >/dev/null 2>&1 || skip "qemu-system-x86_64 does not start"
export MTOOLS_SKIP_CHECK=1

if [ "$case_name" = image ]; then
  mkdir -p "$shared"
  # The ROM the emulated ATI card shows (as the real-kernel tests give it):
  # 48 KB, which QEMU's ROM BAR rounds up to 64 KB.
  "$build/mkbios" --vendor 0x1002 --device 0x5159 --size 48k --model GUEST-RV100 -o "$shared/rom.bin"
  # The card's ROM goes on the stick too, as a file a job would flash.
  "$src/scripts/make-stick" --build "$build" "$image.new" "$shared/rom.bin"
  mv "$image.new" "$image"
  exit 0
fi
[ -s "$image" ] || fail "no $image: the guest.stick_image test makes it"

work=$(mktemp -d "${TMPDIR:-/tmp}/qv-stick.XXXXXX")
: >"$work/earlier"  # the logs of earlier runs a case puts on the stick
qemu_pid=
cleanup() {
  [ -n "$qemu_pid" ] && kill "$qemu_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
disk=$work/stick.img
cp "$image" "$disk"
part="$disk@@1M"  # the QUORVEL partition, for mtools
console=$work/console

# put_job TEXT: job.sh on the stick is TEXT.
put_job() {
  printf '%s\n' "$1" >"$work/job.sh"
  mcopy -o -i "$part" "$work/job.sh" ::/job.sh
}
# stick_files: every file on the partition with its size, sorted.
stick_files() { mdir -/ -b -i "$part" :: | LC_ALL=C sort | while read -r f; do
  printf '%s %s\n' "$f" "$(mtype -i "$part" "$f" 2>/dev/null | wc -c)"; done; }

# boot [--on TEXT COMMAND]... [--until TEXT] QEMU ARGS...: boots the
# stick until the guest powers off, or (with --until) until the console
# shows TEXT, when the PC is stopped as a person pulls the plug. Once the
# console shows the TEXT of an --on, its COMMAND runs (keys: typing
# KEY..., QEMU's key names, on the PC's keyboard). The console without CRs
# in $console.txt.
# (A monitor gone with its PC takes no key: the write gives up.)
keys() {
  local k
  for k in "$@"; do
    timeout 5 sh -c 'echo "sendkey $1" >"$2"' sh "$k" "$work/monitor.in" || fail "the PC took no key $k"
    sleep 0.1
  done
}
boot() {
  local until="" qemu rc=0 waited=0 on_text=() on_cmd=() i
  while :; do
    case $1 in
      --on) on_text+=("$2"); on_cmd+=("$3"); shift 3 ;;
      --until) until=$2; shift 2 ;;
      *) break ;;
    esac
  done
  qemu=$1
  shift
  : >"$console"
  rm -f "$work/monitor.in" "$work/monitor.out"
  mkfifo "$work/monitor.in" "$work/monitor.out"
  "$qemu" -accel tcg -m 512 -nodefaults -display none -monitor "pipe:$work/monitor" -serial "file:$console" \
    -no-reboot -nic none "$@" </dev/null >"$work/qemu.out" 2>&1 &
  qemu_pid=$!
  # (The monitor's answers are read and dropped, so that it never waits.)
  cat "$work/monitor.out" >/dev/null &
  while kill -0 "$qemu_pid" 2>/dev/null; do
    tr -d '\r' <"$console" >"$console.txt"
    if [ -n "$until" ] && grep -qF -- "$until" "$console.txt"; then
      kill "$qemu_pid"
      break
    fi
    for i in "${!on_text[@]}"; do
      if [ -n "${on_cmd[$i]}" ] && grep -qF -- "${on_text[$i]}" "$console.txt"; then
        eval "${on_cmd[$i]}"
        on_cmd[$i]=""
      fi
    done
    [ $waited -lt $((BOOT_TIMEOUT * 5)) ] || { kill "$qemu_pid"; tail -30 "$console"; fail "the stick did not end within $BOOT_TIMEOUT s"; }
    sleep 0.2
    waited=$((waited + 1))
  done
  wait "$qemu_pid" || rc=$?
  qemu_pid=
  tr -d '\r' <"$console" >"$console.txt"
  for i in "${!on_text[@]}"; do
    [ -z "${on_cmd[$i]}" ] || { tail -30 "$console.txt"; fail "the console never showed: ${on_text[$i]}"; }
  done
  if [ -n "$until" ]; then
    grep -qF -- "$until" "$console.txt" || { tail -30 "$console.txt"; fail "the console never showed: $until"; }
  elif [ "$rc" -ne 0 ]; then
    cat "$work/qemu.out"; tail -30 "$console.txt"; fail "$qemu failed (status $rc)"
  fi
  grep -q "reboot: Power down" "$console.txt" || [ -n "$until" ] || { tail -30 "$console.txt"; fail "the guest did not power off"; }
}

# The PCs: a 64-bit one with the stick on USB 3 (or on EHCI, as an older
# board has it), its display a standard VGA card and a second card, an
# ati-vga whose ROM is ours.
cards=(-device VGA -device "ati-vga,model=rv100,romfile=$shared/rom.bin")
usb_stick=(-drive "if=none,id=stick,format=raw,file=$disk" -device qemu-xhci,id=xhci
           -device usb-storage,bus=xhci.0,drive=stick,bootindex=0)
ehci_stick=(-drive "if=none,id=stick,format=raw,file=$disk" -device usb-ehci,id=ehci
            -device usb-storage,bus=ehci.0,drive=stick,bootindex=0)
ovmf=/usr/share/ovmf/OVMF.fd

# The log the run left: exactly one, no partial one; its text without CRs
# and terminal colours in $log.
# (the_log NAME-PATTERN: one log of that name besides earlier runs'.)
the_log() {
  local logs name=${1:-[0-9]{8\}-[0-9]{6\}}
  logs=$(mdir -b -i "$part" ::/log 2>/dev/null | grep -v '^$' | grep -vxF -f "$work/earlier" || true)
  [ "$(wc -l <<<"$logs")" = 1 ] && [ -n "$logs" ] || fail "not one log on the stick: $logs"
  [[ "$logs" =~ ^::/log/${name}\.txt$ ]] || fail "the log's name: $logs"
  log=$work/log.txt
  mtype -i "$part" "$logs" | tr -d '\r' | sed 's/\x1b\[[0-9;]*[A-Za-z]//g' >"$log"
  stamp=$(basename "$logs" .txt)
}
# The partition was unmounted before the end: its dirty bit is clear and
# it holds no error.
clean_fat() {
  tail -c +$((1024 * 1024 + 1)) "$disk" >"$work/part.img"
  fsck.fat -n "$work/part.img" >"$work/fsck.txt" 2>&1 || { cat "$work/fsck.txt"; fail "fsck.fat finds errors"; }
  grep -qi "dirty" "$work/fsck.txt" && { cat "$work/fsck.txt"; fail "the partition was not unmounted"; }
  return 0
}
has() { grep -qF -- "$1" "$2" || { cat "$2"; fail "no '$1' in $(basename "$2")"; }; }

# The default job: the kernel for the CPU, the program's start and the
# cards in the log, each card's ROM saved (default_job KERNEL UNAME 0:
# not checked).
default_job() {
  local kernel=$1 uname=$2 saves=${3:-1}
  has "quorvel boot stick: the $kernel kernel" "$console.txt"
  the_log
  grep -qE "^quorvel-stick: kernel 6\.[0-9.]+-[0-9]+-$kernel \($uname\), quorvel [0-9.]+$" "$log" || { cat "$log"; fail "no kernel line for $kernel"; }
  has "quorvel-stick: running job.sh from /dev/sda1; the log goes to log/$stamp.txt" "$log"
  has "Display adapters:" "$log"
  has "0x1234:0x1111  class 0x030000" "$log"
  has "0x1002:0x5159  class 0x030000" "$log"
  has "Halvorn Flash Utility V1.4" "$log"
  has "quorvel-stick: job.sh ended with status 0" "$log"
  # The log holds the whole screen but what came after it was written.
  has "quorvel-stick: the log is log/$stamp.txt" "$console.txt"
  mcopy -n -i "$part" ::/rom.bin "$work/given.rom" && cmp -s "$shared/rom.bin" "$work/given.rom" ||
    fail "the file given to make-stick is not on the stick as given"
  clean_fat
  [ "$saves" = 1 ] || return 0
  has "Wrote roms/$stamp/machine.toml: 2 display controllers" "$log"
  mcopy -n -i "$part" "::/roms/$stamp/machine-00-03.rom" "$work/saved.rom" ||
    fail "the ati-vga's ROM was not saved: $(mdir -/ -b -i "$part" ::/roms)"
  # What the ROM BAR decodes, 64 KB, the image at its start.
  [ "$(wc -c <"$work/saved.rom")" = 65536 ] && cmp -n 49152 "$shared/rom.bin" "$work/saved.rom" ||
    fail "the saved ROM is not the card's 64 KB ROM BAR with the image given"
  mtype -i "$part" "::/roms/$stamp/machine.toml" | grep -q "0x5159" || fail "the machine file does not hold the ati-vga"
  # The job's screen, but for the kernel's line and the run's name.
  grep -v '^quorvel-stick: kernel ' "$log" | sed "s/$stamp/STAMP/g" >"$work/job-screen.txt"
}

case "$case_name" in
  bios64)  # SeaBIOS, an x86-64 CPU: the amd64 kernel
    boot qemu-system-x86_64 "${cards[@]}" "${usb_stick[@]}"
    default_job amd64 x86_64
    cp "$work/job-screen.txt" "$shared/bios64-screen.txt"
    ;;
  uefi64)  # OVMF (UEFI, 64-bit): the amd64 kernel
    [ -f "$ovmf" ] || fail "no $ovmf (scripts/install-deps installs ovmf)"
    boot qemu-system-x86_64 -bios "$ovmf" "${cards[@]}" "${usb_stick[@]}"
    # (OVMF leaves each card's ROM BAR all ones after reading it, at
    # 0xFFFF0000, in no bus window, where the bytes read would be OVMF's
    # own flash: switching it on there is refused. The saved ROMs are
    # proven on SeaBIOS.)
    default_job amd64 x86_64 0
    has "switching on the ROM BAR at 0xFFFF0000-0xFFFFFFFF refused (no PCI bus window holds it)" "$log"
    ;;
  uefi32)  # a 32-bit UEFI (OVMF built for ia32; it runs only on q35): the 686 kernel
    code32=/usr/share/OVMF/OVMF32_CODE_4M.secboot.fd
    [ -f "$code32" ] || fail "no $code32 (scripts/install-deps installs ovmf-ia32)"
    cp /usr/share/OVMF/OVMF32_VARS_4M.fd "$work/vars.fd"
    boot qemu-system-i386 -M q35,smm=on -global driver=cfi.pflash01,property=secure,value=on \
      -drive "if=pflash,format=raw,unit=0,readonly=on,file=$code32" -drive "if=pflash,format=raw,unit=1,file=$work/vars.fd" \
      "${cards[@]}" "${usb_stick[@]}"
    default_job 686 i686 0
    ;;
  pentium3)  # a 32-bit PC without long mode: the 686 kernel, the i686 program, the same screen
    command -v qemu-system-i386 >/dev/null || skip "no qemu-system-i386"
    boot qemu-system-i386 -cpu pentium3 "${cards[@]}" "${ehci_stick[@]}"
    default_job 686 i686
    [ -f "$shared/bios64-screen.txt" ] || fail "no screen of the 64-bit run (guest.stick_bios64)"
    diff "$shared/bios64-screen.txt" "$work/job-screen.txt" || fail "the 32-bit PC's log differs from the 64-bit PC's"
    ;;
  failing)  # a job that fails still leaves its log, and the PC powers off;
    # the clock of a PC with a flat battery: earlier runs' logs of every
    # second it may boot to are kept, the run takes a name of its own
    put_job 'quorvel -p MISSING.ROM
quorvel --describe-card no-such-folder/machine.toml
echo "quorvel ended with status $?"
exit 3'
    mkdir "$work/earlier.d"
    for s in $(seq 0 119); do
      f=$work/earlier.d/20000101-00$(printf %02d $((s / 60)))$(printf %02d $((s % 60))).txt
      echo "an earlier run" >"$f"
      echo "::/log/$(basename "$f")" >>"$work/earlier"
    done
    mcopy -i "$part" "$work/earlier.d"/* ::/log/
    boot qemu-system-x86_64 -rtc base=2000-01-01T00:00:00 "${cards[@]}" "${usb_stick[@]}"
    the_log '20000101-00[0-9]{4}-2'
    while read -r f; do
      [ "$(mtype -i "$part" "$f")" = "an earlier run" ] || fail "$f of an earlier run changed"
    done <"$work/earlier"
    has "Halvorn Flash Utility V1.4" "$log"
    has "quorvel ended with status 125" "$log"
    has "quorvel-stick: job.sh ended with status 3" "$log"
    has "quorvel-stick: powering off" "$console.txt"
    clean_fat
    ;;
  key)  # the job reads the keyboard on a terminal; WHEN_DONE=key: the log
    # is written, synced and the stick unmounted before the wait for Enter
    put_job 'WHEN_DONE=key
[ -t 0 ] && [ -t 1 ] && echo "the job runs on a terminal"
printf "\033[1;31mred\033[0m\n"
echo "Type y and Enter:"
read -r answer
echo "the job read: $answer"'
    boot --on "Type y and Enter:" "keys y ret" \
      --on "Press Enter to power off" 'cp "$disk" "$work/waiting.img"; keys ret' \
      qemu-system-x86_64 "${cards[@]}" "${usb_stick[@]}"
    has "quorvel-stick: the stick may be removed. Press Enter to power off." "$console.txt"
    has "quorvel-stick: powering off" "$console.txt"
    # What the stick held while the PC waited.
    mv "$work/waiting.img" "$disk"
    the_log
    has "the job runs on a terminal" "$log"
    has "the job read: y" "$log"
    # The log keeps the screen's colours as they were sent.
    mtype -i "$part" "::/log/$stamp.txt" | grep -qF "$(printf '\033[1;31mred\033[0m')" || fail "the log lost the colours"
    clean_fat
    ;;
  full)  # a full stick: said on the screen, nothing run, nothing written
    free=$(mdir -i "$part" :: | sed -n 's/^ *\([0-9 ]*\) bytes free.*/\1/p' | tr -d ' ')
    head -c $((free - 512 * 1024)) /dev/zero >"$work/filler"
    mcopy -i "$part" "$work/filler" ::/filler
    put_job 'echo "the job ran"'
    stick_files >"$work/before"
    boot --until "Press Enter to power off" qemu-system-x86_64 "${cards[@]}" "${usb_stick[@]}"
    has "quorvel-stick: the stick is full (" "$console.txt"
    has "quorvel-stick: nothing was run." "$console.txt"
    grep -q "the job ran" "$console.txt" && fail "the job ran on a full stick"
    stick_files >"$work/after"
    diff "$work/before" "$work/after" || fail "the full stick was written"
    ;;
  filling)  # a job that fills the stick: the log is not half-written, and the screen says so
    put_job 'echo "filling the stick"
# (A page-sized write that needs two clusters where one is left takes
# none: the last one goes to small writes.)
cat /dev/zero >filler 2>/dev/null
dd if=/dev/zero of=filler-end bs=512 2>/dev/null
echo "filled: $(df -k . | tail -1 | awk "{ print \$4 }") KB free"'
    boot --until "Press Enter to power off" qemu-system-x86_64 "${cards[@]}" "${usb_stick[@]}"
    has "filled: 0 KB free" "$console.txt"
    has "quorvel-stick: the log could not be written to the stick (full?): it is lost" "$console.txt"
    mdir -b -i "$part" ::/log | grep -q . && fail "a log was left on the full stick: $(mdir -b -i "$part" ::/log)"
    ;;
  readonly)  # a write-protected stick: said on the screen, nothing run
    usb_ro=("${usb_stick[@]}")
    usb_ro[1]="if=none,id=stick,format=raw,file=$disk,readonly=on"
    put_job 'echo "the job ran"'
    cp "$disk" "$work/before.img"
    boot --until "Press Enter to power off" qemu-system-x86_64 "${cards[@]}" "${usb_ro[@]}"
    has "quorvel-stick: the stick (/dev/sda1) is read-only" "$console.txt"
    has "quorvel-stick: nothing was run." "$console.txt"
    grep -q "the job ran" "$console.txt" && fail "the job ran on a read-only stick"
    cmp -s "$disk" "$work/before.img" || fail "the read-only stick changed"
    ;;
  atimodule)  # the ATI road on the stick's amd64 kernel, with the real-kernel
    # tests' module showing an AGP capability on the ati-vga: -s saves its
    # ROM byte for byte; -p of a newer image, which QEMU's ROM (it ignores
    # writes) makes fail, leaves the program's failure in the log and
    # nothing half-written
    guest_dir=$("$src/scripts/guest-kernel" --print)
    release=$(cat "$("$src/scripts/stick-parts" --print)/amd64/release")
    [ "$(cat "$guest_dir/release" 2>/dev/null)" = "$release" ] ||
      skip "the real-kernel tests' kernel ($(cat "$guest_dir/release" 2>/dev/null)) is not the stick's ($release)"
    # The module is built as the real-kernel tests build it.
    (source "$src/tests/linux/guest_lib.sh" && guest_init "$build" && guest_module) >"$work/module.log" 2>&1 ||
      { cat "$work/module.log"; fail "the test module was not built"; }
    mcopy -i "$part" "$build/tests/linux/module/qv_capability.ko" ::/qv_capability.ko
    "$build/mkbios" --vendor 0x1002 --device 0x5159 --size 48k --model GUEST-RV100 --number 2 -o "$work/new.rom"
    mcopy -i "$part" "$work/new.rom" ::/new.rom
    put_job 'insmod ./qv_capability.ko functions=0000:00:03.0 cap=agp || exit 1
quorvel -s saved.rom
echo "save: status $?"
quorvel -p new.rom
echo "program: status $?"'
    stick_files | grep -v "^::/log/" >"$work/before"
    boot qemu-system-x86_64 "${cards[@]}" "${usb_stick[@]}"
    the_log
    has "save: status 0" "$log"
    mcopy -n -i "$part" ::/saved.rom "$work/saved.rom" || fail "no saved.rom on the stick"
    cmp "$shared/rom.bin" "$work/saved.rom" || fail "saved.rom is not the ati-vga's ROM"
    grep -q "^program: status [1-9]" "$log" || { cat "$log"; fail "-p on a ROM that ignores writes did not fail"; }
    # What the run added: its log, the saved ROM, the program's report
    # files; any backup is the card's whole ROM window: the image, then
    # past the 64 KB BAR nothing the card decodes (all ones).
    stick_files | grep -v "^::/log/" >"$work/after"
    added=$(comm -13 "$work/before" "$work/after" | grep -v "^::/saved.rom \|^::/error.log \|^::/errorid.tmp " || true)
    while read -r f _; do
      [ -n "$f" ] || continue
      case "$f" in
        ::/quorvel-backup-*.rom)
          mcopy -n -i "$part" "$f" "$work/backup.rom"
          { [ "$(wc -c <"$work/backup.rom")" = 131072 ] && cmp -s -n 49152 "$shared/rom.bin" "$work/backup.rom" &&
            tail -c 65536 "$work/backup.rom" | cmp -s - <(head -c 65536 /dev/zero | tr '\0' '\377'); } ||
            fail "the backup $f is not the card's ROM window" ;;
        *) fail "the run left $f" ;;
      esac
    done <<<"$added"
    clean_fat
    ;;
  *) fail "no case $case_name" ;;
esac
echo "PASS: $case_name"
