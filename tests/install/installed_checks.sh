# Sourced by the install tests (which set QV_SOURCE to the source tree).
# check_installed PREFIX: the installed tree
# under PREFIX (bin, share/quorvel, share/man) holds what a user needs, and
# its programs work from a clean folder with nothing but that tree on PATH.

fail() { echo "FAIL: $*"; exit 1; }

# expect_run NAME WANT_STATUS CMD...: runs CMD, output in $out.
expect_run() {
  local name=$1 want=$2 got=0
  shift 2
  out=$("$@" 2>&1 </dev/null) || got=$?
  [ "$got" = "$want" ] || fail "$name: status $got, expected $want; output:
$out"
}

expect_text() {  # expect_text NAME TEXT: $out holds TEXT as a line
  grep -qxF -- "$2" <<<"$out" || fail "$1: no line '$2' in:
$out"
}

# Every example machine and content file of the source tree is installed,
# byte for byte.
machines_as_shipped() {
  local src
  for src in "$QV_SOURCE"/examples/machines/*; do
    case "$src" in *.sh) continue ;; esac
    cmp -s "$src" "$1/machines/$(basename "$src")" || fail "machines/$(basename "$src") is not as shipped"
  done
}

check_installed() {
  local prefix=$1
  local share=$prefix/share/quorvel man=$prefix/share/man
  for f in bin/quorvel-sim bin/mkbios bin/bios-inspect; do
    [ -x "$prefix/$f" ] || fail "$f is not installed"
  done
  for f in kilnmark.cfg machines/ati-agp.toml machines/ati-sf-st.toml machines/nv-page.toml \
           machines/nv-page-card.rom machines/nv-update-bmp.rom; do
    [ -f "$share/$f" ] || fail "share/quorvel/$f is not installed"
  done
  [ ! -e "$share/machines/nv-images.sh" ] || fail "the source-tree image script was installed"
  machines_as_shipped "$share"
  # Each program's manual is in the section of its folder: 1 for bin, 8 for
  # sbin (a command for root), and in no other.
  local prog
  for prog in bin/quorvel-sim bin/mkbios bin/bios-inspect sbin/quorvel; do
    [ -e "$prefix/$prog" ] || continue
    local name=${prog#*/} sect=1 other=8
    [ "${prog%%/*}" = sbin ] && sect=8 other=1
    [ -f "$man/man$sect/$name.$sect.gz" ] || fail "$prog has no manual in man$sect"
    [ ! -e "$man/man$other/$name.$other.gz" ] || fail "$prog has a manual in man$other"
  done
  for page in man8/quorvel.8 man1/quorvel-sim.1 man1/mkbios.1 man1/bios-inspect.1 man5/kilnmark.cfg.5; do
    [ -f "$man/$page.gz" ] || fail "share/man/$page.gz is not installed"
    if command -v man >/dev/null; then
      local err
      err=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings=w -l "$man/$page.gz" 2>&1 >/dev/null) || fail "man -l $page"
      [ -z "$err" ] || fail "installed $page: $err"
    fi
  done
  # man finds the pages by name in the installed tree.
  if command -v man >/dev/null; then
    local found
    found=$(MANPATH="$man" man -w 5 kilnmark.cfg 2>&1) || fail "man -w 5 kilnmark.cfg: $found"
    [ "$found" = "$man/man5/kilnmark.cfg.5.gz" ] || fail "man -w 5 kilnmark.cfg gives $found"
    found=$(MANPATH="$man" man -w quorvel-sim 2>&1) || fail "man -w quorvel-sim: $found"
    [ "$found" = "$man/man1/quorvel-sim.1.gz" ] || fail "man -w quorvel-sim gives $found"
  fi

  # A clean folder, the installed programs only.
  local work
  work=$(mktemp -d)
  (
    cd "$work"
    export PATH="$prefix/bin:/usr/bin:/bin"
    # Without a kilnmark.cfg here, the built-in card reads the installed
    # sample; a machine file's card gets no such help.
    expect_run "-v on the built-in card, no kilnmark.cfg here" 0 quorvel-sim -v
    expect_text "-v, installed sample" "VGA card Model name: R9700PRO-128MB"
    cp "$share/machines/ati-agp.toml" .
    expect_run "machine file, no kilnmark.cfg" 1 quorvel-sim --machine ati-agp.toml -- -v
    expect_text "machine file, no kilnmark.cfg" "Error opening kilnmark.cfg"
    rm -f ati-agp.toml
    # One in the working directory comes first, even an empty one.
    : >kilnmark.cfg
    expect_run "empty kilnmark.cfg here" 1 quorvel-sim -v
    expect_text "empty kilnmark.cfg here" "No ASIC is defined in kilnmark.cfg"
    cp "$share/kilnmark.cfg" .
    expect_run "-v on the built-in card" 0 quorvel-sim -v
    expect_text "-v" "VGA card Model name: R9700PRO-128MB"
    expect_text "-v" "BIOS version: F1a"
    expect_run "-s" 0 quorvel-sim -s saved.rom
    [ "$(stat -c %s saved.rom)" = 65536 ] || fail "-s saved $(stat -c %s saved.rom) bytes"
    expect_run "mkbios" 0 mkbios --number 2 --part 113-70342-119 -o NEW.ROM
    expect_run "-p NEW.ROM" 0 quorvel-sim -p NEW.ROM
    expect_text "-p" "65536 of 65536 bytes verified."
    cmp -s NEW.ROM quorvel-card.rom || fail "the card's flash does not hold NEW.ROM"
    expect_run "-v after -p" 0 quorvel-sim -v
    expect_text "-v after -p" "BIOS version: F2a"
    # The example of kilnmark.cfg(5) is a configuration the built-in card
    # runs with; -d echoes each record as stored.
    mkdir cfg-example
    gzip -dc "$man/man5/kilnmark.cfg.5.gz" | awk '/^\.nf/ { inb = 1; next } /^\.fi/ { inb = 0; next }
      inb { gsub(/\\-/, "-"); print }' >cfg-example/kilnmark.cfg
    expect_run "kilnmark.cfg(5) example" 0 sh -c "cd cfg-example && quorvel-sim -d -v"
    expect_text "kilnmark.cfg(5) example" "0: asic 4e44 ffff RADEON9700PRO e8 10000 10000"
    expect_text "kilnmark.cfg(5) example" "init_reg 50 ffffff00 5a ffffffff 0"
    expect_text "kilnmark.cfg(5) example" "rom d4bf SST39VF512 10000 0"
    expect_text "kilnmark.cfg(5) example" "VGA card Model name: R9700PRO-128MB"
    # Every installed machine boots where it lies and answers -v; a run
    # that changes nothing writes nothing there.
    for m in "$share"/machines/*.toml; do
      expect_run "$(basename "$m") -v" 0 quorvel-sim --machine "$m" -- -v
    done
    machines_as_shipped "$share"
    # An installed example machine, copied with its content file.
    cp "$share/machines/nv-page.toml" "$share/machines/nv-page-card.rom" .
    expect_run "nv-page -v" 0 quorvel-sim --machine nv-page.toml -- -v
    expect_text "nv-page -v" "This is NVIDIA VGA card"
    # The BIOS inspector on the saved ROM, on a shipped NVIDIA image, and
    # on a file that is not there.
    expect_run "bios-inspect saved.rom" 0 bios-inspect saved.rom
    expect_text "bios-inspect saved.rom" '  Model name: "R9700PRO-128MB"'
    expect_run "bios-inspect nv-update-bit.rom" 0 bios-inspect "$share/machines/nv-update-bit.rom"
    grep -q "CRC-32" <<<"$out" || fail "bios-inspect shows no CRC-32 of an NVIDIA image: $out"
    expect_run "bios-inspect missing.rom" 2 bios-inspect missing.rom
    [ "$(wc -l <<<"$out")" = 1 ] || fail "bios-inspect on a missing file: more than one line: $out"
  ) || { rm -rf "$work"; exit 1; }
  rm -rf "$work"
  run_examples "$prefix"
}

# Every example of the installed manuals runs as written, each in a fresh
# folder of its own, with status 0: the programs on PATH from PREFIX, the
# shared files from PREFIX/share/quorvel, and only NEW.ROM (the newer BIOS a
# user has) and saved.rom (a ROM saved from the real card) there first.
# Examples of the real program (lines starting "quorvel ") need a real PC
# and are left out.
run_examples() {
  local prefix=$1 work
  work=$(mktemp -d)
  (
    cd "$work"
    export PATH="$prefix/bin:/usr/bin:/bin"
    mkbios --number 2 --part 113-70342-119 -o NEW.ROM
    (mkdir save && cd save && cp "$prefix/share/quorvel/kilnmark.cfg" . && quorvel-sim -s ../saved.rom >/dev/null)
    for page in man1/mkbios.1 man8/quorvel.8 man1/quorvel-sim.1 man1/bios-inspect.1; do
      rm -rf blocks && mkdir blocks
      gzip -dc "$prefix/share/man/$page.gz" | awk -v dir=blocks '
        /^\.nf/ { inb = 1; n++; next }
        /^\.fi/ { inb = 0; next }
        inb { gsub(/\\-/, "-"); gsub(/\\e/, "\\"); print > (dir "/" n) }'
      local ran=0
      for block in blocks/*; do
        grep -q '^quorvel ' "$block" && continue
        sed -i "s|/usr/share/quorvel|$prefix/share/quorvel|g" "$block"
        local got=0 fresh
        fresh=$(mktemp -d -p "$work")
        cp NEW.ROM saved.rom "$fresh/"
        out=$(cd "$fresh" && bash -e "$work/$block" 2>&1 </dev/null) || got=$?
        [ "$got" = 0 ] || fail "$page example exits with $got:
$(cat "$block")
$out"
        ran=$((ran + 1))
      done
      [ "$ran" -gt 0 ] || fail "$page: no example ran"
    done
  ) || { rm -rf "$work"; exit 1; }
  rm -rf "$work"
}
