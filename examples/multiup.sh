#!/bin/sh
# An example multi-up station: up to four units in a fixture, one port each, tested at once
# with one sequence per slot. Every popup of a slot names its unit (STEPTOOLS_UNIT), so the
# operator knows which unit a question is about; every record carries the unit, the slot and
# the step (STEPTOOLS_RECORD_FIELDS), so the records join the sequencer's results.
#
#   sh multiup.sh SERIAL-NUMBER...        (slot n on port COMn at 115200 baud)
#
# Against the simulator, four units with the demo's device (demo.rules beside this script):
#   export STEPTOOLS_PORT_DIR=$(mktemp -d)
#   for n in 1 2 3 4; do steptools-devsim --pty COM$n --eol crlf --rules demo.rules & done
#   STEPTOOLS_RECORD=steps.jsonl sh multiup.sh SN0001 SN0002 SN0003 SN0004
#   jq -c '{unit, step: .fields.step, verdict}' steps.jsonl
#
# The four questions come up side by side (gui) or take turns on this terminal (tty).
set -u
[ $# -ge 1 ] && [ $# -le 4 ] || { echo "usage: multiup.sh SERIAL-NUMBER... (one to four units)" >&2; exit 2; }
station=$(hostname)
results=$(mktemp -d)

# step SLOT SERIAL ID PROGRAM ARGS...: one step of one slot, with its unit and record
# fields, at most 30 s. --foreground keeps the step in the terminal's foreground job, where
# its prompts can be answered. Prints the step's last output line.
step() {
    slot=$1 serial=$2 id=$3
    shift 3
    fields=$(printf '{"unit":"%s","slot":%s,"step":"%s","station":"%s"}' "$serial" "$slot" "$id" "$station")
    STEPTOOLS_UNIT="Slot $slot · $serial" STEPTOOLS_RECORD_FIELDS=$fields timeout --foreground 30 "$@" | tail -n 1
}

# sequence SLOT SERIAL: the unit's steps; the first that does not pass ends it.
sequence() {
    slot=$1 serial=$2 port="COM$1,115200"
    for id in S01 S02 S03; do
        case $id in
            S01) out=$(step "$slot" "$serial" S01 opquery_multi '!' '!' 'DEV 7' 'ID?' "$port") ;;
            S02) out=$(step "$slot" "$serial" S02 opquery_multi 'Is the LED of this unit green?' '!' 'LAMP ON' 'LAMP?' "$port") ;;
            S03) out=$(step "$slot" "$serial" S03 serial "$port" 'ID?' 'Dev' x 0.5) ;;
        esac
        if [ "$out" != 1 ]; then
            echo "Slot $slot · $serial: FAIL at $id ($out)" >"$results/$slot"
            return
        fi
    done
    echo "Slot $slot · $serial: pass" >"$results/$slot"
}

slot=0
for serial in "$@"; do
    slot=$((slot + 1))
    sequence "$slot" "$serial" &
done
wait

failed=0
for n in $(seq 1 "$slot"); do
    cat "$results/$n"
    grep -q ': pass$' "$results/$n" || failed=$((failed + 1))
done
rm -rf "$results"
echo "$failed of $slot units failed"
[ "$failed" -eq 0 ]
