# Host side of the vm sessions, sourced by them: checks what the guest needs,
# starts it under QEMU with emulated FTDI adapters and talks to it. Every
# wait has a time-out and ends the session with a message; no process started
# here outlives the session (a trap kills and reaps them, and QEMU and the
# readers also die with the session if it is killed outright).
#
# The caller sets VM_NAME (for messages), VM_OUT (the session's folder),
# VM_SOURCE_DIR, VM_UIACQ and VM_EMULATE (the static programs), then calls
# vm_prepare and vm_start.

VM_MEMORY_MB=256
VM_BOOT_TIMEOUT_S=90        # QEMU start to the guest's first answer
VM_ANSWER_TIMEOUT_S=30      # any other answer of the guest
VM_SETTINGS_QUIET_S=1       # no more settings for this long: the purge is done
VM_BAUD=950000

vm_qemu_pid=
vm_helper_pids=()
vm_seen=0                   # lines of the guest's answers already taken
vm_trace_seen=0             # lines of the trace already looked at
vm_pty=()                   # host ends of the adapters' lines
vm_pty_fd=()

vm_say() { echo "$VM_NAME: $*" >&2; }

# What the guest printed last, and what became of QEMU.
vm_diagnose() {
    if [ -n "$vm_qemu_pid" ] && ! kill -0 "$vm_qemu_pid" 2>/dev/null; then
        local status=0
        wait "$vm_qemu_pid" 2>/dev/null || status=$?
        vm_say "QEMU has ended (exit status $status)"
        vm_qemu_pid=
    elif [ -n "$vm_qemu_pid" ]; then
        vm_say "QEMU still runs (the guest hangs or is too slow); it is stopped now"
    fi
    local file
    for file in qemu.err console.log guest.log; do
        if [ -s "$VM_OUT/$file" ]; then
            echo "---- last lines of $VM_OUT/$file" >&2
            tail -n 15 "$VM_OUT/$file" | cut -c1-200 >&2
        fi
    done
}

vm_die() {
    vm_say "$*"
    vm_diagnose
    exit 1
}

# Something the vm tests need can't be had: the session is skipped, except
# in CI, where it fails.
vm_missing() {
    if [ "${CI:-}" = true ]; then
        vm_say "$1; CI must run the vm tests"
        exit 1
    fi
    echo "$1" >"$VM_OUT/skipped"
    vm_say "skipped: $1"
    exit 77
}

vm_cleanup() {
    local status=$? pid
    for pid in "${vm_helper_pids[@]}" $vm_qemu_pid; do
        kill -KILL "$pid" 2>/dev/null || true
    done
    for pid in "${vm_helper_pids[@]}" $vm_qemu_pid; do
        wait "$pid" 2>/dev/null || true
    done
    vm_helper_pids=()
    vm_qemu_pid=
    exit "$status"
}

# A static program: no program interpreter named in it.
vm_is_static() { ! LC_ALL=C grep -aq '/ld-linux' "$1"; }

# Checks the tools, fetches the kernel (cached) and builds the guest's
# initramfs into $VM_OUT. Skips (fails in CI) when something is missing.
vm_prepare() {
    rm -rf "$VM_OUT"
    mkdir -p "$VM_OUT"
    trap vm_cleanup EXIT
    trap 'exit 130' INT TERM
    trap '' HUP
    local tool
    for tool in qemu-system-x86_64 cpio setpriv flock dpkg-deb apt-get; do
        command -v "$tool" >/dev/null || vm_missing "$tool is not installed (Debian: $(vm_package_of "$tool"))"
    done
    [ -e /dev/ptmx ] || vm_missing "no pseudo-terminals (/dev/ptmx)"
    VM_BUSYBOX=${VM_BUSYBOX:-/bin/busybox}
    [ -x "$VM_BUSYBOX" ] || vm_missing "busybox is not installed (Debian: busybox-static)"
    vm_is_static "$VM_BUSYBOX" || vm_missing "$VM_BUSYBOX is linked dynamically (Debian: busybox-static)"
    vm_is_static "$VM_UIACQ" || vm_die "$VM_UIACQ is not linked statically (build it with the vm preset)"

    local fetch_log=$VM_OUT/fetch.log
    if ! VM_KERNEL=$("$VM_SOURCE_DIR/tests/vm/fetch_kernel.sh" 2>"$fetch_log"); then
        head -n -1 "$fetch_log" >&2
        vm_missing "the guest's kernel can't be had: $(tail -n 1 "$fetch_log")"
    fi
    "$VM_SOURCE_DIR/tests/vm/make_guest.sh" "$VM_KERNEL" "$VM_BUSYBOX" "$VM_UIACQ" "$VM_OUT/initramfs.cpio" ||
        vm_die "the guest's initramfs could not be built"
}

vm_package_of() {
    case $1 in
    qemu-system-x86_64) echo qemu-system-x86 ;;
    setpriv | flock) echo util-linux ;;
    dpkg-deb) echo dpkg ;;
    apt-get) echo apt ;;
    *) echo "$1" ;;
    esac
}

# Starts a background helper that dies with the session. Its standard input
# is the caller's (a background command's would be /dev/null).
vm_helper() {
    setpriv --pdeathsig KILL -- "$@" <&0 &
    vm_helper_pids+=($!)
}

# vm_start ADAPTERS: boots the guest with that many FTDI adapters, the
# adapter N (from 1) on port N of the USB controller, with the id ftN.
vm_start() {
    local adapters=$1 i
    mkfifo "$VM_OUT/ctl.in" "$VM_OUT/ctl.out" "$VM_OUT/qmp.in" "$VM_OUT/qmp.out"
    : >"$VM_OUT/guest.log"
    : >"$VM_OUT/qmp.log"
    : >"$VM_OUT/trace.log"
    local args=(-nodefaults -no-user-config -display none -no-reboot -net none
        -m "$VM_MEMORY_MB" -kernel "$VM_KERNEL/vmlinux" -initrd "$VM_OUT/initramfs.cpio"
        -append "console=ttyS0 quiet panic=-1 uiacq.adapters=$adapters"
        -chardev "file,id=console,path=$VM_OUT/console.log" -serial chardev:console
        -chardev "pipe,id=ctl,path=$VM_OUT/ctl" -serial chardev:ctl
        -chardev "pipe,id=qmp,path=$VM_OUT/qmp" -mon chardev=qmp,mode=control
        -device qemu-xhci,id=xhci
        -trace usb_serial_set_baud -trace usb_serial_set_data -trace usb_serial_set_flow_control
        -D "$VM_OUT/trace.log")
    for ((i = 1; i <= adapters; i++)); do
        args+=(-chardev "pty,id=ft$i" -device "$(vm_adapter_device "$i")")
    done
    vm_started_at=$EPOCHREALTIME
    setpriv --pdeathsig KILL -- qemu-system-x86_64 "${args[@]}" </dev/null >"$VM_OUT/qemu.out" 2>"$VM_OUT/qemu.err" &
    vm_qemu_pid=$!

    exec {vm_ctl_fd}<>"$VM_OUT/ctl.in" {vm_qmp_fd}<>"$VM_OUT/qmp.in"
    vm_helper cat <>"$VM_OUT/ctl.out" >"$VM_OUT/guest.log"
    vm_helper cat <>"$VM_OUT/qmp.out" >"$VM_OUT/qmp.log"
    vm_qmp '"execute": "qmp_capabilities"'

    # The host's end of each adapter's pseudo-terminal is opened at once and
    # kept open: QEMU takes nothing from it before.
    vm_qmp '"execute": "query-chardev"'
    local path
    for ((i = 1; i <= adapters; i++)); do
        path=$(grep -o "\"filename\": \"pty:/dev/pts/[0-9]*\", \"label\": \"ft$i\"" <<<"$vm_qmp_answer" |
            sed 's|.*pty:\(/dev/pts/[0-9]*\).*|\1|' || true)
        [ -n "$path" ] || vm_die "QEMU named no pseudo-terminal for ft$i: $vm_qmp_answer"
        vm_pty[i]=$path
        exec {vm_pty_fd[i]}<>"$path"
        stty -F "$path" raw -echo
    done

    vm_await '@@ready' "$VM_BOOT_TIMEOUT_S" "the guest's start"
    vm_boot_s=$(vm_since "$vm_started_at")
    vm_say "guest ready $vm_boot_s s after QEMU started (guest uptime $(vm_centi "${vm_line#@@ready }") s)"
    echo "$vm_boot_s" >"$VM_OUT/boot-seconds"
}

# Adapter N's USB serial number; uiacq reopens a gone port only for the same one.
vm_adapter_serial() { echo "UIACQVM$1"; }
vm_adapter_device() {
    echo "usb-serial,id=ft${1}dev,chardev=ft$1,always-plugged=on,bus=xhci.0,port=$1,serial=$(vm_adapter_serial "$1")"
}

vm_centi() { printf '%d.%02d' $(($1 / 100)) $(($1 % 100)); }

# Seconds since an EPOCHREALTIME, to the millisecond.
vm_since() {
    local now=$EPOCHREALTIME
    awk -v a="$1" -v b="$now" 'BEGIN { printf "%.3f", b - a }'
}

# vm_await PATTERN SECONDS WHAT: the first line of the guest's answers, after
# those taken before, that matches the extended regular expression ^PATTERN,
# into vm_line. An "@@error" line from the guest ends the session.
vm_await() {
    local pattern=$1 deadline=$((SECONDS + $2)) what=$3 total found
    while :; do
        total=$(wc -l <"$VM_OUT/guest.log")
        if [ "$total" -gt "$vm_seen" ]; then
            found=$(sed -n "$((vm_seen + 1)),${total}p" "$VM_OUT/guest.log" | grep -n -m1 -E "^($pattern|@@error)" || true)
            if [ -n "$found" ]; then
                vm_seen=$((vm_seen + ${found%%:*}))
                found=${found#*:}
                [[ $found != @@error* ]] || vm_die "waiting for $what, the guest says: ${found#@@error }"
                vm_line=$found
                return 0
            fi
        fi
        kill -0 "$vm_qemu_pid" 2>/dev/null || vm_die "QEMU ended while waiting for $what"
        [ "$SECONDS" -lt "$deadline" ] || vm_die "no answer from the guest within $2 s: waiting for $what"
        sleep 0.05
    done
}

# vm_send COMMAND...: one command line to the guest.
vm_send() { echo "$*" >&"$vm_ctl_fd"; }

# vm_qmp JSON-MEMBERS: a QMP command ('"execute": "x", "arguments": {...}');
# waits for its answer (into vm_qmp_answer) and fails on an error.
vm_qmp() {
    local deadline=$((SECONDS + 15)) before answer
    before=$(grep -c -E '^\{"(return|error)"' "$VM_OUT/qmp.log" || true)
    echo "{ $1 }" >&"$vm_qmp_fd"
    while :; do
        answer=$(grep -E '^\{"(return|error)"' "$VM_OUT/qmp.log" | sed -n "$((before + 1))p" || true)
        if [ -n "$answer" ]; then
            [[ $answer == '{"return"'* ]] || vm_die "QMP { $1 } failed: $answer"
            vm_qmp_answer=$answer
            return 0
        fi
        kill -0 "$vm_qemu_pid" 2>/dev/null || vm_die "QEMU ended during QMP { $1 }"
        [ "$SECONDS" -lt "$deadline" ] || vm_die "no answer to QMP { $1 } within 15 s"
        sleep 0.05
    done
}

# vm_unplug N: takes adapter N out and waits until QEMU has removed it.
vm_unplug() {
    local before deadline=$((SECONDS + 15))
    before=$(grep -c "\"DEVICE_DELETED\".*\"device\": \"ft${1}dev\"" "$VM_OUT/qmp.log" || true)
    vm_qmp "\"execute\": \"device_del\", \"arguments\": {\"id\": \"ft${1}dev\"}"
    while [ "$(grep -c "\"DEVICE_DELETED\".*\"device\": \"ft${1}dev\"" "$VM_OUT/qmp.log" || true)" -le "$before" ]; do
        kill -0 "$vm_qemu_pid" 2>/dev/null || vm_die "QEMU ended while adapter $1 was taken out"
        [ "$SECONDS" -lt "$deadline" ] || vm_die "QEMU did not remove adapter $1 within 15 s"
        sleep 0.05
    done
}

# vm_replug N [SERIAL]: puts adapter N back, on its own line and port; with
# SERIAL, a different adapter (that serial number) in its place.
vm_replug() {
    local serial=${2:-$(vm_adapter_serial "$1")}
    vm_qmp "\"execute\": \"device_add\", \"arguments\": {\"driver\": \"usb-serial\", \"id\": \"ft${1}dev\",
        \"chardev\": \"ft$1\", \"always-plugged\": true, \"bus\": \"xhci.0\", \"port\": \"$1\",
        \"serial\": \"$serial\"}"
}

# Marks the trace: vm_await_settings looks only at what comes after.
vm_trace_mark() { vm_trace_seen=$(wc -l <"$VM_OUT/trace.log"); }

# vm_await_settings SECONDS FILE: waits until the driver has set the line to
# uiacq's rate and then stays quiet for a moment: the settings after the rate
# and the purge are done then. The trace lines go into FILE.
vm_await_settings() {
    local deadline=$((SECONDS + $1)) lines count last=-1 quiet_since
    while :; do
        lines=$(sed -n "$((vm_trace_seen + 1)),\$p" "$VM_OUT/trace.log" | grep usb_serial_ || true)
        if awk -v want="$VM_BAUD" '
            /usb_serial_set_baud/ && $NF * 100 >= want * 97 && $NF * 100 <= want * 103 { found = 1 }
            END { exit !found }' <<<"$lines"; then
            count=$(wc -l <<<"$lines")
            if [ "$count" -ne "$last" ]; then
                last=$count
                quiet_since=$EPOCHREALTIME
            elif awk -v a="$quiet_since" -v b="$EPOCHREALTIME" -v q="$VM_SETTINGS_QUIET_S" 'BEGIN { exit !(b - a >= q) }'; then
                echo "$lines" >"$2"
                return 0
            fi
        fi
        kill -0 "$vm_qemu_pid" 2>/dev/null || vm_die "QEMU ended while waiting for the line settings"
        [ "$SECONDS" -lt "$deadline" ] || vm_die "the driver did not set the line to $VM_BAUD baud within $1 s"
        sleep 0.05
    done
}

# vm_take_block NAME DIR: the guest's report of NAME (after its "@@end NAME"
# was awaited) into DIR: status, stdout, stderr, files.
vm_take_block() {
    mkdir -p "$2"
    awk -v name="$1" -v dir="$2" '
        $0 == "@@begin " name { on = 1; next }
        $0 == "@@end " name { exit }
        !on { next }
        /^@@status / { print substr($0, 10) > (dir "/status"); next }
        /^@@(stdout|stderr|files)$/ { section = dir "/" substr($0, 3) ".raw"; printf "" > section; next }
        section != "" { print > section }' "$VM_OUT/guest.log"
    local part
    for part in stdout stderr; do
        [ -f "$2/$part.raw" ] || continue
        base64 -d <"$2/$part.raw" >"$2/$part" || vm_die "the guest's $part of $1 is garbled"
        rm -f "$2/$part.raw"
    done
    [ -f "$2/files.raw" ] && mv "$2/files.raw" "$2/files"
    return 0
}

# vm_finish_run NAME SECONDS DIR: waits for the guest's run NAME to end
# (the guest stops it after SECONDS) and takes its report into DIR.
vm_finish_run() {
    vm_send wait "$1" "$2"
    vm_await "@@end $1\$" $(($2 + VM_ANSWER_TIMEOUT_S)) "the end of run $1"
    vm_take_block "$1" "$3"
}

# vm_emulate N FILE ARGS...: uiacq-emulate on adapter N's line, its summary
# into FILE; its exit status into FILE.status.
vm_emulate() {
    local n=$1 file=$2 status=0
    shift 2
    timeout -k 5 120 "$VM_EMULATE" --port "${vm_pty[n]}" "$@" 2>"$file" || status=$?
    echo "$status" >"$file.status"
}

# Powers the guest off and waits for QEMU to end.
vm_poweroff() {
    vm_send poweroff
    local deadline=$((SECONDS + 20)) status=0
    while kill -0 "$vm_qemu_pid" 2>/dev/null; do
        [ "$SECONDS" -lt "$deadline" ] || vm_die "QEMU still runs 20 s after the guest was told to power off"
        sleep 0.05
    done
    wait "$vm_qemu_pid" || status=$?
    vm_qemu_pid=
    [ "$status" -eq 0 ] || vm_die "QEMU ended with exit status $status"
}
