# quorvel boot stick: the job. A plain shell script (busybox sh) that runs
# as root at boot in this folder, the stick's QUORVEL partition; the files
# it names (ROM images, kilnmark.cfg) sit beside it. Everything it shows
# goes to log/YYYYMMDD-HHMMSS.txt; error.log, errorid.tmp and each backup
# the program keeps before a write (quorvel-backup-*.rom) land here too.
#
# When the job ends: poweroff (power off at once) or key (wait for Enter,
# then power off; the stick is synced and may be removed first).
WHEN_DONE=poweroff

# The display adapters the PCI bus shows (class 03).
echo "Display adapters:"
for d in /sys/bus/pci/devices/*; do
  case $(cat "$d/class") in
    0x03*) echo "  ${d##*/}  $(cat "$d/vendor"):$(cat "$d/device")  class $(cat "$d/class")" ;;
  esac
done

# Each card's ROM, into a folder of this run: card-BB-DD.rom (the whole
# ROM window), card-BB-DD-part.rom (the flash part) and a machine file
# that quorvel-sim --machine runs.
mkdir -p "roms/$QV_STAMP"
quorvel --describe-card "roms/$QV_STAMP/machine.toml"

# The ATI adapters with their flash.
quorvel -i

# A flash job, for example (the program keeps a backup first):
#   quorvel -ps -p NEW.ROM
