#!/usr/bin/env bash
# The ATI road on a real kernel: QEMU's ati-vga (rv100, with a romfile
# made by mkbios) takes the program's card scan once the test module
# shows a capability on it (AGP or PCI Express: the variant argument).
# Three boots: the rv100 as a second display behind the VGA card, as the
# only and boot display, and beside the default ati-vga model. Every
# command prints in the guest exactly what quorvel-sim prints for the
# machine file of the same cards (guest-ati*.toml, a ROM that answers no
# flash command, as QEMU's ignores writes): the read commands, and the
# write commands, which end with the program's own refusal or failure
# and a non-zero status, keeping no backup since they write nothing (a
# backup a run keeps must hold the card's romfile). After
# every run each function's configuration space is as it was and the
# kernel logged no warning; the ROM still reads as the romfile after the
# writes. --describe-card's machine, replayed by quorvel-sim, prints what
# the guest printed.
#   roads_test.sh BUILD_DIR QUORVEL QUORVEL_SIM agp|pcie
set -euo pipefail
source "$(dirname "$0")/guest_lib.sh"
VARIANT=$4
case $VARIANT in agp | pcie) ;; *) guest_fail "variant $VARIANT: agp or pcie" ;; esac
guest_init "$1"
guest_add "$2" quorvel
guest_module
SIM=$(realpath "$3")
MKBIOS="$BUILD_DIR/mkbios"

# The rv100's image returns from its entry point at once (a far return at
# offset 3): as the boot display the firmware runs it. The new images are
# of the same boards, a later version.
"$MKBIOS" --vendor 0x1002 --device 0x5159 --size 48k --model GUEST-RV100 --put '3=\xCB' -o "$WORK/rv100.bin"
"$MKBIOS" --vendor 0x1002 --device 0x5159 --size 48k --model GUEST-RV100 --number 2 -o "$WORK/new.rom"
"$MKBIOS" --vendor 0x1002 --device 0x5046 --size 32k --model GUEST-R128 -o "$WORK/rage128.bin"
"$MKBIOS" --vendor 0x1002 --device 0x5046 --size 32k --model GUEST-R128 --number 2 -o "$WORK/new128.rom"
# The sample configuration, and for the two cards the same with QEMU's
# Rage 128 Pro (the default ati-vga model) listed, which the sample leaves out.
cp "$QV_SOURCE_DIR/examples/kilnmark.cfg" "$WORK/kilnmark.cfg"
{ cat "$WORK/kilnmark.cfg"; echo "asic 5046 ffff RAGE128PRO     ffff 0 0"; } >"$WORK/kilnmark-dual.cfg"
for f in rv100.bin rage128.bin new.rom new128.rom kilnmark.cfg kilnmark-dual.cfg; do guest_file "$WORK/$f" "/files/$f"; done

# One command a line: its standard input (empty: none), "nobackup" for a
# run without the backup ("fast": and with --fast, which ends as the
# default does), and the program's arguments. Every other run
# keeps its backup in backups/.
cat >"$WORK/second" <<'EOF'
;;-v
;;-c
;;-s saved.rom
;;-i
;;-d -v
;;
;;-p new.rom
y;;-u new.rom
n;;-u new.rom
;;-pm 0 new.rom
;nobackup;-p new.rom
;fast;-p new.rom
;;-s after.rom
EOF
cat >"$WORK/boot" <<'EOF'
;;-v
;;-c
;;-s saved.rom
;;-i
;;-p new.rom
;;-s after.rom
EOF
cat >"$WORK/dual" <<'EOF'
;;-v
;;-i
;;-p new.rom
;;-f -p new.rom
;;-pm 1 new128.rom
;;-f -pm 1 new128.rom
;;-s after.rom
EOF

# The runs of one command list, in the guest and on the simulator alike
# (sh): each run's arguments, status, standard output and error, and any
# backup it kept, checked against the card's romfile. The guest adds a
# line for any configuration space that changed and any kernel warning.
cat >"$WORK/runs.sh" <<'EOF'
# runs LIST ROMS QUORVEL...: ROMS is "BB-DD=ROMFILE ..." for each ATI
# card, the first the one -s saves.
romfile_of() { for r in $roms; do if [ "${r%%=*}" = "$1" ]; then echo "${r#*=}"; fi; done; }
runs() {
  list=$1 roms=$2
  shift 2
  while IFS=';' read -r input backup args; do
    echo "=== $args${input:+ <<< $input}${backup:+ ($backup)}"
    case $backup in
      nobackup) opt=--no-backup ;;
      fast) opt="--no-backup --fast" ;;
      *) opt="--backup-dir backups" ;;
    esac
    ls backups >backups.before 2>/dev/null || : >backups.before
    before_run
    if [ -n "$input" ]; then
      echo "$input" | "$@" $opt -- $args >stdout 2>stderr && rc=0 || rc=$?
    else
      "$@" $opt -- $args </dev/null >stdout 2>stderr && rc=0 || rc=$?
    fi
    echo "status $rc"
    cat stdout
    echo "--- stderr"
    cat stderr
    for b in $(ls backups 2>/dev/null); do
      grep -qxF "$b" backups.before && continue
      romfile=$(romfile_of "$(echo "$b" | cut -d- -f3-4)")
      if [ -n "$romfile" ] && cmp -s -n $(wc -c <"$romfile") "backups/$b" "$romfile"; then
        echo "backup $b: the romfile"
      else
        echo "backup $b: NOT THE ROMFILE"
      fi
    done
    after_run
  done <"$list"
  rm -f stdout stderr backups.before
  romfile=${roms%% *}
  romfile=${romfile#*=}
  [ ! -f after.rom ] || { cmp -s -n $(wc -c <"$romfile") after.rom "$romfile" && echo "ROM after the writes: the romfile"; }
}
EOF

# The guest's case for one boot: load the module on the ATI cards, run the
# list with the given kilnmark.cfg, send back what --describe-card wrote
# when asked.
guest_case() {
  local list=$1 cfg=$2 roms=$3 describe=${4:-}
  cp "$WORK/$list" "$GUEST/list"
  cp "$WORK/runs.sh" "$GUEST/bin/runs.sh"
  cat >"$GUEST/case" <<CASE
configs() { for d in /sys/bus/pci/devices/*; do echo "\$(basename \$d) \$(md5sum <\$d/config)"; done; }
configs >/tmp/configs.bare
functions=\$(for d in \$(qv_pci_dev 1002:5159) \$(qv_pci_dev 1002:5046); do basename \$d; done | paste -sd,)
qv_insmod qv_capability functions=\$functions cap=$VARIANT || exit 1
configs >/tmp/configs.shown
# The kernel's warnings; but those of its clocks against the host's time
# (an emulated timer interrupt that took long, a clocksource found
# unstable), which a loaded host gives under software emulation and no
# access of the program reaches.
warnings() { dmesg -r | grep '^<[0-4]>' | grep -v '\] \(hrtimer\|clocksource\): ' || true; }
before_run() { configs >/tmp/configs.before; warnings >/tmp/warnings.before; }
after_run() {
  configs | diff /tmp/configs.before - | sed -n 's/^+\([^ ]*\) .*/CONFIGURATION CHANGED: \1/p'
  warnings | diff /tmp/warnings.before - | sed -n 's/^+\([^+].*\)/KERNEL: \1/p'
}
. /bin/runs.sh
mkdir /tmp/run && cd /tmp/run
cp /files/* . && cp /files/$cfg kilnmark.cfg
runs /list "$roms" quorvel
echo "=== bars"
echo "\$(od -An -tx4 -j16 -N4 \$(qv_pci_dev 1002:5159)/config) \$(od -An -tx4 -j48 -N4 \$(qv_pci_dev 1002:5159)/config)"
if [ -n "$describe" ]; then
  mkdir /tmp/describe && cd /tmp/describe && cp /files/$cfg kilnmark.cfg
  echo "=== describe"
  quorvel --describe-card pc.toml >stdout 2>&1
  echo "status \$?"
  cat stdout
  echo "=== files"
  rm stdout && tar cf - . | gzip | base64
  echo "=== end"
fi
cmp -s /tmp/configs.shown /tmp/configs.bare || echo "loaded: the capability shows"
rmmod qv_capability && configs | cmp -s - /tmp/configs.bare && echo "unloaded: every configuration space as before the module"
CASE
}

# The same list on the simulator, for the machine file MACHINE with the
# link of this variant and each romfile as QEMU's ROM BAR holds it
# (filled up with zeros to 64 KB), run in a folder like the guest's.
sim_runs() {
  local list=$1 machine=$2 cfg=$3 roms=$4 dir="$WORK/sim-$1"
  shift 4
  mkdir "$dir"
  sed "s/^link = \"agp\"$/link = \"$VARIANT\"/" "$GUEST_LIB_DIR/$machine" >"$dir/machine.toml"
  cp "$WORK"/new*.rom "$dir/"
  cp "$WORK/$cfg" "$dir/kilnmark.cfg"
  for rom in "$@"; do
    cp "$WORK/$rom.bin" "$dir/$rom.rom"
    truncate -s 64k "$dir/$rom.rom"
  done
  (
    cd "$dir"
    before_run() { :; }
    after_run() { :; }
    . "$WORK/runs.sh"
    runs "$WORK/$list" "$roms" "$SIM" --machine machine.toml
  )
}

# Backup names carry the local time, which the two clocks do not share
# (nor the count of backups made within one second of it); each program
# names itself in its lines.
same_times() { sed -E 's/-[0-9]{8}-[0-9]{6}(-[0-9]+)?\.rom/-DATE-TIME.rom/g; s/^quorvel-sim: /quorvel: /' "$1"; }

boot() {
  local name=$1 start end
  shift
  start=$(date +%s%N)
  guest_boot "$WORK/$name.out" "$@"
  end=$(date +%s%N)
  echo "boot $name ($VARIANT): $(((end - start) / 1000000)) ms"
  [ "$(cat "$WORK/$name.out.rc")" = 0 ] || { cat "$WORK/$name.out"; guest_fail "the $name guest's case ended with status $(cat "$WORK/$name.out.rc")"; }
  grep -qx 'loaded: the capability shows' "$WORK/$name.out" &&
    grep -qx 'unloaded: every configuration space as before the module' "$WORK/$name.out" ||
    { cat "$WORK/$name.out"; guest_fail "$name: unloading the module did not put the bus back"; }
}

# The runs of a boot's output (up to its BARs' line).
guest_runs() { sed -n '1,/^=== bars$/p' "$WORK/$1.out" | sed '$d'; }

# -d prints the rv100's aperture and ROM BAR, which the firmware placed
# where the simulator's plan cannot (QEMU's aperture is 16 MB, the
# simulated chip's 128 MB): they are compared with the BARs the guest
# read, and left out of the comparison with the simulator.
compare() {
  local name=$1 guest=$2 expected=$3 bars
  bars=$(sed -n '/^=== bars$/{n;p}' "$WORK/$name.out" | tr -s ' ' | sed 's/^ //')
  local aperture=${bars%% *} rom=${bars##* }
  if grep -q '^maddr:' "$guest"; then
    grep -qx "maddr:0x$aperture raddr:0x$rom" "$guest" &&
      grep -qx "maddr:0x$aperture raddr:0x${rom%?}1 crom: 0x$rom \*crom:55" "$guest" ||
      { grep '^maddr:' "$guest"; guest_fail "$name: -d names other BARs than the guest's 0x$aperture and 0x$rom"; }
  fi
  addresses() { sed -E 's/^maddr:0x[0-9a-f]+ raddr:0x[0-9a-f]+/maddr:BAR0 raddr:ROM/; s/ crom: 0x[0-9a-f]+ / crom: ROM /'; }
  diff -u <(same_times "$expected" | addresses) <(same_times "$guest" | addresses) ||
    guest_fail "$name: quorvel on the real kernel differs from quorvel-sim (diff above: - simulator, + guest)"
}

# Every write command ends with a non-zero status of the program's own
# (not a signal's), but a forced program the user declines, which ends
# with 0 before the card is looked at.
check_writes() {
  local out=$1
  awk '/^=== / { cmd = $0; write = / -(p|u|pm) /; declined = / <<< n/ }
       /^status / && write && !declined { if ($2 == 0 || $2 >= 128) { print cmd ": status " $2; bad = 1 } }
       /^status / && declined { if ($2 != 0) { print cmd ": status " $2; bad = 1 } }
       /^Parallel ROM$/ && declined { print cmd ": went on to the card"; bad = 1 }
       END { exit bad }' "$out" || guest_fail "a write command did not end as the program's own refusal (above)"
}

# 1. The rv100 as the second display.
guest_case second kilnmark.cfg "00-03=/files/rv100.bin" describe
boot second -device VGA -device ati-vga,model=rv100,romfile="$WORK/rv100.bin"
guest_runs second >"$WORK/second.guest"
sim_runs second guest-ati.toml kilnmark.cfg "00-03=$WORK/rv100.bin" rv100 >"$WORK/second.sim"
compare second "$WORK/second.guest" "$WORK/second.sim"
check_writes "$WORK/second.guest"
grep -qx 'ROM after the writes: the romfile' "$WORK/second.guest" || guest_fail "the ROM changed (above)"

# --describe-card in the guest, and the simulator on what it wrote.
sed -n '/^=== describe$/,/^=== files$/p' "$WORK/second.out" >"$WORK/describe.out"
grep -qx 'status 0' "$WORK/describe.out" || { cat "$WORK/describe.out"; guest_fail "--describe-card failed in the guest"; }
mkdir "$WORK/described"
sed -n '/^=== files$/,/^=== end$/p' "$WORK/second.out" | sed '1d;$d' | base64 -d | tar xzf - -C "$WORK/described"
grep -q '^rom = "pc-00-03.rom"$' "$WORK/described/pc.toml" ||
  { cat "$WORK/described/pc.toml"; guest_fail "the description does not give the rv100 its ROM"; }
for args in -v -c; do
  sed -n "/^=== $args\$/,/^=== /p" "$WORK/second.guest" | sed '1d;$d' | sed '/^--- stderr$/,$d' >"$WORK/guest$args"
  rc=0
  (cd "$WORK/described" && "$SIM" --machine pc.toml -- $args >"$WORK/sim$args" 2>&1) || rc=$?
  echo "status $rc" | cat - "$WORK/sim$args" >"$WORK/sim$args.st"
  diff -u "$WORK/sim$args.st" "$WORK/guest$args" ||
    guest_fail "quorvel-sim on the described machine prints for $args otherwise than the guest (above)"
done

# 2. The rv100 as the only and boot display.
guest_case boot kilnmark.cfg "00-02=/files/rv100.bin"
boot boot -device ati-vga,model=rv100,romfile="$WORK/rv100.bin"
sim_runs boot guest-ati-boot.toml kilnmark.cfg "00-02=$WORK/rv100.bin" rv100 >"$WORK/boot.sim"
guest_runs boot >"$WORK/boot.guest"
compare boot "$WORK/boot.guest" "$WORK/boot.sim"
check_writes "$WORK/boot.guest"
grep -qx 'ROM after the writes: the romfile' "$WORK/boot.guest" || guest_fail "the boot display's ROM changed"

# 3. Two ATI cards, the rv100 the boot display.
guest_case dual kilnmark-dual.cfg "00-02=/files/rv100.bin 00-03=/files/rage128.bin"
boot dual -device ati-vga,model=rv100,romfile="$WORK/rv100.bin" -device ati-vga,romfile="$WORK/rage128.bin"
sim_runs dual guest-ati-dual.toml kilnmark-dual.cfg "00-02=$WORK/rv100.bin 00-03=$WORK/rage128.bin" rv100 rage128 >"$WORK/dual.sim"
guest_runs dual >"$WORK/dual.guest"
compare dual "$WORK/dual.guest" "$WORK/dual.sim"
check_writes "$WORK/dual.guest"
grep -q '^Boot card! Cannot be flashed.$' "$WORK/dual.guest" || guest_fail "-p on the boot card was not refused"
echo "PASS"
