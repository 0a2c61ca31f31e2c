#!/usr/bin/env bash
# End-to-end figures of uiacq: the whole program against the device emulator
# on a pseudo-terminal, measured with /usr/bin/time -v and /proc. Prints a
# Markdown summary on standard output; progress and failed checks go to
# standard error. A few minutes for all measurements.
#
#   bench/figures.sh [--before BEFORE_DIR] [BUILD_DIR [MEASUREMENT]...]
#
# BUILD_DIR (default ./build) must hold uiacq, uiacq-emulate, uiacq-compare
# and uiacq_bench:
#   cmake -S . -B build && cmake --build build --target uiacq uiacq-emulate uiacq-compare uiacq_bench -j2
# --before names the build of an earlier version (the same four programs),
# measured in the same run, round by round alternating with BUILD_DIR, so
# that both meet the same machine; the summary sets them side by side.
# Needs GNU time at /usr/bin/time (Debian: sudo apt-get install time), and
# python3 for the plain copy (it purges the port and hands it to head -c).
#
# MEASUREMENT, all of them when none is named (each runs in a folder of its
# own under a temporary directory, removed at the end):
#   ceiling  300 packages, emulator --fast: packages/s with all files written
#   copy     the same stream copied by head -c: the pseudo-terminal's own
#            ceiling, which the program's is a share of
#   wire     40 packages at 950000 baud: CPU per package, % of one core and
#            wake-ups per second (voluntary context switches, all threads)
#   idle     10 s without bytes on the open port: % of one core, wake-ups
#   prompt   10 s at "Press any key..." with a pipe held open: % of one core
#   stall    ./data/u00.txt a named pipe nobody opens for 20 s while 120
#            packages arrive at wire pace: every byte must get through
#   alloc    heap allocations per package (heaptrack, when installed): runs
#            of 10 and 40 packages, the difference over 30
#   bench    the micro-benchmarks of uiacq_bench
#   replay   uiacq --replay of a record of 1000 packages (the emulator's
#            seeded noisy waves, recorded once by a live run at --fast):
#            packages/s with the text files, which must equal the live run's
#   profile  where a replay's time goes: callgrind's instructions by
#            function (perf's where it counts instructions), and the
#            user/system split
#   formats  a run (--data) with the text files and with --format hdf5, side
#            by side: the ceiling (300 packages, --fast) and CPU at wire pace
#            (40 packages); every package must be written
# ceiling, copy and wire run ROUNDS times (default 3; environment variable
# ROUNDS) and give their median; the others run once per build. The peak
# resident memory is the largest of the ceiling, wire and stall runs' (of
# those that ran); the ceiling run fills the reader's buffer.
# Naming one re-runs it alone, e.g. after a run that other work disturbed:
# each measurement reports how busy the machine was meanwhile.
#
# Exit status: 0 when every check passed and every target was met, 1 when
# not, 2 on a wrong command line or when something needed is missing.
set -uo pipefail

CEILING_PACKAGES=300
WIRE_PACKAGES=40
STALL_PACKAGES=120
STALL_S=20
WINDOW_S=10         # the idle and prompt windows
IDLE_PAUSE_MS=13000 # the emulator's pause that makes the idle window
ALLOC_PACKAGES=(10 40)
LINES=2400
PACKAGE_BYTES=24002
BENCH_MIN_TIME=0.2
ROUNDS=${ROUNDS:-3}
REPLAY_PACKAGES=1000
PROFILE_PACKAGES=200 # of the replay's record, under the profiler

TARGET_CEILING=800       # packages/s, at least
TARGET_WIRE_PCT=1.0      # % of one core, at most
TARGET_WIRE_WAKEUPS=100  # wake-ups per second, at most
TARGET_IDLE_PCT=1
TARGET_PROMPT_PCT=1
TARGET_RSS_KIB=$((16 * 1024))
TARGET_ALLOC=0           # heap allocations of the program's own per package
TARGET_REPLAY=2000       # packages/s replayed with the text files, at least

ALL_MEASUREMENTS=(ceiling copy wire idle prompt stall alloc bench replay profile formats)

say() { echo "figures.sh: $*" >&2; }

before_dir=""
if [ "${1:-}" = --before ]; then
    before_dir=$(cd "${2:-}" 2>/dev/null && pwd) || {
        say "no build folder ${2:-} for --before"
        exit 2
    }
    shift 2
fi
build_dir=$(cd "${1:-./build}" 2>/dev/null && pwd) || {
    say "no build folder ${1:-./build}"
    exit 2
}
shift $(($# > 0 ? 1 : 0))
measurements=("$@")
[ ${#measurements[@]} -gt 0 ] || measurements=("${ALL_MEASUREMENTS[@]}")
for m in "${measurements[@]}"; do
    case " ${ALL_MEASUREMENTS[*]} " in
    *" $m "*) ;;
    *)
        say "unknown measurement '$m' (one of: ${ALL_MEASUREMENTS[*]})"
        exit 2
        ;;
    esac
done
sides=(after)
[ -z "$before_dir" ] || sides=(before after)

for dir in $before_dir "$build_dir"; do
    for program in uiacq uiacq-emulate uiacq-compare uiacq_bench; do
        if [ ! -x "$dir/$program" ]; then
            say "$dir/$program is missing; build it with"
            say "  cmake --build $dir --target uiacq uiacq-emulate uiacq-compare uiacq_bench -j2"
            exit 2
        fi
    done
done
if ! /usr/bin/time -v true >/dev/null 2>&1; then
    say "GNU time is needed at /usr/bin/time (Debian: sudo apt-get install time)"
    exit 2
fi

# use_build SIDE: the programs of that side (before or after).
use_build() {
    local dir=$build_dir
    [ "$1" = after ] || dir=$before_dir
    uiacq=$dir/uiacq
    emulate=$dir/uiacq-emulate
    compare=$dir/uiacq-compare
    bench=$dir/uiacq_bench
}

work=$(mktemp -d "${TMPDIR:-/tmp}/uiacq-figures.XXXXXX")
background=() # process ids of our own background jobs still running
cleanup() {
    local pid
    for pid in "${background[@]}"; do kill "$pid" 2>/dev/null; done
    exec 3>&-
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

clock_ticks=$(getconf CLK_TCK)
failures=0 # checks that failed
missed=0   # targets missed

fail() {
    say "FAILED: $*"
    failures=$((failures + 1))
}

# calc FORMAT EXPRESSION: arithmetic in awk, printed with a printf format.
calc() { awk "BEGIN { printf \"$1\", $2 }"; }

load() { cut -d' ' -f1-3 /proc/loadavg; }

# The machine's CPU counters (all cores, in clock ticks): busy total steal.
machine_snapshot() {
    local _ user nice system idle iowait irq softirq steal
    read -r _ user nice system idle iowait irq softirq steal _ </proc/stat
    echo "$((user + nice + system + irq + softirq + steal)) $((user + nice + system + idle + iowait + irq + softirq + steal)) $steal"
}

# How busy the machine was since SNAPSHOT, every process counted, ours too.
machine_busy() {
    local busy0 total0 steal0 busy1 total1 steal1
    read -r busy0 total0 steal0 <<<"$1"
    read -r busy1 total1 steal1 <<<"$(machine_snapshot)"
    local dt=$((total1 - total0))
    [ "$dt" -gt 0 ] || dt=1
    calc "%.0f %% of its $(nproc) cores busy (steal %.0f %%), load average before %s" \
        "100 * $((busy1 - busy0)) / $dt, 100 * $((steal1 - steal0)) / $dt, \"$2\""
}

# utime + stime of a process (all its threads), in clock ticks. The fields
# after the command name, which may hold spaces, are counted from the ')'.
cpu_ticks() {
    local stat fields
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    read -r -a fields <<<"${stat##*) }"
    echo $((fields[11] + fields[12]))
}

# Voluntary context switches of all threads of a process (the threads alive
# now): the times it went to sleep and was woken.
wakeups() {
    local f total=0 n
    for f in /proc/"$1"/task/*/status; do
        n=$(sed -n 's/^voluntary_ctxt_switches:[[:space:]]*//p' "$f" 2>/dev/null)
        total=$((total + ${n:-0}))
    done
    echo "$total"
}

# Results: one line "SIDE NAME VALUE" per figure taken; repeated figures
# give their median.
record() { echo "$1 $2 $3" >>"$work/results"; }
median() {
    awk -v side="$1" -v name="$2" '$1 == side && $2 == name && $3 != "" { print $3 }' "$work/results" 2>/dev/null |
        sort -g | awk '{ v[n++] = $1 } END { if (n) print (n % 2) ? v[(n - 1) / 2] : (v[n / 2 - 1] + v[n / 2]) / 2 }'
}
all_of() {
    awk -v side="$1" -v name="$2" '$1 == side && $2 == name { printf "%s%s", sep, $3; sep = ", " }' "$work/results" 2>/dev/null
}
# Notes: one line "SIDE NAME: text", the last of each kept for the details.
note() { echo "$1 $2: $3" >>"$work/notes"; }
note_of() { grep "^$1 $2: " "$work/notes" 2>/dev/null | tail -n 1 | sed "s/^$1 $2: //"; }

# cpu_window SIDE NAME PID LOAD_BEFORE: the CPU and the wake-ups of a
# process over WINDOW_S seconds; false when the process was gone before the
# window ended.
cpu_window() {
    local side=$1 name=$2 pid=$3 snapshot before after woke_before woke_after
    snapshot=$(machine_snapshot)
    before=$(cpu_ticks "$pid")
    woke_before=$(wakeups "$pid")
    sleep "$WINDOW_S"
    after=$(cpu_ticks "$pid")
    woke_after=$(wakeups "$pid")
    note "$side" "${name}_machine" "$(machine_busy "$snapshot" "$4")"
    [ -n "$before" ] && [ -n "$after" ] || return 1
    record "$side" "${name}_ticks" "$((after - before))"
    record "$side" "${name}_pct" "$(calc %.2f "100 * ($after - $before) / $clock_ticks / $WINDOW_S")"
    record "$side" "${name}_wakeups" "$(calc %.1f "($woke_after - $woke_before) / $WINDOW_S")"
}

# Waits until FILE has a line matching PATTERN; false after TIMEOUT seconds.
wait_for_line() {
    local file=$1 pattern=$2 tries=$(($3 * 20))
    while ((tries-- > 0)); do
        grep -q -- "$pattern" "$file" 2>/dev/null && return 0
        sleep 0.05
    done
    return 1
}

# A field of a /usr/bin/time -v report.
time_field() { sed -n "s/^[[:space:]]*$2: //p" "$1"; }

# Elapsed (wall clock) of a /usr/bin/time -v report in seconds (h:mm:ss or m:ss.ss).
elapsed_s() {
    time_field "$1" 'Elapsed (wall clock) time (h:mm:ss or m:ss)' |
        awk -F: '{ s = 0; for (k = 1; k <= NF; ++k) s = s * 60 + $k; printf "%.2f", s }'
}

cpu_s() { calc %.2f "$(time_field "$1" 'User time (seconds)') + $(time_field "$1" 'System time (seconds)')"; }

# Checks a finished run in folder DIR that got PACKAGES packages and then the
# end package: the messages and the four files of every package.
check_run() {
    local dir=$1 packages=$2 name=$3 announced missing bad n nn f
    announced=$(grep -c "^Package number = [0-9]*: $PACKAGE_BYTES bytes was readed$" "$dir/out.txt")
    if [ "$announced" != "$packages" ]; then
        fail "$name: $announced packages of $PACKAGE_BYTES bytes announced, $packages sent"
    fi
    if ! grep -q "^Package number = $((packages + 1)): 2 bytes was readed$" "$dir/out.txt"; then
        fail "$name: the end package was not announced as package $((packages + 1))"
    fi
    for ((n = 0; n < packages; ++n)); do
        printf -v nn '%02d' "$n"
        printf '%s\n' "$dir/data/u$nn.txt" "$dir/data/i$nn.txt" "$dir/data/u${nn}_old.txt" "$dir/data/i${nn}_old.txt"
    done >"$dir/expected-files"
    missing=0
    while read -r f; do [ -f "$f" ] || missing=$((missing + 1)); done <"$dir/expected-files"
    bad=$(xargs wc -l <"$dir/expected-files" 2>/dev/null |
        awk -v n="$LINES" '$2 != "total" && $1 != n { ++bad } END { print bad + 0 }')
    if [ "$missing" != 0 ] || [ "$bad" != 0 ]; then
        fail "$name: of $((packages * 4)) files, $missing missing and $bad without $LINES lines"
    fi
}

# note_rss SIDE RUN DIR: the "Maximum resident set size" (KiB) of the timed
# run in DIR, as the figure RUN_rss of SIDE.
note_rss() {
    local rss
    rss=$(time_field "$3/time.txt" 'Maximum resident set size (kbytes)')
    [ -z "$rss" ] || record "$1" "${2}_rss" "$rss"
}

# Wake-ups per second of the timed run in DIR: its voluntary context
# switches (every thread's) over its elapsed time.
wakeups_per_s() {
    calc %.1f "$(time_field "$1/time.txt" 'Voluntary context switches') / $(elapsed_s "$1/time.txt")"
}

# Bytes the emulator dropped, from its summary line.
dropped_bytes() { sed -n 's/.* \([0-9]*\) bytes dropped.*/\1/p' "$1"; }

check_dropped() {
    local dropped
    dropped=$(dropped_bytes "$1")
    [ "$dropped" = 0 ] || fail "$2: the emulator dropped ${dropped:-?} bytes"
}

# The emulator's summary line.
emulator_summary() { grep '^uiacq-emulate: .* bytes sent' "$1" | sed 's/^uiacq-emulate: //'; }

# uiacq's messages on standard error but the one every emulator run ends
# with (the emulator closes its pseudo-terminal after the last byte).
uiacq_problems() { grep '^uiacq:' "$1" | grep -v 'the port is gone (hung up)'; }

# Runs uiacq under /usr/bin/time -v, attached to the emulator, in folder DIR;
# the other arguments are the emulator's options.
run_timed() {
    local dir=$1
    shift
    rm -rf "$dir"
    mkdir -p "$dir/data"
    (cd "$dir" && exec "$emulate" "$@" --run -- /usr/bin/time -v -o time.txt "$uiacq" </dev/null >out.txt 2>err.txt)
}

# 1. Ceiling ---------------------------------------------------------------------
measure_ceiling() {
    local side=$1 d=$work/ceiling-$1 load_before snapshot elapsed problems
    say "ceiling ($side): $CEILING_PACKAGES packages, emulator --fast"
    load_before=$(load)
    snapshot=$(machine_snapshot)
    run_timed "$d" --fast --packages "$CEILING_PACKAGES" --end || fail "ceiling ($side): exit status $?"
    note "$side" ceiling_machine "$(machine_busy "$snapshot" "$load_before")"
    check_run "$d" "$CEILING_PACKAGES" "ceiling ($side)"
    elapsed=$(elapsed_s "$d/time.txt")
    record "$side" ceiling_elapsed "$elapsed"
    record "$side" ceiling_cpu "$(cpu_s "$d/time.txt")"
    record "$side" ceiling_rate "$(calc %.0f "$CEILING_PACKAGES / $elapsed")"
    # --fast outruns the program on purpose: its receive buffer may fill and
    # the emulator then waits for room. Anything else uiacq says is a problem.
    problems=$(uiacq_problems "$d/err.txt" | grep -v 'the receive buffer is full')
    [ -z "$problems" ] || fail "ceiling ($side): uiacq said: $problems"
    note "$side" ceiling_buffer_full "$(grep -c 'the receive buffer is full' "$d/err.txt")"
    note_rss "$side" ceiling "$d"
}

# 1b. Plain copy of the same stream over the same kind of pseudo-terminal ---------
# The copier purges the port as uiacq does (the emulator waits for that),
# then head -c takes exactly the bytes sent. The rate is taken from the
# emulator's own elapsed time (its sending, until the copier has read
# everything), which favours the copy: the share is, if anything, too low.
measure_copy() {
    local d=$work/copy bytes status elapsed
    say "copy: the same stream through head -c"
    rm -rf "$d" && mkdir -p "$d"
    bytes=$((CEILING_PACKAGES * PACKAGE_BYTES + 2))
    cat >"$d/copy.py" <<'PY'
import os, sys, termios, tty
fd = os.open(sys.argv[1], os.O_RDONLY | os.O_NOCTTY)
tty.setraw(fd, termios.TCSANOW)
termios.tcflush(fd, termios.TCIFLUSH)
os.dup2(fd, 0)
os.execvp("head", ["head", "-c", sys.argv[2]])
PY
    (cd "$d" && exec "$emulate" --fast --packages "$CEILING_PACKAGES" --end \
        --run -- sh -c 'python3 copy.py "$UIACQ_PORTS" "$1" | wc -c >copied.txt' sh "$bytes" </dev/null >out.txt 2>err.txt)
    status=$?
    [ "$status" = 0 ] || fail "copy: exit status $status"
    [ "$(cat "$d/copied.txt" 2>/dev/null)" = "$bytes" ] || fail "copy: $(cat "$d/copied.txt" 2>/dev/null) bytes copied, $bytes sent"
    elapsed=$(sed -n 's/.* bytes dropped, \([0-9.]*\) s elapsed.*/\1/p' "$d/err.txt")
    [ -n "$elapsed" ] || return 0
    record after copy_elapsed "$elapsed"
    record after copy_rate "$(calc %.0f "$CEILING_PACKAGES / $elapsed")"
}

# 2. Wire pace -------------------------------------------------------------------------
measure_wire() {
    local side=$1 d=$work/wire-$1 load_before snapshot problems cpu elapsed
    say "wire ($side): $WIRE_PACKAGES packages at 950000 baud"
    load_before=$(load)
    snapshot=$(machine_snapshot)
    run_timed "$d" --packages "$WIRE_PACKAGES" --end || fail "wire ($side): exit status $?"
    note "$side" wire_machine "$(machine_busy "$snapshot" "$load_before")"
    check_run "$d" "$WIRE_PACKAGES" "wire ($side)"
    check_dropped "$d/err.txt" "wire ($side)"
    problems=$(uiacq_problems "$d/err.txt")
    [ -z "$problems" ] || fail "wire ($side): uiacq said: $problems"
    elapsed=$(elapsed_s "$d/time.txt")
    cpu=$(cpu_s "$d/time.txt")
    record "$side" wire_cpu "$cpu"
    record "$side" wire_ms_per_package "$(calc %.2f "1000 * $cpu / $WIRE_PACKAGES")"
    record "$side" wire_pct "$(calc %.2f "100 * $cpu / $elapsed")"
    record "$side" wire_wakeups "$(wakeups_per_s "$d")"
    note "$side" wire_run "elapsed $elapsed s, CPU $(time_field "$d/time.txt" 'User time (seconds)') s user + $(time_field "$d/time.txt" 'System time (seconds)') s system"
    note "$side" wire_emulator "$(emulator_summary "$d/err.txt")"
    note_rss "$side" wire "$d"
}

# 3. Idle on the open port: one package, then the emulator pauses ----------------------
measure_idle() {
    local side=$1 d=$work/idle-$1 load_before emulator_pid pid
    say "idle ($side): ${WINDOW_S} s with no bytes on the open port"
    rm -rf "$d" && mkdir -p "$d/data"
    load_before=$(load)
    (cd "$d" && exec "$emulate" --packages 2 --burst 1 --pause "$IDLE_PAUSE_MS" --end \
        --run -- /bin/sh -c 'echo $$ >uiacq.pid; exec "$@"' sh "$uiacq" </dev/null >out.txt 2>err.txt) &
    emulator_pid=$!
    background=("$emulator_pid")
    if wait_for_line "$d/out.txt" '^Package number = 1:' 30; then
        sleep 1 # the first package's files are written by then
        pid=$(cat "$d/uiacq.pid")
        if ! cpu_window "$side" idle "$pid" "$load_before"; then
            fail "idle ($side): uiacq ended early"
        elif grep -q '^Package number = 2:' "$d/out.txt"; then
            fail "idle ($side): the second package came within the window"
        fi
    else
        fail "idle ($side): the first package was not announced"
    fi
    wait "$emulator_pid" || fail "idle ($side): exit status $?"
    background=()
    check_run "$d" 2 "idle ($side)"
}

# 4. At the prompt, with standard input a pipe held open -----------------------------
measure_prompt() {
    local side=$1 d=$work/prompt-$1 load_before uiacq_pid
    say "prompt ($side): ${WINDOW_S} s at \"Press any key...\""
    rm -rf "$d" && mkdir -p "$d/data"
    mkfifo "$d/keys"
    load_before=$(load)
    (cd "$d" && UIACQ_PORTS=/nonexistent exec "$uiacq" <keys >out.txt 2>err.txt) &
    uiacq_pid=$!
    background=("$uiacq_pid")
    exec 3>"$d/keys" # the writing end, held open until the window is over
    if wait_for_line "$d/out.txt" '^Press any key\.\.\.$' 10; then
        cpu_window "$side" prompt "$uiacq_pid" "$load_before" ||
            fail "prompt ($side): uiacq ended while its input was open"
    else
        fail "prompt ($side): no \"Press any key...\""
    fi
    exec 3>&- # end of input ends the wait
    wait "$uiacq_pid" || fail "prompt ($side): exit status $?"
    background=()
}

# 6. Stall: the first output file blocks for STALL_S seconds -------------------------
measure_stall() {
    local side=$1 d=$work/stall-$1 load_before snapshot release_pid compare_status problems announced
    say "stall ($side): ./data/u00.txt blocked for ${STALL_S} s, $STALL_PACKAGES packages at wire pace"
    rm -rf "$d" && mkdir -p "$d/data"
    mkfifo "$d/data/u00.txt"
    load_before=$(load)
    snapshot=$(machine_snapshot)
    # The reader of the named pipe: uiacq's fopen of ./data/u00.txt returns
    # only once it is opened. It notes how many packages uiacq had announced
    # by then, and keeps what uiacq writes into it.
    (cd "$d" && sleep "$STALL_S" && grep -c '^Package number' out.txt >announced-at-release
        exec timeout 60 cat data/u00.txt >u00.copy) &
    release_pid=$!
    background=("$release_pid")
    mkdir -p "$d/data"
    (cd "$d" && exec "$emulate" --packages "$STALL_PACKAGES" --end --run -- /usr/bin/time -v -o time.txt "$uiacq" </dev/null >out.txt 2>err.txt) ||
        fail "stall ($side): exit status $?"
    wait "$release_pid" || fail "stall ($side): reading the named pipe: exit status $?"
    background=()
    note "$side" stall_machine "$(machine_busy "$snapshot" "$load_before")"
    # The copy takes the named pipe's place, so that every file is checked.
    rm -f "$d/data/u00.txt" && mv "$d/u00.copy" "$d/data/u00.txt"
    check_run "$d" "$STALL_PACKAGES" "stall ($side)"
    check_dropped "$d/err.txt" "stall ($side)"
    record "$side" stall_dropped "$(dropped_bytes "$d/err.txt")"
    announced=$(cat "$d/announced-at-release" 2>/dev/null)
    [ "$announced" = 1 ] ||
        fail "stall ($side): ${announced:-?} packages announced when the named pipe was opened, not 1"
    note "$side" stall_run "packages announced when the pipe was opened: ${announced:-?}; uiacq's elapsed time $(elapsed_s "$d/time.txt") s"
    note_rss "$side" stall "$d"
    note "$side" stall_emulator "$(emulator_summary "$d/err.txt")"
    problems=$(uiacq_problems "$d/err.txt")
    [ -z "$problems" ] || fail "stall ($side): uiacq said: $problems"
    (cd "$d" && "$compare" data >compare.txt 2>compare-err.txt)
    compare_status=$?
    problems=$(grep -v 'note: .* ended the run' "$d/compare-err.txt")
    if [ "$compare_status" != 0 ] || [ -n "$problems" ]; then
        fail "stall ($side): uiacq-compare (exit status $compare_status): $problems"
    fi
    note "$side" stall_compare "$(tail -n 1 "$d/compare.txt")"
}

# 7. Heap allocations per package -------------------------------------------------------
# heaptrack counts every call of the allocation functions in uiacq. Two runs
# that differ only in their number of packages: the difference, over the
# difference of packages, is what each package costs. The C library's fopen
# allocates its FILE (freed again by fclose), so that many are counted
# separately: calls of fopen per package, from uiacq's own heaptrack data.
measure_alloc() {
    local side=$1 d=$work/alloc-$1 n calls fopen_calls first_calls first_fopen first_n report
    if ! command -v heaptrack >/dev/null || ! command -v heaptrack_print >/dev/null; then
        say "alloc: heaptrack is not installed (Debian: sudo apt-get install heaptrack); skipped"
        return 0
    fi
    say "alloc ($side): heaptrack, ${ALLOC_PACKAGES[*]} packages"
    for n in "${ALLOC_PACKAGES[@]}"; do
        rm -rf "$d-$n" && mkdir -p "$d-$n/data"
        (cd "$d-$n" && exec "$emulate" --fast --packages "$n" --end \
            --run -- heaptrack -o "$d-$n/heap" "$uiacq" </dev/null >out.txt 2>err.txt) ||
            fail "alloc ($side): exit status $?"
        report=$(heaptrack_print "$d-$n"/heap.* 2>/dev/null)
        calls=$(sed -n 's/^calls to allocation functions: \([0-9]*\).*/\1/p' <<<"$report")
        # The allocation sites, most calls first: "N calls to allocation
        # functions with ... from", then the allocating function.
        fopen_calls=$(awk '/calls to allocation functions with .* from$/ { n = $1; getline; if ($1 == "__fopen_internal") f += n }
            END { print f + 0 }' <<<"$report")
        if [ -z "$calls" ]; then
            fail "alloc ($side): no heaptrack summary"
            return 0
        fi
        if [ -z "${first_calls:-}" ]; then
            first_calls=$calls
            first_fopen=$fopen_calls
            first_n=$n
        else
            record "$side" alloc_per_package "$(calc %.2f "($calls - $first_calls) / ($n - $first_n)")"
            record "$side" alloc_fopen_per_package "$(calc %.2f "($fopen_calls - $first_fopen) / ($n - $first_n)")"
            record "$side" alloc_own_per_package "$(calc %.2f "($calls - $fopen_calls - $first_calls + $first_fopen) / ($n - $first_n)")"
            note "$side" alloc_runs "$first_calls calls ($first_fopen in fopen) for $first_n packages, $calls ($fopen_calls in fopen) for $n"
        fi
    done
}

# 8. Replay -----------------------------------------------------------------------------
# The record, made once with the after build: a live run at --fast of
# REPLAY_PACKAGES packages and the end package, whose files and messages are
# what every replay must give.
replay_capture() {
    local d=$work/replay-capture
    [ -f "$d/rec.bin" ] && return 0
    say "replay: recording $REPLAY_PACKAGES packages"
    rm -rf "$d" && mkdir -p "$d"
    (cd "$d" && exec "$build_dir/uiacq-emulate" --fast --packages "$REPLAY_PACKAGES" --end --run -- \
        "$build_dir/uiacq" --data live --record rec.bin </dev/null >out.txt 2>err.txt) ||
        fail "replay: the recording run ended with $?"
    [ "$(stat -c %s "$d/rec.bin")" = $((REPLAY_PACKAGES * PACKAGE_BYTES + 2)) ] ||
        fail "replay: the record holds $(stat -c %s "$d/rec.bin") bytes, not $((REPLAY_PACKAGES * PACKAGE_BYTES + 2))"
    cut -d, -f1,4- "$d/live/index.csv" >"$d/index-without-times.csv"
}

# Whether this side's uiacq replays at all (an earlier build may not).
# Whether uiacq's --help names TEXT. The help is taken whole first: grep -q
# ending the pipe early would fail it under pipefail.
helps_with() {
    local help
    help=$("$uiacq" --help 2>/dev/null) || return 1
    grep -q -- "$1" <<<"$help"
}
replays() { helps_with --replay; }

measure_replay() {
    local side=$1 d=$work/replay-$1 c=$work/replay-capture load_before snapshot elapsed
    replay_capture
    replays || { say "replay ($side): this uiacq has no --replay"; return; }
    say "replay ($side): $REPLAY_PACKAGES packages"
    rm -rf "$d" && mkdir -p "$d"
    load_before=$(load)
    snapshot=$(machine_snapshot)
    (cd "$d" && exec /usr/bin/time -v -o time.txt "$uiacq" --replay "$c/rec.bin" --data data </dev/null >out.txt 2>err.txt) ||
        fail "replay ($side): exit status $?"
    note "$side" replay_machine "$(machine_busy "$snapshot" "$load_before")"
    # Exact: the messages, every package file, the index but for its times.
    cmp -s "$d/out.txt" "$c/out.txt" || fail "replay ($side): its messages differ from the live run's"
    diff -r -q --exclude=index.csv "$c/live" "$d/data" >/dev/null || fail "replay ($side): its files differ from the live run's"
    cut -d, -f1,4- "$d/data/index.csv" | cmp -s - "$c/index-without-times.csv" || fail "replay ($side): its index differs"
    elapsed=$(elapsed_s "$d/time.txt")
    record "$side" replay_elapsed "$elapsed"
    record "$side" replay_cpu "$(cpu_s "$d/time.txt")"
    record "$side" replay_user "$(time_field "$d/time.txt" 'User time (seconds)')"
    record "$side" replay_system "$(time_field "$d/time.txt" 'System time (seconds)')"
    record "$side" replay_rate "$(calc %.0f "$REPLAY_PACKAGES / $elapsed")"
    note_rss "$side" replay "$d"
}

# 9. A run in each output format ----------------------------------------------------------
# measure_format_run SIDE FORMAT KIND PACKAGES EMULATOR_OPTIONS...: one run of
# uiacq --data data --format FORMAT under the emulator; records
# FORMAT_KIND_rate (packages/s) and FORMAT_KIND_pct (% of one core).
measure_format_run() {
    local side=$1 format=$2 kind=$3 packages=$4 d=$work/$2-$3-$1 elapsed cpu
    shift 4
    rm -rf "$d" && mkdir -p "$d"
    (cd "$d" && exec "$emulate" "$@" --packages "$packages" --end --run -- \
        /usr/bin/time -v -o time.txt "$uiacq" --data data --format "$format" </dev/null >out.txt 2>err.txt) ||
        fail "$format $kind ($side): exit status $?"
    grep -q "^uiacq: $packages packages written, 1 rejected" "$d/err.txt" ||
        fail "$format $kind ($side): not every package written: $(grep '^uiacq:' "$d/err.txt" | head -n 2)"
    elapsed=$(elapsed_s "$d/time.txt")
    cpu=$(cpu_s "$d/time.txt")
    record "$side" "${format}_${kind}_rate" "$(calc %.0f "$packages / $elapsed")"
    record "$side" "${format}_${kind}_pct" "$(calc %.2f "100 * $cpu / $elapsed")"
}

measure_formats() {
    local side=$1 format
    helps_with --format || { say "formats ($side): this uiacq has no --format"; return; }
    if helps_with 'no HDF5 support'; then
        say "formats ($side): this uiacq has no HDF5 support"
        return
    fi
    for format in text hdf5; do
        say "formats ($side): $format, ceiling and wire pace"
        measure_format_run "$side" "$format" ceiling "$CEILING_PACKAGES" --fast
        measure_format_run "$side" "$format" wire "$WIRE_PACKAGES"
    done
}

# Where a replay's time goes, after build only: instructions by function, by
# perf where the machine counts instructions, else by callgrind, over the
# first PROFILE_PACKAGES packages of the record.
measure_profile() {
    local side=$1 d=$work/profile c=$work/replay-capture
    [ "$side" = after ] || return 0
    replay_capture
    rm -rf "$d" && mkdir -p "$d"
    if command -v perf >/dev/null && perf stat -e instructions true 2>&1 | grep -q '[0-9] *instructions'; then
        say "profile: perf record, $PROFILE_PACKAGES packages replayed"
        (cd "$d" && perf record -q -e instructions -o perf.data "$uiacq" --replay "$c/rec.bin" --data data \
            --packages "$PROFILE_PACKAGES" </dev/null >/dev/null 2>err.txt) || fail "profile: perf record: $?"
        perf report -i "$d/perf.data" --no-children --sort dso,symbol --stdio 2>/dev/null |
            awk '/^ *[0-9.]+%/ { printf "%s %s %s\n", $1, $2, $NF }' | head -n 15 >"$d/top.txt"
        note after profile_tool "perf record -e instructions (user and kernel)"
    elif command -v valgrind >/dev/null; then
        say "profile: callgrind, $PROFILE_PACKAGES packages replayed"
        (cd "$d" && valgrind --tool=callgrind --callgrind-out-file=cg.out "$uiacq" --replay "$c/rec.bin" --data data \
            --packages "$PROFILE_PACKAGES" </dev/null >/dev/null 2>err.txt) || fail "profile: callgrind: $?"
        callgrind_annotate --inclusive=no "$d/cg.out" 2>/dev/null |
            sed -nE 's/^ *[0-9,]+ +\( *([0-9.]+%)\) +(.*)$/\1 \2/p' | grep -v 'PROGRAM TOTALS' |
            sed -E 's/ \[[^]]*\]$//; s/ \?\?\?:/ /; s/ [^ ]*:([a-z_A-Z]+)$/ \1/' |
            head -n 15 >"$d/top.txt"
        note after profile_tool "valgrind --tool=callgrind (user space only; perf counts no instructions here)"
    else
        say "profile: neither perf with instruction counts nor valgrind"
        return 0
    fi
    cp "$d/top.txt" "$work/profile-top.txt"
}

# Micro-benchmarks -----------------------------------------------------------------------
measure_bench() {
    local side=$1 load_before snapshot
    say "bench ($side): uiacq_bench"
    load_before=$(load)
    snapshot=$(machine_snapshot)
    (cd "$work" && "$bench" --benchmark_min_time="$BENCH_MIN_TIME" --benchmark_repetitions="$ROUNDS" \
        --benchmark_report_aggregates_only=true --benchmark_format=csv >"bench-$side.csv" 2>"bench-err-$side.txt") ||
        fail "uiacq_bench ($side): exit status $?"
    note "$side" bench_machine "$(machine_busy "$snapshot" "$load_before")"
}

: >"$work/results"
: >"$work/notes"
start_date=$(date -u '+%Y-%m-%d %H:%M UTC')
start_load=$(load)
ran() { case " ${measurements[*]} " in *" $1 "*) return 0 ;; esac; return 1; }
# The repeated measurements go round by round, both builds in each round.
for m in "${measurements[@]}"; do
    case $m in
    ceiling | copy | wire | replay | formats) rounds=$ROUNDS ;;
    *) rounds=1 ;;
    esac
    for ((round = 1; round <= rounds; ++round)); do
        if [ "$m" = copy ]; then
            use_build after
            measure_copy
            continue
        fi
        for side in "${sides[@]}"; do
            use_build "$side"
            "measure_$m" "$side"
        done
    done
done
end_load=$(load)

# Summary ------------------------------------------------------------------------------
# verdict_of VALUE OP TARGET: met or MISSED; misses are counted.
verdict_of() {
    if [ -z "$1" ]; then
        missed=$((missed + 1))
        verdict="no figure"
    elif awk "BEGIN { exit !($1 $2 $3) }"; then
        verdict="met"
    else
        missed=$((missed + 1))
        verdict="**MISSED**"
    fi
}

# The peak resident memory of a side and its run.
peak_rss() {
    local m best="" best_run="" v
    for m in ceiling wire stall; do
        v=$(awk -v side="$1" -v name="${m}_rss" '$1 == side && $2 == name && $3 > max { max = $3 } END { if (max) print max }' "$work/results")
        if [ -n "$v" ] && { [ -z "$best" ] || [ "$v" -gt "$best" ]; }; then
            best=$v
            best_run=$m
        fi
    done
    [ -n "$best" ] && echo "$best $best_run"
}

# row NAME TARGET_TEXT OP TARGET FORMAT METRIC: a table row with the before
# figure (when measured) and the after figure, judged on the after one.
row() {
    local name=$1 target_text=$2 op=$3 target=$4 format=$5 metric=$6 after before=""
    after=$(median after "$metric")
    [ -z "$before_dir" ] || before=$(median before "$metric")
    verdict=""
    [ "$op" = - ] || verdict_of "$after" "$op" "$target"
    if [ -n "$before_dir" ]; then
        echo "| $name | $([ -n "$before" ] && printf "$format" "$before" || echo ?) | $([ -n "$after" ] && printf "$format" "$after" || echo ?) | $target_text | $verdict |"
    else
        echo "| $name | $([ -n "$after" ] && printf "$format" "$after" || echo ?) | $target_text | $verdict |"
    fi
}

echo "## uiacq end to end, $start_date"
echo
echo "Machine: $(nproc) cores, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1), Linux $(uname -r);"
echo "load average $start_load at the start, $end_load at the end."
source_dir=$(cd "$(dirname "$0")/.." && pwd)
if commit=$(git -C "$source_dir" rev-parse --short HEAD 2>/dev/null); then
    git -C "$source_dir" diff --quiet HEAD -- src tools bench CMakeLists.txt cmake 2>/dev/null || commit="$commit with local changes"
else
    commit="not a git checkout"
fi
echo "After: $build_dir ($(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build_dir/CMakeCache.txt" 2>/dev/null)); sources: $commit."
[ -z "$before_dir" ] || echo "Before: $before_dir ($(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$before_dir/CMakeCache.txt" 2>/dev/null))."
echo "Command: bench/figures.sh ${before_dir:+--before $before_dir }$build_dir ${measurements[*]}; ROUNDS=$ROUNDS (medians)."
echo
if [ -n "$before_dir" ]; then
    echo "| Measurement | Before | After | Target | |"
    echo "|---|---|---|---|---|"
else
    echo "| Measurement | Figure | Target | |"
    echo "|---|---|---|---|"
fi
if ran ceiling; then
    row "1. Ceiling, all four files written" "≥ $TARGET_CEILING packages/s" '>=' "$TARGET_CEILING" "%.0f packages/s" ceiling_rate
fi
if ran copy; then
    copy_rate=$(median after copy_rate)
    if [ -n "$before_dir" ]; then
        echo "| 1b. Plain copy (head -c) of the same stream | | ${copy_rate:-?} packages/s | (reference) | |"
    else
        echo "| 1b. Plain copy (head -c) of the same stream | ${copy_rate:-?} packages/s | (reference) | |"
    fi
    if ran ceiling && [ -n "$copy_rate" ]; then
        share_after=$(calc %.0f "100 * $(median after ceiling_rate) / $copy_rate")
        share_before=""
        [ -z "$before_dir" ] || share_before=$(calc %.0f "100 * $(median before ceiling_rate) / $copy_rate")
        if [ -n "$before_dir" ]; then
            echo "| 1c. Ceiling as a share of the plain copy | $share_before % | $share_after % | | |"
        else
            echo "| 1c. Ceiling as a share of the plain copy | $share_after % | | |"
        fi
    fi
fi
if ran wire; then
    row "2. CPU at wire pace" "≤ $TARGET_WIRE_PCT %" '<=' "$TARGET_WIRE_PCT" "%.2f %% of one core" wire_pct
    row "2b. CPU per package at wire pace" "" - 0 "%.2f ms" wire_ms_per_package
    row "2c. Wake-ups at wire pace" "≤ $TARGET_WIRE_WAKEUPS /s" '<=' "$TARGET_WIRE_WAKEUPS" "%.0f /s" wire_wakeups
fi
if ran idle; then
    row "3. CPU idle on the open port, ${WINDOW_S} s" "≤ $TARGET_IDLE_PCT %" '<=' "$TARGET_IDLE_PCT" "%.2f %% of one core" idle_pct
    row "3b. Wake-ups idle on the open port" "" - 0 "%.0f /s" idle_wakeups
fi
if ran prompt; then
    row "4. CPU at the prompt, ${WINDOW_S} s" "≤ $TARGET_PROMPT_PCT %" '<=' "$TARGET_PROMPT_PCT" "%.2f %% of one core" prompt_pct
fi
if ran ceiling || ran wire || ran stall; then
    for side in "${sides[@]}"; do
        read -r rss rss_run <<<"$(peak_rss "$side")"
        record "$side" peak_rss "${rss:-}"
        note "$side" peak_rss_run "${rss_run:-?}"
    done
    row "5. Peak resident memory ($(note_of after peak_rss_run) run)" "≤ 16 MiB" '<=' "$TARGET_RSS_KIB" "%.0f KiB" peak_rss
fi
if ran stall; then
    row "6. Bytes lost in a ${STALL_S} s stall" "0" '==' 0 "%d" stall_dropped
fi
if ran replay; then
    row "8. Replay of $REPLAY_PACKAGES packages, text files" "≥ $TARGET_REPLAY packages/s" '>=' "$TARGET_REPLAY" "%.0f packages/s" replay_rate
fi
if ran formats; then
    row "9. Ceiling of a run, text files" "" - 0 "%.0f packages/s" text_ceiling_rate
    row "9b. Ceiling of a run, --format hdf5" "≥ text" '>=' "$(median after text_ceiling_rate)" "%.0f packages/s" hdf5_ceiling_rate
    row "9c. CPU at wire pace of a run, text files" "" - 0 "%.2f %% of one core" text_wire_pct
    row "9d. CPU at wire pace of a run, --format hdf5" "≤ text" '<=' "$(median after text_wire_pct)" "%.2f %% of one core" hdf5_wire_pct
fi
if ran alloc && command -v heaptrack >/dev/null; then
    row "7. Heap allocations per package, all" "" - 0 "%.2f" alloc_per_package
    row "7b. of them the C library's FILE of each fopen" "" - 0 "%.2f" alloc_fopen_per_package
    row "7c. of them the program's own" "$TARGET_ALLOC" '<=' "$TARGET_ALLOC" "%.2f" alloc_own_per_package
fi
echo
echo "Details (the last run of each):"
echo
for side in "${sides[@]}"; do
    [ -z "$before_dir" ] || echo "**${side^}:**"
    [ -z "$before_dir" ] || echo
    if ran ceiling; then
        echo "- Ceiling: \`uiacq-emulate --fast --packages $CEILING_PACKAGES --end --run -- /usr/bin/time -v uiacq\`;"
        echo "  packages/s of the rounds: $(all_of "$side" ceiling_rate); elapsed $(all_of "$side" ceiling_elapsed) s (start to end), CPU $(all_of "$side" ceiling_cpu) s;"
        echo "  \"receive buffer is full\" reported $(note_of "$side" ceiling_buffer_full) time(s) in the last; $(note_of "$side" ceiling_machine)."
    fi
    if ran copy && [ "$side" = after ]; then
        echo "- Plain copy: python3 purges the port and runs \`head -c $((CEILING_PACKAGES * PACKAGE_BYTES + 2))\` on it, under \`uiacq-emulate --fast\`;"
        echo "  the emulator's elapsed time of the rounds $(all_of after copy_elapsed) s, packages/s $(all_of after copy_rate)."
    fi
    if ran wire; then
        echo "- Wire pace: \`uiacq-emulate --packages $WIRE_PACKAGES --end --run -- /usr/bin/time -v uiacq\`;"
        echo "  % of one core of the rounds: $(all_of "$side" wire_pct); wake-ups/s: $(all_of "$side" wire_wakeups); last: $(note_of "$side" wire_run);"
        echo "  emulator: $(note_of "$side" wire_emulator); $(note_of "$side" wire_machine)."
    fi
    if ran idle; then
        echo "- Idle: \`uiacq-emulate --packages 2 --burst 1 --pause $IDLE_PAUSE_MS --end --run -- uiacq\`; utime+stime of /proc/PID/stat over ${WINDOW_S} s"
        echo "  from 1 s after package 1: $(all_of "$side" idle_ticks) ticks of 1/$clock_ticks s, $(all_of "$side" idle_wakeups) wake-ups/s; $(note_of "$side" idle_machine)."
    fi
    if ran prompt; then
        echo "- Prompt: \`UIACQ_PORTS=/nonexistent uiacq <fifo\`, the fifo's writing end held open; over ${WINDOW_S} s:"
        echo "  $(all_of "$side" prompt_ticks) ticks of 1/$clock_ticks s, $(all_of "$side" prompt_wakeups) wake-ups/s; $(note_of "$side" prompt_machine)."
    fi
    if ran ceiling || ran wire || ran stall; then
        echo "- Peak resident memory: the largest \"Maximum resident set size\" of the timed runs (ceiling $(all_of "$side" ceiling_rss), wire $(all_of "$side" wire_rss), stall $(all_of "$side" stall_rss) KiB)."
    fi
    if ran stall; then
        echo "- Stall: ./data/u00.txt a named pipe, opened for reading ${STALL_S} s after the start; $(note_of "$side" stall_run);"
        echo "  emulator: $(note_of "$side" stall_emulator); uiacq-compare: $(note_of "$side" stall_compare); $(note_of "$side" stall_machine)."
    fi
    if ran alloc; then
        echo "- Allocations: heaptrack's \"calls to allocation functions\", $(note_of "$side" alloc_runs)."
    fi
    if ran replay; then
        echo "- Replay: \`uiacq --replay rec.bin\` of a record of \`uiacq-emulate --fast --packages $REPLAY_PACKAGES --end\`; messages, files and index"
        echo "  (but its times) checked equal to the recording run's; packages/s of the rounds: $(all_of "$side" replay_rate);"
        echo "  elapsed $(all_of "$side" replay_elapsed) s, user $(all_of "$side" replay_user) s, system $(all_of "$side" replay_system) s; $(note_of "$side" replay_machine)."
    fi
    echo
done
if ran profile && [ -s "$work/profile-top.txt" ]; then
    echo "Where a replay's time goes ($(note_of after profile_tool)), $PROFILE_PACKAGES packages, share of instructions by function:"
    echo
    echo "| Share | Function |"
    echo "|---|---|"
    while read -r share function; do echo "| $share | \`$function\` |"; done <"$work/profile-top.txt"
    echo
fi
if ran bench; then
    echo "Micro-benchmarks, \`uiacq_bench --benchmark_min_time=$BENCH_MIN_TIME --benchmark_repetitions=$ROUNDS\`, median CPU time (one item = one package):"
    echo
    echo "| Benchmark | ${before_dir:+Before | }After |"
    echo "|---|${before_dir:+---|}---|"
    bench_median() {
        awk -F, -v name="$1_median" 'NR > 1 { gsub(/"/, "", $1) } $1 == name { printf "%.1f %s", $4, $5 }' "$work/bench-$2.csv" 2>/dev/null
    }
    names=$(awk -F, 'NR > 1 { gsub(/"/, "", $1); if (sub(/_median$/, "", $1)) print $1 }' "$work"/bench-*.csv 2>/dev/null | awk '!seen[$0]++')
    for name in $names; do
        if [ -n "$before_dir" ]; then
            echo "| $name | $(bench_median "$name" before) | $(bench_median "$name" after) |"
        else
            echo "| $name | $(bench_median "$name" after) |"
        fi
    done
    if grep -q 'built as DEBUG' "$work"/bench-err-*.txt 2>/dev/null; then
        echo
        echo "Google Benchmark warned that its own library was built as DEBUG; the code measured is ours, optimized."
    fi
fi
echo
if [ "$failures" = 0 ] && [ "$missed" = 0 ]; then
    echo "All checks passed; every target met."
else
    echo "Checks failed: $failures; targets missed: $missed."
fi
[ "$failures" = 0 ] && [ "$missed" = 0 ]
