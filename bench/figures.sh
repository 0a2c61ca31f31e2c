#!/usr/bin/env bash
# End-to-end figures of uiacq: the whole program against the device emulator
# on a pseudo-terminal, measured with /usr/bin/time -v and /proc. Prints a
# Markdown summary on standard output; progress and failed checks go to
# standard error. A little over a minute for all measurements.
#
#   bench/figures.sh [BUILD_DIR [MEASUREMENT]...]
#
# BUILD_DIR (default ./build) must hold uiacq, uiacq-emulate, uiacq-compare
# and uiacq_bench:
#   cmake -S . -B build && cmake --build build --target uiacq uiacq-emulate uiacq-compare uiacq_bench -j2
# Needs GNU time at /usr/bin/time (Debian: sudo apt-get install time).
#
# MEASUREMENT, all of them when none is named (each runs in a folder of its
# own under a temporary directory, removed at the end):
#   ceiling  300 packages, emulator --fast: packages/s with all files written
#   wire     40 packages at 950000 baud: CPU per package and % of one core
#   idle     10 s without bytes on the open port: % of one core
#   prompt   10 s at "Press any key..." with a pipe held open: % of one core
#   stall    ./data/u00.txt a named pipe nobody opens for 20 s while 120
#            packages arrive at wire pace: every byte must get through
#   bench    the micro-benchmarks of uiacq_bench
# The peak resident memory is the largest of the ceiling, wire and stall
# runs' (of those that ran); the ceiling run fills the reader's buffer.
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
LINES=2400
PACKAGE_BYTES=24002
BENCH_MIN_TIME=0.2

TARGET_CEILING=100  # packages/s, at least
TARGET_WIRE_PCT=5   # % of one core, at most
TARGET_IDLE_PCT=1
TARGET_PROMPT_PCT=1
TARGET_RSS_KIB=$((16 * 1024))

ALL_MEASUREMENTS=(ceiling wire idle prompt stall bench)

say() { echo "figures.sh: $*" >&2; }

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

uiacq=$build_dir/uiacq
emulate=$build_dir/uiacq-emulate
compare=$build_dir/uiacq-compare
bench=$build_dir/uiacq_bench
for program in "$uiacq" "$emulate" "$compare" "$bench"; do
    if [ ! -x "$program" ]; then
        say "$program is missing; build it with"
        say "  cmake --build $build_dir --target uiacq uiacq-emulate uiacq-compare uiacq_bench -j2"
        exit 2
    fi
done
if ! /usr/bin/time -v true >/dev/null 2>&1; then
    say "GNU time is needed at /usr/bin/time (Debian: sudo apt-get install time)"
    exit 2
fi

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

# cpu_window NAME PID LOAD_BEFORE: the CPU a process takes over WINDOW_S
# seconds. Sets NAME_machine, and NAME_ticks and NAME_pct (% of one core);
# false when the process was gone before the window ended.
cpu_window() {
    local name=$1 pid=$2 snapshot before after
    snapshot=$(machine_snapshot)
    before=$(cpu_ticks "$pid")
    sleep "$WINDOW_S"
    after=$(cpu_ticks "$pid")
    printf -v "${name}_machine" '%s' "$(machine_busy "$snapshot" "$3")"
    [ -n "$before" ] && [ -n "$after" ] || return 1
    printf -v "${name}_ticks" '%s' "$((after - before))"
    printf -v "${name}_pct" '%s' "$(calc %.2f "100 * ($after - $before) / $clock_ticks / $WINDOW_S")"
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

# note_rss RUN DIR: the "Maximum resident set size" (KiB) of the timed run in
# DIR into RUN_rss; the largest so far, and its run, into peak_rss and
# peak_rss_run.
peak_rss=""
peak_rss_run=""
note_rss() {
    local rss
    rss=$(time_field "$2/time.txt" 'Maximum resident set size (kbytes)')
    printf -v "${1}_rss" '%s' "$rss"
    [ -n "$rss" ] || return 0
    if [ -z "$peak_rss" ] || [ "$rss" -gt "$peak_rss" ]; then
        peak_rss=$rss
        peak_rss_run=$1
    fi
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
    mkdir -p "$dir/data"
    (cd "$dir" && exec "$emulate" "$@" --run -- /usr/bin/time -v -o time.txt "$uiacq" </dev/null >out.txt 2>err.txt)
}

# 1. Ceiling ---------------------------------------------------------------------
measure_ceiling() {
    local d=$work/ceiling load_before snapshot
    say "ceiling: $CEILING_PACKAGES packages, emulator --fast"
    load_before=$(load)
    snapshot=$(machine_snapshot)
    run_timed "$d" --fast --packages "$CEILING_PACKAGES" --end || fail "ceiling: exit status $?"
    ceiling_machine=$(machine_busy "$snapshot" "$load_before")
    check_run "$d" "$CEILING_PACKAGES" ceiling
    ceiling_elapsed=$(elapsed_s "$d/time.txt")
    ceiling_cpu=$(cpu_s "$d/time.txt")
    ceiling_rate=$(calc %.0f "$CEILING_PACKAGES / $ceiling_elapsed")
    # --fast outruns the program on purpose: its receive buffer fills and
    # the emulator waits for room. Anything else uiacq says is a problem.
    local problems
    problems=$(uiacq_problems "$d/err.txt" | grep -v 'the receive buffer is full')
    [ -z "$problems" ] || fail "ceiling: uiacq said: $problems"
    ceiling_buffer_full=$(grep -c 'the receive buffer is full' "$d/err.txt")
    note_rss ceiling "$d"
}

# 2. Wire pace -------------------------------------------------------------------------
measure_wire() {
    local d=$work/wire load_before snapshot
    say "wire: $WIRE_PACKAGES packages at 950000 baud"
    load_before=$(load)
    snapshot=$(machine_snapshot)
    run_timed "$d" --packages "$WIRE_PACKAGES" --end || fail "wire: exit status $?"
    wire_machine=$(machine_busy "$snapshot" "$load_before")
    check_run "$d" "$WIRE_PACKAGES" wire
    check_dropped "$d/err.txt" wire
    local problems
    problems=$(uiacq_problems "$d/err.txt")
    [ -z "$problems" ] || fail "wire: uiacq said: $problems"
    wire_elapsed=$(elapsed_s "$d/time.txt")
    wire_user=$(time_field "$d/time.txt" 'User time (seconds)')
    wire_sys=$(time_field "$d/time.txt" 'System time (seconds)')
    wire_cpu=$(cpu_s "$d/time.txt")
    wire_ms_per_package=$(calc %.1f "1000 * $wire_cpu / $WIRE_PACKAGES")
    wire_pct=$(calc %.1f "100 * $wire_cpu / $wire_elapsed")
    note_rss wire "$d"
    wire_emulator=$(emulator_summary "$d/err.txt")
}

# 3. Idle on the open port: one package, then the emulator pauses ----------------------
measure_idle() {
    local d=$work/idle load_before emulator_pid pid
    say "idle: ${WINDOW_S} s with no bytes on the open port"
    mkdir -p "$d/data"
    load_before=$(load)
    (cd "$d" && exec "$emulate" --packages 2 --burst 1 --pause "$IDLE_PAUSE_MS" --end \
        --run -- /bin/sh -c 'echo $$ >uiacq.pid; exec "$@"' sh "$uiacq" </dev/null >out.txt 2>err.txt) &
    emulator_pid=$!
    background=("$emulator_pid")
    if wait_for_line "$d/out.txt" '^Package number = 1:' 30; then
        sleep 1 # the first package's files are written by then
        pid=$(cat "$d/uiacq.pid")
        if ! cpu_window idle "$pid" "$load_before"; then
            fail "idle: uiacq ended early"
        elif grep -q '^Package number = 2:' "$d/out.txt"; then
            unset idle_ticks idle_pct
            fail "idle: the second package came within the window"
        fi
    else
        fail "idle: the first package was not announced"
    fi
    wait "$emulator_pid" || fail "idle: exit status $?"
    background=()
    check_run "$d" 2 idle
}

# 4. At the prompt, with standard input a pipe held open -----------------------------
measure_prompt() {
    local d=$work/prompt load_before uiacq_pid
    say "prompt: ${WINDOW_S} s at \"Press any key...\""
    mkdir -p "$d/data"
    mkfifo "$d/keys"
    load_before=$(load)
    (cd "$d" && UIACQ_PORTS=/nonexistent exec "$uiacq" <keys >out.txt 2>err.txt) &
    uiacq_pid=$!
    background=("$uiacq_pid")
    exec 3>"$d/keys" # the writing end, held open until the window is over
    if wait_for_line "$d/out.txt" '^Press any key\.\.\.$' 10; then
        cpu_window prompt "$uiacq_pid" "$load_before" ||
            fail "prompt: uiacq ended while its input was open"
    else
        fail "prompt: no \"Press any key...\""
    fi
    exec 3>&- # end of input ends the wait
    wait "$uiacq_pid" || fail "prompt: exit status $?"
    background=()
}

# 6. Stall: the first output file blocks for STALL_S seconds -------------------------
measure_stall() {
    local d=$work/stall load_before snapshot release_pid compare_status problems
    say "stall: ./data/u00.txt blocked for ${STALL_S} s, $STALL_PACKAGES packages at wire pace"
    mkdir -p "$d/data"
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
    run_timed "$d" --packages "$STALL_PACKAGES" --end || fail "stall: exit status $?"
    wait "$release_pid" || fail "stall: reading the named pipe: exit status $?"
    background=()
    stall_machine=$(machine_busy "$snapshot" "$load_before")
    # The copy takes the named pipe's place, so that every file is checked.
    rm -f "$d/data/u00.txt" && mv "$d/u00.copy" "$d/data/u00.txt"
    check_run "$d" "$STALL_PACKAGES" stall
    check_dropped "$d/err.txt" stall
    stall_dropped=$(dropped_bytes "$d/err.txt")
    stall_announced=$(cat "$d/announced-at-release" 2>/dev/null)
    [ "$stall_announced" = 1 ] ||
        fail "stall: ${stall_announced:-?} packages announced when the named pipe was opened, not 1"
    stall_elapsed=$(elapsed_s "$d/time.txt")
    note_rss stall "$d"
    stall_emulator=$(emulator_summary "$d/err.txt")
    problems=$(uiacq_problems "$d/err.txt")
    [ -z "$problems" ] || fail "stall: uiacq said: $problems"
    (cd "$d" && "$compare" data >compare.txt 2>compare-err.txt)
    compare_status=$?
    problems=$(grep -v 'note: .* ended the run' "$d/compare-err.txt")
    if [ "$compare_status" != 0 ] || [ -n "$problems" ]; then
        fail "stall: uiacq-compare (exit status $compare_status): $problems"
    fi
    stall_compare=$(tail -n 1 "$d/compare.txt")
}

# Micro-benchmarks -----------------------------------------------------------------------
measure_bench() {
    local load_before snapshot
    say "bench: uiacq_bench"
    load_before=$(load)
    snapshot=$(machine_snapshot)
    (cd "$work" && "$bench" --benchmark_min_time="$BENCH_MIN_TIME" --benchmark_format=csv >bench.csv 2>bench-err.txt) ||
        fail "uiacq_bench: exit status $?"
    bench_machine=$(machine_busy "$snapshot" "$load_before")
}

start_date=$(date -u '+%Y-%m-%d %H:%M UTC')
start_load=$(load)
for m in "${measurements[@]}"; do "measure_$m"; done
end_load=$(load)

# Summary ------------------------------------------------------------------------------
# verdict VALUE OP TARGET: met or MISSED; misses are counted.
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
ran() { case " ${measurements[*]} " in *" $1 "*) return 0 ;; esac; return 1; }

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
echo "Build: $build_dir ($(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build_dir/CMakeCache.txt" 2>/dev/null)); sources: $commit."
echo "Command: bench/figures.sh $build_dir ${measurements[*]}"
echo
echo "| Measurement | Figure | Target | |"
echo "|---|---|---|---|"
if ran ceiling; then
    verdict_of "${ceiling_rate:-}" '>=' "$TARGET_CEILING"
    echo "| 1. Ceiling, all four files written | ${ceiling_rate:-?} packages/s ($CEILING_PACKAGES in ${ceiling_elapsed:-?} s) | ≥ $TARGET_CEILING packages/s | $verdict |"
fi
if ran wire; then
    verdict_of "${wire_pct:-}" '<=' "$TARGET_WIRE_PCT"
    echo "| 2. CPU at wire pace | ${wire_pct:-?} % of one core, ${wire_ms_per_package:-?} ms per package | ≤ $TARGET_WIRE_PCT % | $verdict |"
fi
if ran idle; then
    verdict_of "${idle_pct:-}" '<=' "$TARGET_IDLE_PCT"
    echo "| 3. CPU idle on the open port, ${WINDOW_S} s | ${idle_pct:-?} % of one core | ≤ $TARGET_IDLE_PCT % | $verdict |"
fi
if ran prompt; then
    verdict_of "${prompt_pct:-}" '<=' "$TARGET_PROMPT_PCT"
    echo "| 4. CPU at the prompt, ${WINDOW_S} s | ${prompt_pct:-?} % of one core | ≤ $TARGET_PROMPT_PCT % | $verdict |"
fi
if ran ceiling || ran wire || ran stall; then
    verdict_of "${peak_rss:-}" '<=' "$TARGET_RSS_KIB"
    echo "| 5. Peak resident memory (${peak_rss_run:-?} run) | $(calc %.1f "${peak_rss:-0} / 1024") MiB | ≤ 16 MiB | $verdict |"
fi
if ran stall; then
    verdict_of "${stall_dropped:-}" '==' 0
    echo "| 6. Bytes lost in a ${STALL_S} s stall | ${stall_dropped:-?} | 0 | $verdict |"
fi
echo
echo "Details:"
echo
if ran ceiling; then
    echo "1. Ceiling: \`uiacq-emulate --fast --packages $CEILING_PACKAGES --end --run -- /usr/bin/time -v uiacq\`;"
    echo "   uiacq's elapsed time ${ceiling_elapsed:-?} s (start to end), CPU ${ceiling_cpu:-?} s;"
    echo "   \"receive buffer is full\" reported ${ceiling_buffer_full:-?} time(s) (the emulator outruns uiacq and waits for room);"
    echo "   ${ceiling_machine:-}."
fi
if ran wire; then
    echo "2. Wire pace: \`uiacq-emulate --packages $WIRE_PACKAGES --end --run -- /usr/bin/time -v uiacq\`;"
    echo "   elapsed ${wire_elapsed:-?} s, CPU ${wire_user:-?} s user + ${wire_sys:-?} s system = ${wire_cpu:-?} s;"
    echo "   emulator: ${wire_emulator:-?};"
    echo "   ${wire_machine:-}."
fi
if ran idle; then
    echo "3. Idle: \`uiacq-emulate --packages 2 --burst 1 --pause $IDLE_PAUSE_MS --end --run -- uiacq\`;"
    echo "   utime+stime of /proc/PID/stat over ${WINDOW_S} s from 1 s after package 1: ${idle_ticks:-?} ticks of 1/$clock_ticks s;"
    echo "   ${idle_machine:-}."
fi
if ran prompt; then
    echo "4. Prompt: \`UIACQ_PORTS=/nonexistent uiacq <fifo\`, the fifo's writing end held open;"
    echo "   utime+stime of /proc/PID/stat over ${WINDOW_S} s after \"Press any key...\": ${prompt_ticks:-?} ticks of 1/$clock_ticks s;"
    echo "   ${prompt_machine:-}."
fi
if ran ceiling || ran wire || ran stall; then
    rss_list=""
    for m in ceiling wire stall; do
        ran "$m" || continue
        rss_of=${m}_rss
        rss_list+="${rss_list:+, }$m ${!rss_of:-?} KiB"
    done
    echo "5. Peak resident memory: the largest \"Maximum resident set size\" of the timed runs ($rss_list): the ${peak_rss_run:-?} run's."
fi
if ran stall; then
    echo "6. Stall: ./data/u00.txt a named pipe, opened for reading ${STALL_S} s after the start;"
    echo "   \`uiacq-emulate --packages $STALL_PACKAGES --end --run -- /usr/bin/time -v uiacq\`;"
    echo "   packages announced when the pipe was opened: ${stall_announced:-?}; uiacq's elapsed time ${stall_elapsed:-?} s;"
    echo "   emulator: ${stall_emulator:-?};"
    echo "   uiacq-compare: ${stall_compare:-?};"
    echo "   ${stall_machine:-}."
fi
if ran bench; then
    echo
    echo "Micro-benchmarks, \`uiacq_bench --benchmark_min_time=$BENCH_MIN_TIME\` (one item = one package; ${bench_machine:-}):"
    echo
    echo "| Benchmark | CPU time per package | Packages/s | Iterations |"
    echo "|---|---|---|---|"
    awk -F, 'NR > 1 && $1 != "" {
        gsub(/"/, "", $1)
        printf "| %s | %.1f %s | %.0f | %s |\n", $1, $4, $5, $7, $2
    }' "$work/bench.csv"
    if grep -q 'built as DEBUG' "$work/bench-err.txt"; then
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
