# The flash tests on a real kernel against the cards of our own QEMU
# (scripts/guest-qemu: qv-ati and qv-nv, whose BIOS flash is QEMU's
# pflash_cfi02 or m25p80). Sourced by the *_test.sh scripts here, after
# guest_lib.sh's own helpers:
#
#   flash_init BUILD_DIR QUORVEL QUORVEL_SIM   the guest with quorvel; fail without our QEMU
#   flash_case [--keys KEYS] ARGS...           one quorvel run of the case (arguments as
#                                              words; KEYS its standard input; ARGS that
#                                              start with "--" are the front door's)
#   flash_boot QEMU_ARGS...                    run the case; its report into $WORK/out,
#                                              each NVIDIA card's "SLOT BAR0" into $WORK/out.bars
#   flash_sim MACHINE CMD...                   the same run on quorvel-sim into $WORK/expected
#   flash_watch_backups                        each backup a run keeps, "@backup MD5 NAME" on the
#                                              console as soon as it is there (for a run cut short)
#
# A run's report: "=== quorvel ARGS", its status, standard output, "---
# stderr", standard error; after every run, the MD5 of each file the run
# folder holds (by content), so what a command wrote is compared too.

source "$(dirname "${BASH_SOURCE[0]}")/../linux/guest_lib.sh"
FIRMWARE=(-L /usr/share/seabios -L /usr/share/qemu)
# A flash takes 15-20 s of the guest's real time alone (the program's own
# waits, QEMU's 4 s chip erase) and several times that on a loaded machine.
GUEST_TIMEOUT=${QV_GUEST_TIMEOUT:-240}

flash_init() {
  local qemu
  qemu=${QV_FLASH_QEMU:-$("$QV_SOURCE_DIR/scripts/guest-qemu" --print)}
  [ -x "$qemu" ] || guest_fail "no QEMU with the test cards at $qemu: run scripts/install-deps (it builds one)"
  GUEST_QEMU=("$qemu" "${FIRMWARE[@]}")
  GUEST_DEVICE=qv-ati
  guest_init "$1"
  guest_add "$2" quorvel
  SIM=$(realpath "$3")
  mkdir -p "$WORK/files" "$WORK/sim"
  : >"$GUEST/case.runs"
}

# The guest's case: every run from /tmp/run, with the case's files.
flash_case() {
  local keys=""
  [ "$1" = --keys ] && { keys=$2; shift 2; }
  printf '%s|%s\n' "$keys" "$*" >>"$GUEST/case.runs"
}

# A file for the run folder of both sides.
flash_file() {
  cp "$1" "$WORK/files/$(basename "$1")"
  guest_file "$1" "/files/$(basename "$1")"
}

flash_report_files() {
  (cd "$1" && find . -type f | while read -r f; do echo "file $(md5sum <"$f" | cut -c1-32) ${f#./}"; done | sort)
}

flash_boot() {
  cat >"$GUEST/case" <<'CASE'
# Where the firmware put each NVIDIA card's BAR0 (the program prints it).
for d in /sys/bus/pci/devices/*; do
  [ "$(cat $d/vendor)" = 0x10de ] || continue
  slot=${d#/sys/bus/pci/devices/0000:}
  echo "@bar0 ${slot%.0} $(head -1 $d/resource | cut -d' ' -f1 | sed 's/^0x0*/0x/')"
done
mkdir -p /tmp/run && cp /files/* /tmp/run/ && cd /tmp/run
while IFS='|' read -r keys args; do
  echo "=== quorvel $args"
  # Options of the front door (--restore) come before the program's own.
  case "$args" in --*) sep="" ;; *) sep=-- ;; esac
  printf '%s' "$keys" | quorvel --backup-dir . $sep $args >/tmp/stdout 2>/tmp/stderr &
  pid=$!
  # A run that hangs shows where before the guest is stopped.
  n=0
  while kill -0 $pid 2>/dev/null && [ $n -lt 1500 ]; do
    # A backup is staged under a hidden name: the one named is whole.
    if [ -e /watch-backups ]; then
      for b in quorvel-backup-*; do
        [ -f "$b" ] && ! grep -qxF "$b" /tmp/reported 2>/dev/null || continue
        echo "@backup $(md5sum <"$b" | cut -c1-32) $b"
        echo "$b" >>/tmp/reported
      done
    fi
    sleep 0.1
    n=$((n + 1))
  done
  if kill -0 $pid 2>/dev/null; then
    echo "HANG: quorvel $args still runs after 150 s"
    for f in wchan syscall stack status; do echo "-- /proc/$pid/$f"; cat /proc/$pid/$f; echo; done
    cat /tmp/stdout /tmp/stderr
    kill -9 $pid
  fi
  wait $pid
  echo "status $?"
  cat /tmp/stdout
  echo "--- stderr"
  cat /tmp/stderr
  find . -type f | while read -r f; do echo "file $(md5sum <"$f" | cut -c1-32) ${f#./}"; done | sort
done </case.runs
CASE
  guest_boot "$WORK/out.raw" -nodefaults -device VGA "$@"
  sed -n 's/^@bar0 //p' "$WORK/out.raw" >"$WORK/out.bars"
  grep -v '^@\(bar0\|backup\) ' "$WORK/out.raw" | flash_normal >"$WORK/out"
  [ "$(cat "$WORK/out.raw.rc")" = 0 ] ||
    { cat "$WORK/out"; guest_fail "the guest's case ended with status $(cat "$WORK/out.raw.rc")"; }
}

# The files the guest's runs kept equal quorvel-sim's by MD5 (the diff of
# the reports); that each holds what the drive held before the first
# write is checked on quorvel-sim's: what -s saved (the ROM as far as the
# road reads it) and the backup of the first write (the whole part, or
# the whole ROM window with the part mirrored in it).
#   flash_check_kept OLD SAVED BACKUP_GLOB
flash_check_kept() {
  local old=$1 saved="$WORK/sim/$2" backup n
  n=$(stat -c %s "$saved" 2>/dev/null || echo 0)
  [ "$n" -ge 32768 ] && cmp -n "$n" "$old" "$saved" || guest_fail "$2 ($n bytes) is not what the drive held"
  backup=$(cd "$WORK/sim" && ls $3 | head -1)
  [ -n "$backup" ] && cmp "$old" <(head -c "$(stat -c %s "$old")" "$WORK/sim/$backup") &&
    cmp <(cat "$old" "$old" | head -c "$(stat -c %s "$WORK/sim/$backup")") "$WORK/sim/$backup" ||
    guest_fail "the backup ${backup:-of the first write} does not hold what the drive held"
}

flash_watch_backups() { : >"$GUEST/watch-backups"; }

# The same runs on the simulator, in a folder of the same files.
flash_sim() {
  local machine=$1 args rc sep
  cp "$WORK/files/"* "$WORK/sim/"
  while IFS='|' read -r keys args; do
    echo "=== quorvel $args"
    rc=0
    # shellcheck disable=SC2086  # the arguments are words
    sep=--
    case "$args" in --*) sep="" ;; esac
    (cd "$WORK/sim" && printf '%s' "$keys" | "$SIM" --machine "$machine" --backup-dir . $sep $args \
       >"$WORK/stdout" 2>"$WORK/stderr") || rc=$?
    echo "status $rc"
    cat "$WORK/stdout"
    echo "--- stderr"
    cat "$WORK/stderr"
    flash_report_files "$WORK/sim"
  done <"$GUEST/case.runs" | flash_normal >"$WORK/expected"
}

# What may differ between the two sides by design: the program's name in
# the platform's own messages, and the time in a backup's name (the
# simulated clock stands still, so a second backup of a run there takes
# the copy number of the same second).
flash_normal() {
  sed -e 's/^quorvel-sim: /quorvel: /' -e 's/-[0-9]\{8\}-[0-9]\{6\}\(-[0-9]*\)\{0,1\}\.rom/-TIME.rom/g'
}

# The simulator's machine: the guest's first display (QEMU's VGA at 00:02)
# and one ATI card at 00:03 as qv-ati makes it. A parallel part takes
# writes while the board's write enable (0x60 bit 0) and the ROM control's
# open bit are set.
#   flash_ati_machine FILE DEVICE LINK ROM_TYPE PART CONTENT PROTECTED
flash_ati_machine() {
  local open='{ reg = 0x30, mask = 0x80, value = 0x80 }'
  [ "$3" = pcie ] && open='{ reg = 0x4C, mask = 0x2, value = 0x2 }'
  {
    flash_vga_card
    cat <<TOML
[[card]]
slot = "00:03"
vendor = 0x1002
device = $2
link = "$3"
command = 0x0103

[card.ati]
rom_type = $4
TOML
    case "$4" in
      4|8|14) echo "write_enable = [{ reg = 0x60, mask = 0x1, value = 0x1 }, $open]" ;;
    esac
    cat <<TOML

[card.flash]
part = "$5"
content = "$6"
protected = ${7:-false}
TOML
  } >"$1"
}

# The simulator's NVIDIA machine: QEMU's VGA, then the cards at the slots
# and BAR0 addresses the guest's firmware gave them (the program prints
# BAR0), card N's content in simN.rom, card N's part the Nth of PARTS
# (a comma between two); a serial part sets the strap's bit 29.
#   flash_nv_machine FILE PARTS LINK BARS
flash_nv_machine() {
  local strap n=1 slot bar0 part parts
  IFS=, read -r -a parts <<<"$2"
  {
    flash_vga_card
    while read -r slot bar0; do
      part=${parts[n - 1]}
      strap=0x00000000
      case "$part" in M25P*) strap=0x20000000 ;; esac
      cat <<TOML
[[card]]
slot = "$slot"
vendor = 0x10DE
device = 0x0322
link = "$3"
command = 0x0103
bars = { 0x10 = $bar0 }

[card.nvidia]
strap = $strap

[card.flash]
part = "$part"
content = "sim$n.rom"

TOML
      n=$((n + 1))
    done <"$4"
  } >"$1"
}

flash_vga_card() {
  cat <<TOML
[[card]]
slot = "00:02"
vendor = 0x1234
device = 0x1111
revision = 0x02
link = "pci"
command = 0x0103

TOML
}
