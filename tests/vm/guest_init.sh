#!/bin/busybox sh
# /init of the test guest: a busybox system with the kernel's USB serial
# modules and a static uiacq. It loads the modules, waits for the FTDI
# adapters the kernel command line announces (uiacq.adapters=N), then takes
# commands from the host, one a line, on its second serial port (ttyS1) and
# answers there with lines that start with "@@". The kernel's messages and
# this script's own errors go to the first serial port (ttyS0).
#
# Commands:
#   start NAME            start uiacq in /run/NAME (its ./data/ made empty),
#                         stdin /dev/null, no UIACQ_PORTS; answers
#                         "@@started NAME PID PORT" once it has a serial port
#                         open (PORT "-" if it ended or opened none in 10 s)
#   wait NAME SECONDS     wait for it to end (killed after SECONDS) and
#                         report it between "@@begin NAME" and "@@end NAME"
#   exclusive NAME        while NAME runs: a second uiacq, and a program of a
#                         user other than root, try the same port
#   watch-unplug NAME     "@@watching NAME", then "@@gone NAME" when the port
#                         disappears; "@@other NAME" when a different adapter
#                         has appeared at its path, uiacq has said so and has
#                         not opened it, and "@@other-gone NAME" once that one
#                         has gone again; "@@back NAME SECONDS TICKS" when
#                         the adapter is back and uiacq has said so (SECONDS
#                         gone, TICKS of CPU time uiacq used meanwhile)
#   wait-ports N          "@@ports N" once N FTDI ports exist
#   ports                 "@@port NAME USB-PATH" for each FTDI port
#   poweroff              power the guest off
/bin/busybox --install -s /bin
export PATH=/bin
# uiacq finds its port by itself, as on a user's machine.
unset UIACQ_PORTS
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /run /tmp
mount -t tmpfs tmpfs /run

fail() {
    echo "guest: $*" >/dev/ttyS0
    poweroff -f
}

adapters=1
for word in $(cat /proc/cmdline); do
    case $word in uiacq.adapters=*) adapters=${word#*=} ;; esac
done

while read -r module; do
    insmod "/lib/modules/$module.ko" || fail "insmod $module failed"
done </lib/modules/load-order

# The FTDI serial ports, by name.
ftdi_ports() {
    for tty in /sys/class/tty/*; do
        driver=$(readlink "$tty/device/driver" 2>/dev/null) || continue
        [ "${driver##*/}" = ftdi_sio ] && echo "${tty##*/}"
    done
}

port_count() { ftdi_ports | wc -l; }

# wait_for CONDITION TENTHS: true once CONDITION holds, false after TENTHS
# tenths of a second.
wait_for() {
    n=0
    while ! eval "$1"; do
        n=$((n + 1))
        [ "$n" -gt "$2" ] && return 1
        sleep 0.1
    done
}

# The group dialout gets the ports, as the package's udev rule gives them;
# the user "tester" is in it.
echo 'root:x:0:0::/:/bin/sh' >/etc/passwd
echo 'tester:x:1000:20::/:/bin/sh' >>/etc/passwd
echo 'root:x:0:' >/etc/group
echo 'dialout:x:20:tester' >>/etc/group
share_ports() {
    for name in $(ftdi_ports); do
        chgrp 20 "/dev/$name" && chmod 660 "/dev/$name"
    done
}

wait_for '[ "$(port_count)" -ge "$adapters" ]' 200 || fail "$adapters FTDI ports expected, $(port_count) found"
share_ports

exec 3<>/dev/ttyS1
stty -F /dev/ttyS1 raw -echo
say() { echo "$*" >&3; }

uptime_cs() {
    read -r up _ </proc/uptime
    echo "${up%.*}${up#*.}"
}

# CPU time of a process in clock ticks (user + system, all its threads).
cpu_ticks() {
    set -- $(cut -d')' -f2 "/proc/$1/stat" 2>/dev/null)
    echo $((${12} + ${13}))
}

# The serial port a process has open, or nothing.
open_port() {
    for fd in /proc/"$1"/fd/*; do
        target=$(readlink "$fd" 2>/dev/null) || continue
        case $target in /dev/ttyUSB*) echo "$target"; return ;; esac
    done
}

# "SHA256 SIZE NAME" of each file in a folder.
file_list() {
    (
        cd "$1" || exit
        set -- *
        [ -e "$1" ] || exit
        sha256sum -- "$@" | cut -d' ' -f1 >/tmp/hashes
        stat -c '%s %n' -- "$@" | paste -d' ' /tmp/hashes -
    )
}

running() {
    [ -e "/proc/$1/stat" ] || return 1
    state=$(cut -d')' -f2 "/proc/$1/stat" | cut -d' ' -f2)
    [ "$state" != Z ]
}

# cmd_start NAME [ARGS]: uiacq ARGS (words split at blanks) in /run/NAME.
cmd_start() {
    dir=/run/$1
    rm -rf "$dir"
    mkdir -p "$dir/data"
    # shellcheck disable=SC2086 # the arguments are words
    (cd "$dir" && exec uiacq ${2:-} </dev/null >out 2>err) &
    pid=$!
    echo "$pid" >"$dir/pid"
    wait_for '[ -n "$(open_port "$pid")" ] || ! running "$pid"' 100
    port=$(open_port "$pid")
    say "@@started $1 $pid ${port:--}"
}

cmd_wait() {
    dir=/run/$1
    pid=$(cat "$dir/pid")
    status=
    if ! wait_for '! running "$pid"' "$(($2 * 10))"; then
        status=timeout
        kill -KILL "$pid"
    fi
    wait "$pid"
    code=$?
    say "@@begin $1"
    say "@@status ${status:-$code}"
    say "@@stdout"
    base64 <"$dir/out" >&3
    say "@@stderr"
    base64 <"$dir/err" >&3
    say "@@files"
    file_list "$dir/data" >&3
    say "@@end $1"
    rm -rf "$dir"
}

cmd_exclusive() {
    port=$(open_port "$(cat "/run/$1/pid")")
    dir=/run/$1-second
    mkdir -p "$dir/data"
    (cd "$dir" && timeout 20 uiacq </dev/null >out 2>err)
    code=$?
    say "@@begin $1-second"
    say "@@status $code"
    say "@@stdout"
    base64 <"$dir/out" >&3
    say "@@stderr"
    base64 <"$dir/err" >&3
    say "@@files"
    ls "$dir/data" >&3
    say "@@end $1-second"
    rm -rf "$dir"
    message=$(su -s /bin/sh tester -c "stty -F $port" 2>&1)
    code=$?
    say "@@begin $1-user"
    say "@@status $code"
    say "@@stdout"
    echo "$message" | base64 >&3
    say "@@end $1-user"
}

cmd_watch_unplug() {
    dir=/run/$1
    pid=$(cat "$dir/pid")
    port=$(open_port "$pid")
    say "@@watching $1"
    wait_for '[ ! -e "$port" ]' 300 || { say "@@error $1 $port did not disappear"; return; }
    gone_at=$(uptime_cs)
    ticks_before=$(cpu_ticks "$pid")
    say "@@gone $1"
    wait_for '[ -e "$port" ]' 300 || { say "@@error $1 no adapter appeared at $port"; return; }
    wait_for 'grep -q "a different device is there now" "$dir/err"' 100 ||
        { say "@@error $1 uiacq did not report the different adapter"; return; }
    sleep 2  # four more looks at the path by uiacq
    [ -z "$(open_port "$pid")" ] || { say "@@error $1 uiacq opened the different adapter"; return; }
    say "@@other $1"
    wait_for '[ ! -e "$port" ]' 300 || { say "@@error $1 the different adapter did not disappear"; return; }
    say "@@other-gone $1"
    wait_for '[ -e "$port" ]' 300 || { say "@@error $1 $port did not come back"; return; }
    back_at=$(uptime_cs)
    ticks=$(($(cpu_ticks "$pid") - ticks_before))
    share_ports
    wait_for 'grep -q "is back" "$dir/err"' 100 || { say "@@error $1 uiacq did not report the port back"; return; }
    gone_cs=$((back_at - gone_at))
    say "@@back $1 $((gone_cs / 100)).$(printf %02d $((gone_cs % 100))) $ticks"
}

cmd_ports() {
    for name in $(ftdi_ports); do
        say "@@port $name $(readlink -f "/sys/class/tty/$name/device")"
    done
    say "@@ports-end"
}

say "@@ready $(uptime_cs)"
while read -r command name arg <&3; do
    case $command in
    start) cmd_start "$name" "$arg" ;;
    wait) cmd_wait "$name" "$arg" ;;
    exclusive) cmd_exclusive "$name" ;;
    watch-unplug) cmd_watch_unplug "$name" ;;
    wait-ports) wait_for '[ "$(port_count)" -eq "$name" ]' 200; say "@@ports $(port_count)" ;;
    ports) cmd_ports ;;
    poweroff) break ;;
    *) say "@@error unknown command $command" ;;
    esac
done
poweroff -f
