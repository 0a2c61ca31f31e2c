#!/usr/bin/env bash
# One guest with one FTDI adapter, several runs of uiacq in it, one after the
# other; each run's report goes into a folder of its own under OUT, where the
# checks (check.sh) look at it:
#   wire       10 packages at the wire's pace, then the end package; with the
#              driver's line settings (settings.trace)
#   fast       40 packages as fast as the guest takes them (throughput)
#   exclusive  a second uiacq and another user's program try the port while
#              uiacq has it; then 1 package and the end package
#   unplug     4 packages and the start of a fifth, the adapter taken out, a
#              different adapter (another serial number) put in its place and
#              taken out again, the adapter put back (the CPU time uiacq used
#              meanwhile), 1 more package
#
#   session_one_adapter.sh OUT SOURCE_DIR UIACQ UIACQ_EMULATE
set -euo pipefail
VM_NAME=vm.session.one_adapter
VM_OUT=$1 VM_SOURCE_DIR=$2 VM_UIACQ=$3 VM_EMULATE=$4
source "$VM_SOURCE_DIR/tests/vm/vm_lib.sh"

SEED=7
RUN_LIMIT_S=60   # the guest stops a run of uiacq after this long

vm_prepare
echo "$SEED" >"$VM_OUT/seed"
vm_start 1

# start_run NAME: uiacq started in the guest, the line set up and purged.
start_run() {
    mkdir -p "$VM_OUT/$1"
    vm_trace_mark
    vm_send start "$1"
    vm_await "@@started $1 " "$VM_ANSWER_TIMEOUT_S" "the start of run $1"
    echo "${vm_line#@@started "$1" }" >"$VM_OUT/$1/started"
    [[ $vm_line == *" /dev/ttyUSB"* ]] || vm_die "run $1: uiacq opened no serial port"
    vm_await_settings "$VM_ANSWER_TIMEOUT_S" "$VM_OUT/$1/settings.trace"
}

vm_say "run wire: 10 packages at the wire's pace"
start_run wire
vm_emulate 1 "$VM_OUT/wire/emulator" --packages 10 --seed "$SEED" --end
vm_finish_run wire "$RUN_LIMIT_S" "$VM_OUT/wire"

vm_say "run fast: 40 packages as fast as the guest takes them"
start_run fast
sent_at=$EPOCHREALTIME
vm_helper "$VM_EMULATE" --port "${vm_pty[1]}" --packages 40 --seed "$SEED" --end --fast 2>"$VM_OUT/fast/emulator"
emulator_pid=${vm_helper_pids[-1]}
vm_send wait fast "$RUN_LIMIT_S"
vm_await "@@begin fast\$" $((RUN_LIMIT_S + VM_ANSWER_TIMEOUT_S)) "the end of run fast"
vm_since "$sent_at" >"$VM_OUT/fast/seconds"
vm_await "@@end fast\$" "$VM_ANSWER_TIMEOUT_S" "the report of run fast"
vm_take_block fast "$VM_OUT/fast"
status=0
wait "$emulator_pid" || status=$?
echo "$status" >"$VM_OUT/fast/emulator.status"
vm_say "run fast: the guest took 40 packages in $(cat "$VM_OUT/fast/seconds") s"

vm_say "run exclusive: other programs try the port uiacq has open"
start_run exclusive
vm_send exclusive exclusive
vm_await "@@end exclusive-user\$" $((20 + VM_ANSWER_TIMEOUT_S)) "the open attempts"
vm_take_block exclusive-second "$VM_OUT/exclusive/second"
vm_take_block exclusive-user "$VM_OUT/exclusive/user"
vm_emulate 1 "$VM_OUT/exclusive/emulator" --packages 1 --seed "$SEED" --end
vm_finish_run exclusive "$RUN_LIMIT_S" "$VM_OUT/exclusive"

vm_say "run unplug: the adapter taken out in the middle of a package, then put back"
start_run unplug
vm_emulate 1 "$VM_OUT/unplug/emulator" --packages 4 --seed "$SEED"
# The start of a fifth package: its start byte and 1000 payload bytes.
{
    printf '\xf0'
    head -c 1000 /dev/zero | tr '\0' '\1'
} >&"${vm_pty_fd[1]}"
# A pulled cable sends nothing: the line is quiet well before the unplug
# (QEMU 7.2 can also crash when bytes still flow as a device is removed).
sleep 0.5
vm_send watch-unplug unplug
vm_await "@@watching unplug\$" "$VM_ANSWER_TIMEOUT_S" "the watch on the port"
vm_unplug 1
vm_await "@@gone unplug\$" "$VM_ANSWER_TIMEOUT_S" "the port to disappear"
sleep 1
vm_replug 1 UIACQVMOTHER
vm_await "@@other unplug\$" $((20 + VM_ANSWER_TIMEOUT_S)) "uiacq to leave the different adapter alone"
vm_unplug 1
vm_await "@@other-gone unplug\$" "$VM_ANSWER_TIMEOUT_S" "the different adapter to disappear"
sleep 1
vm_replug 1
vm_await "@@back unplug " "$VM_ANSWER_TIMEOUT_S" "uiacq to report the port back"
echo "${vm_line#@@back unplug }" >"$VM_OUT/unplug/gone"
# This package completes the one under way, too long; uiacq's run ends there
# and the rest of it stays on the line, so this run comes last.
vm_emulate 1 "$VM_OUT/unplug/emulator-after" --packages 1 --seed "$SEED"
vm_finish_run unplug "$RUN_LIMIT_S" "$VM_OUT/unplug"

vm_poweroff
vm_say "session done in $SECONDS s"
