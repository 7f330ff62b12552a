#!/bin/sh
# The guest's first process: mounts the kernel's file systems, runs /case
# as root and prints what it printed between markers on the console, then
# powers off. The output shows on the console as it comes (for a case that
# hangs) and again, whole, between the markers once /case ends, so that no
# kernel message falls in the middle of the copy the test reads.
export PATH=/bin
busybox mount -t proc proc /proc
# The applet links, made by busybox in one process here (it finds itself
# through /proc) rather than by one ln a link on the host. Without modprobe
# the kernel asks no helper to load modules: nothing is bound unless a
# test loads it.
busybox --install -s /bin
busybox rm -f /bin/modprobe
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp
dmesg -n 1
cd /tmp
{ sh -c '. /bin/qv_lib.sh && . /case' </dev/null; echo $? >/tmp/case.rc; } 2>&1 | tee /tmp/case.out
rc=$(cat /tmp/case.rc)
echo "@@QV-BEGIN@@"
cat /tmp/case.out
echo "@@QV-END@@ $rc"
poweroff -f
