#!/usr/bin/env bash
# One guest with two FTDI adapters; each run's report goes into a folder of
# its own under OUT, where the checks (check.sh) look at it:
#   count2   uiacq with both adapters there: 2 packages and the end package
#            go to the adapter that is the first port by name, nothing to the
#            other one
#   byserial a run with --device SERIAL, the serial number of the adapter
#            that is not the first port by name: 2 packages on its line
#   count0   both adapters taken out, then uiacq again
#
#   session_two_adapters.sh OUT SOURCE_DIR UIACQ UIACQ_EMULATE
set -euo pipefail
VM_NAME=vm.session.two_adapters
VM_OUT=$1 VM_SOURCE_DIR=$2 VM_UIACQ=$3 VM_EMULATE=$4
source "$VM_SOURCE_DIR/tests/vm/vm_lib.sh"

SEED=7
RUN_LIMIT_S=60   # the guest stops a run of uiacq after this long

vm_prepare
echo "$SEED" >"$VM_OUT/seed"
vm_start 2

mkdir -p "$VM_OUT/count2" "$VM_OUT/byserial" "$VM_OUT/count0"
# Which adapter is the first port by name: the guest names each port's USB
# path, whose last hop (1-N) is the controller's port N, adapter N here.
vm_send ports
first=
while vm_await '@@port' "$VM_ANSWER_TIMEOUT_S" "the list of ports" && [ "$vm_line" != @@ports-end ]; do
    echo "${vm_line#@@port }" >>"$VM_OUT/count2/ports"
    if [[ $vm_line == "@@port ttyUSB0 "* ]]; then
        first=$(sed -n 's|.*/usb[0-9]*/[0-9]*-\([0-9]*\)/.*|\1|p' <<<"$vm_line")
    fi
done
[ -n "$first" ] || vm_die "the guest has no ttyUSB0 on the USB controller"
echo "$first" >"$VM_OUT/count2/first-adapter"
vm_say "ttyUSB0 is adapter $first"

vm_say "run count2: two adapters, packages on the first port by name"
vm_trace_mark
vm_send start count2
vm_await "@@started count2 " "$VM_ANSWER_TIMEOUT_S" "the start of run count2"
echo "${vm_line#@@started count2 }" >"$VM_OUT/count2/started"
[[ $vm_line == *" /dev/ttyUSB"* ]] || vm_die "run count2: uiacq opened no serial port"
vm_await_settings "$VM_ANSWER_TIMEOUT_S" "$VM_OUT/count2/settings.trace"
vm_emulate "$first" "$VM_OUT/count2/emulator" --packages 2 --seed "$SEED" --end
vm_finish_run count2 "$RUN_LIMIT_S" "$VM_OUT/count2"

second=$((3 - first))
serial=$(vm_adapter_serial "$second")
vm_say "run byserial: --device $serial (adapter $second)"
echo "$second $serial" >"$VM_OUT/byserial/adapter"
vm_trace_mark
vm_send start byserial --device "$serial" --packages 2
vm_await "@@started byserial " "$VM_ANSWER_TIMEOUT_S" "the start of run byserial"
echo "${vm_line#@@started byserial }" >"$VM_OUT/byserial/started"
vm_await_settings "$VM_ANSWER_TIMEOUT_S" "$VM_OUT/byserial/settings.trace"
vm_emulate "$second" "$VM_OUT/byserial/emulator" --packages 2 --seed "$SEED"
vm_finish_run byserial "$RUN_LIMIT_S" "$VM_OUT/byserial"

vm_say "run count0: both adapters taken out"
vm_unplug 1
vm_unplug 2
vm_send wait-ports 0
vm_await '@@ports ' "$VM_ANSWER_TIMEOUT_S" "the ports to disappear"
[ "$vm_line" = "@@ports 0" ] || vm_die "the guest still has FTDI ports: $vm_line"
vm_send start count0
vm_await "@@started count0 " "$VM_ANSWER_TIMEOUT_S" "the start of run count0"
echo "${vm_line#@@started count0 }" >"$VM_OUT/count0/started"
vm_finish_run count0 "$RUN_LIMIT_S" "$VM_OUT/count0"

vm_poweroff
vm_say "session done in $SECONDS s"
