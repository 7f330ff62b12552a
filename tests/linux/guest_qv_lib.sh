# Helpers for the guest's /case scripts (busybox sh).

# Loads a module of the kernel package after the modules it needs;
# PARAM=VALUE words after the name go to that module alone.
qv_insmod() {
  grep -q "^$1 " /proc/modules 2>/dev/null && return 0
  grep -q "^${1//-/_} " /proc/modules 2>/dev/null && return 0
  for dep in $(sed -n "s/^$1 //p" /lib/modules/order); do
    qv_insmod "$dep" || return 1
  done
  local name=$1
  shift
  insmod "/lib/modules/$name.ko" "$@"
}

# The sysfs folder of the first PCI function with vendor and device IDs
# VVVV:DDDD (hex, lower case).
qv_pci_dev() {
  for d in /sys/bus/pci/devices/*; do
    [ "$(cat "$d/vendor"):$(cat "$d/device")" = "0x${1%%:*}:0x${1##*:}" ] && { echo "$d"; return 0; }
  done
  return 1
}
