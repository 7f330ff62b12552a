#!/bin/sh
# The guest's first process: mounts the kernel's file systems, runs /case
# as root and prints what it printed between markers on the console, then
# powers off. The output is kept in a file until /case ends so that no
# kernel message falls in the middle of it.
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp
dmesg -n 1
cd /tmp
sh -c '. /bin/qv_lib.sh && . /case' >/tmp/case.out 2>&1 </dev/null
rc=$?
echo "@@QV-BEGIN@@"
cat /tmp/case.out
echo "@@QV-END@@ $rc"
poweroff -f
