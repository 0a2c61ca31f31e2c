#!/usr/bin/env bash
# Checks one scenario on the reports a vm session left (session_*.sh). The
# packages the guest received are compared with a run of the same uiacq on
# the host, over a pseudo-terminal, of the same packages (same seed): the
# files byte for byte, standard output line for line.
#
#   check.sh SCENARIO SESSION_DIR UIACQ UIACQ_EMULATE
#
# Scenarios: listing, line_settings, data_wire_pace, data_fast,
# exclusive_open, unplug_replug (one-adapter session); adapter_count_two,
# adapter_by_serial, adapter_count_zero (two-adapter session).
set -euo pipefail
[ $# -eq 4 ] || { echo "usage: check.sh SCENARIO SESSION_DIR UIACQ UIACQ_EMULATE" >&2; exit 2; }
scenario=$1 session=$2 uiacq=$(realpath "$3") emulate=$(realpath "$4")
export LC_ALL=C

WANTED_BAUD=950000
COUNT_LINE_1=" The number of devices = 1 "
# While the port is gone uiacq must wait, not spin: at most this share of
# one CPU.
GONE_CPU_SHARE_MAX=0.10

if [ -f "$session/skipped" ]; then
    echo "skipped: $(cat "$session/skipped")"
    exit 77
fi
[ -f "$session/seed" ] || { echo "FAIL: $session holds no session's reports; did its session run?"; exit 1; }
seed=$(cat "$session/seed")

work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
ok() { echo "ok: $*"; }

# run_dir NAME: dir becomes the report of run NAME, or the check ends.
run_dir() {
    dir=$session/$1
    if [ ! -f "$dir/status" ]; then
        echo "FAIL: the session left no report of run $1 ($dir)"
        exit 1
    fi
}

# reference N: the same uiacq on the host over a pseudo-terminal, N packages
# of the session's seed and the end package; into $work/reference-N.
reference() {
    local dir=$work/reference-$1
    [ -d "$dir" ] && return 0
    mkdir -p "$dir/data"
    if ! (cd "$dir" && timeout 60 "$emulate" --packages "$1" --seed "$seed" --end --fast --run -- "$uiacq" \
        </dev/null >stdout 2>stderr); then
        cat "$dir/stderr"
        echo "FAIL: the reference run of $1 packages on the host failed"
        exit 1
    fi
    (cd "$dir/data" && paste -d' ' <(sha256sum -- * | cut -d' ' -f1) <(stat -c '%s %n' -- *)) | sort -k3 >"$dir/files"
}

# same_files FILES REF_FILES WHAT: the guest's files (hash, size, name) are
# those of the reference.
same_files() {
    sort -k3 "$1" >"$work/guest-files"
    if diff -u "$2" "$work/guest-files" >"$work/files.diff"; then
        ok "$3: $(wc -l <"$2") files, each byte-identical to the host's"
    else
        fail "$3: the files differ from the host's (- host, + guest; sha256, size, name):"
        grep '^[-+][^-+]' "$work/files.diff" | head -n 20 || true
    fi
}

# same_text FILE EXPECTED_FILE WHAT
same_text() {
    if cmp -s "$1" "$2"; then
        ok "$3"
    else
        fail "$3 differs (- expected, + guest):"
        diff -u "$2" "$1" | tail -n +3 | head -n 20 || true
    fi
}

status_zero() {
    local status
    status=$(cat "$1/status")
    [ "$status" = 0 ] && ok "$2: exit status 0" || fail "$2: exit status $status (timeout: the guest stopped it)"
}

stderr_empty() {
    [ ! -s "$1/stderr" ] && ok "$2: nothing on stderr" || { fail "$2: stderr is not empty:"; cat "$1/stderr"; }
}

# The emulator's summary: its exit status, and no byte dropped.
emulator_clean() {
    local file=$1 what=$2
    [ "$(cat "$file.status")" = 0 ] || fail "$what: uiacq-emulate failed (status $(cat "$file.status")): $(cat "$file")"
    if grep -q ' 0 bytes dropped' "$file"; then
        ok "$what: $(grep -o '[0-9]* bytes sent, 0 bytes dropped' "$file")"
    else
        fail "$what: bytes were dropped (the guest did not keep pace with the line; a busy host?): $(cat "$file")"
    fi
}

# data_run NAME PACKAGES ADAPTERS WHAT: a whole run, packages and end package,
# with ADAPTERS in the count line (the host's run has one).
data_run() {
    run_dir "$1"
    reference "$2"
    emulator_clean "$dir/emulator" "$4"
    status_zero "$dir" "$4"
    stderr_empty "$dir" "$4"
    sed "1s/ = 1 \$/ = $3 /" "$work/reference-$2/stdout" >"$work/expected-stdout"
    same_text "$dir/stdout" "$work/expected-stdout" "$4: standard output, $(wc -l <"$dir/stdout") lines,"
    same_files "$dir/files" "$work/reference-$2/files" "$4"
}

case $scenario in
listing)
    run_dir wire
    first_line=$(head -n 1 "$dir/stdout")
    [ "$first_line" = "$COUNT_LINE_1" ] && ok "the count line is '$first_line'" ||
        fail "the count line is '$first_line', not '$COUNT_LINE_1'"
    port=$(cut -d' ' -f2 "$dir/started")
    [ "$port" = /dev/ttyUSB0 ] && ok "without UIACQ_PORTS uiacq found and opened $port (ftdi_sio)" ||
        fail "uiacq opened '$port', not /dev/ttyUSB0"
    ;;
line_settings)
    # The line as the driver left it: the last of each kind of setting.
    run_dir wire
    sed 's/^/  trace: /' "$dir/settings.trace"
    baud=$(grep usb_serial_set_baud "$dir/settings.trace" | tail -n 1 | awk '{ print $NF }' || true)
    data=$(grep usb_serial_set_data "$dir/settings.trace" | tail -n 1 | sed 's/.*dev [0-9:]* //' || true)
    flow=$(grep usb_serial_set_flow_control "$dir/settings.trace" | tail -n 1 | awk '{ print $NF }' || true)
    if [ -n "$baud" ] && awk -v b="$baud" -v w="$WANTED_BAUD" 'BEGIN { d = (b - w) / w; exit !(d <= 0.03 && d >= -0.03) }'; then
        ok "the chip runs at $baud baud for $WANTED_BAUD ($(awk -v b="$baud" -v w="$WANTED_BAUD" 'BEGIN { printf "%+.2f", (b - w) * 100 / w }') %)"
    else
        fail "the chip runs at '$baud' baud, not within 3 % of $WANTED_BAUD"
    fi
    [ "$data" = "parity N, data bits 8, stop bits 1" ] && ok "$data" || fail "the data format is '$data', not 8N1"
    [ "$flow" = 0 ] && ok "no flow control" || fail "flow control is '$flow', not 0 (none)"
    ;;
data_wire_pace)
    data_run wire 10 1 "10 packages at the wire's pace"
    ;;
data_fast)
    data_run fast 40 1 "40 packages as fast as the guest takes them"
    dir=$session/fast
    bytes=$(grep -o '[0-9]* bytes sent' "$dir/emulator" | cut -d' ' -f1 || true)
    echo "throughput: the guest took $bytes bytes from the line at $(grep -o '([0-9]* bytes/s)' "$dir/emulator" | tr -d '()');" \
        "uiacq wrote all files $(cat "$dir/seconds") s after the first byte," \
        "$(awk -v n="$bytes" -v s="$(cat "$dir/seconds")" 'BEGIN { printf "%.0f", n / s }') bytes/s end to end"
    ;;
exclusive_open)
    run_dir exclusive
    second=$dir/second
    [ -f "$second/status" ] || { echo "FAIL: no report of the second uiacq"; exit 1; }
    printf '%s\nPress any key...\n' "$COUNT_LINE_1" >"$work/second-stdout"
    same_text "$second/stdout" "$work/second-stdout" "a second uiacq: standard output"
    if grep -q 'already open' "$second/stderr"; then
        ok "a second uiacq can't open the port: $(cat "$second/stderr")"
    else
        fail "a second uiacq did not say the port is already open; its stderr: $(cat "$second/stderr")"
    fi
    [ ! -s "$second/files" ] && ok "a second uiacq wrote no files" || fail "a second uiacq wrote files: $(cat "$second/files")"
    user=$dir/user
    if [ "$(cat "$user/status")" != 0 ] && grep -qi 'busy' "$user/stdout"; then
        ok "another user's program can't open the port: $(cat "$user/stdout")"
    else
        fail "another user's program was not refused as busy (status $(cat "$user/status")): $(cat "$user/stdout")"
    fi
    data_run exclusive 1 1 "the first uiacq, afterwards"
    ;;
unplug_replug)
    run_dir unplug
    reference 4
    status_zero "$dir" "unplugged and replugged"
    grep -q 'the port is gone' "$dir/stderr" && ok "stderr: $(grep 'the port is gone' "$dir/stderr")" ||
        fail "no 'the port is gone' line on stderr: $(cat "$dir/stderr")"
    grep -q 'the port is back' "$dir/stderr" && ok "stderr: $(grep 'the port is back' "$dir/stderr")" ||
        fail "no 'the port is back' line on stderr: $(cat "$dir/stderr")"
    others=$(grep -c 'a different device is there now' "$dir/stderr" || true)
    [ "$others" = 1 ] && ok "stderr: $(grep 'a different device is there now' "$dir/stderr")" ||
        fail "$others lines about the different adapter on stderr, not 1: $(cat "$dir/stderr")"
    read -r gone_s ticks <"$dir/gone"
    cpu_s=$(awk -v t="$ticks" 'BEGIN { printf "%.2f", t / 100 }')
    if awk -v c="$cpu_s" -v g="$gone_s" -v m="$GONE_CPU_SHARE_MAX" 'BEGIN { exit !(c <= g * m) }'; then
        ok "while the port was gone ($gone_s s) uiacq used $cpu_s s of CPU time"
    else
        fail "uiacq used $cpu_s s of CPU time in the $gone_s s the port was gone: it spins"
    fi
    # The four packages before the unplug are whole; the fifth, under way,
    # ends the run with the wrong length once bytes come again.
    head -n 13 "$work/reference-4/stdout" >"$work/expected-head"
    head -n 13 "$dir/stdout" >"$work/guest-head"
    same_text "$work/guest-head" "$work/expected-head" "standard output of the 4 whole packages"
    tail -n +14 "$dir/stdout" >"$work/guest-tail"
    if sed -n 1p "$work/guest-tail" | grep -qx 'start_byte = 0xF0' &&
        sed -n 2p "$work/guest-tail" | grep -qx ' stop_byte = 0x[0-9A-F]*' &&
        sed -n 3p "$work/guest-tail" | grep -qx 'Package number = 5: [0-9]* bytes was readed' &&
        ! sed -n 3p "$work/guest-tail" | grep -q ': 24002 bytes' &&
        [ "$(sed -n '4,$p' "$work/guest-tail")" = "Press any key..." ]; then
        ok "package 5 ended the run: $(sed -n 3p "$work/guest-tail")"
    else
        fail "the package under way did not end the run by its length; the rest of stdout:"
        cat "$work/guest-tail"
    fi
    grep -v ' [ui]04' "$dir/files" >"$work/guest-whole" || true
    grep -v ' [ui]04' "$work/reference-4/files" >"$work/reference-whole"
    same_files "$work/guest-whole" "$work/reference-whole" "the 4 whole packages"
    empty=e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855
    printf '%s 0 i04.txt\n%s 0 u04.txt\n' "$empty" "$empty" >"$work/expected-04"
    grep ' [ui]04' "$dir/files" | sort -k3 >"$work/guest-04" || true
    same_text "$work/guest-04" "$work/expected-04" "package 04: its direct files empty, no old files"
    emulator_clean "$dir/emulator" "before the unplug"
    emulator_clean "$dir/emulator-after" "after the replug"
    ;;
adapter_count_two)
    run_dir count2
    sed 's/^/  port: /' "$dir/ports"
    [ "$(head -n 1 "$dir/stdout")" = " The number of devices = 2 " ] && ok "the count line is '$(head -n 1 "$dir/stdout")'" ||
        fail "the count line is '$(head -n 1 "$dir/stdout")', not ' The number of devices = 2 '"
    port=$(cut -d' ' -f2 "$dir/started")
    [ "$port" = /dev/ttyUSB0 ] && ok "uiacq opened $port, the first by name" || fail "uiacq opened '$port', not /dev/ttyUSB0"
    data_run count2 2 2 "2 packages on the line of ttyUSB0 (adapter $(cat "$dir/first-adapter"))"
    ;;
adapter_by_serial)
    # A run with --device SERIAL of the adapter that is not the first port:
    # its 2 packages, an index beside them, no prompt.
    run_dir byserial
    read -r adapter serial <"$dir/adapter"
    port=$(cut -d' ' -f2 "$dir/started")
    [ "$port" = /dev/ttyUSB1 ] && ok "--device $serial opened $port (adapter $adapter)" ||
        fail "--device $serial opened '$port', not /dev/ttyUSB1"
    status_zero "$dir" "--device $serial --packages 2"
    emulator_clean "$dir/emulator" "--device $serial"
    reference 2
    { echo " The number of devices = 2 "; sed -n 2,7p "$work/reference-2/stdout"; } >"$work/serial-stdout"
    same_text "$dir/stdout" "$work/serial-stdout" "--device $serial: standard output"
    grep -v -e ' index\.csv$' -e ' run\.json$' "$dir/files" >"$work/serial-files"
    grep -E ' [ui]0[01](_old)?\.txt$' "$work/reference-2/files" >"$work/serial-reference"
    same_files "$work/serial-files" "$work/serial-reference" "--device $serial"
    grep -q ' index\.csv$' "$dir/files" && ok "index.csv beside the files" || fail "no index.csv"
    grep -q ' run\.json$' "$dir/files" && ok "run.json beside the files" || fail "no run.json"
    [ "$(head -n 1 "$dir/stderr")" = "uiacq: 2 packages written, 0 rejected (wrong length)" ] &&
        ok "the summary counts 2 packages" || fail "the summary is '$(head -n 1 "$dir/stderr")'"
    ;;
adapter_count_zero)
    run_dir count0
    status_zero "$dir" "no adapter"
    printf ' The number of devices = 0 \nPress any key...\n' >"$work/zero-stdout"
    same_text "$dir/stdout" "$work/zero-stdout" "no adapter: standard output"
    [ "$(cut -d' ' -f2 "$dir/started")" = - ] && ok "no port opened" || fail "uiacq opened $(cut -d' ' -f2 "$dir/started")"
    [ ! -s "$dir/files" ] && ok "no files" || fail "files were written: $(cat "$dir/files")"
    echo "stderr: $(cat "$dir/stderr")"
    ;;
*)
    echo "check.sh: unknown scenario $scenario" >&2
    exit 2
    ;;
esac

if [ "$failures" -gt 0 ]; then
    echo "$scenario: $failures check(s) failed (reports in $session)"
    exit 1
fi
