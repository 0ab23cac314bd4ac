#!/bin/sh
# An example station sequence: one unit through five test steps, each step's record tagged
# with the unit, the step and the station, so that the records join the sequencer's results.
#
#   sh station.sh SERIAL-NUMBER [PORT]      (PORT: COM7,115200 by default)
#
# Against the simulator and the demo's device (demo.rules beside this script):
#   export STEPTOOLS_PORT_DIR=$(mktemp -d)
#   steptools-devsim --pty COM7 --eol crlf --rules demo.rules &
#   STEPTOOLS_RECORD=steps.jsonl sh station.sh SN1234
#   jq -c 'select(.fields.unit == "SN1234") | {step: .fields.step, verdict}' steps.jsonl
set -u
unit=${1:?usage: station.sh SERIAL-NUMBER [PORT]}
port=${2:-COM7,115200}
station=$(hostname)
failed=0

# step ID PROGRAM ARGS...: runs one step with its record fields, at most 30 s (in the
# terminal's foreground, where its prompts can be answered), and reports
# it by the last line it printed (1 is a pass for every program in this sequence).
step() {
    id=$1
    shift
    fields=$(printf '{"unit":"%s","step":"%s","station":"%s"}' "$unit" "$id" "$station")
    out=$(STEPTOOLS_RECORD_FIELDS=$fields timeout --foreground 30 "$@")
    last=$(printf '%s\n' "$out" | tail -n 1)
    if [ "$last" = 1 ]; then
        echo "$id pass"
    else
        echo "$id FAIL ($last)"
        failed=$((failed + 1))
    fi
}

step S01 opquery_multi '!' '!' 'DEV 7' 'ID?' "$port"
step S02 opquery_multi '!' '!' 'LAMP ON' 'LAMP?' "$port"
step S03 opquery_multi_responses 'Boot test' '!' 'BOOT OK_SELFTEST OK_' 'STATUS?' "$port" 2 2 1
step S04 opquery '!' '!' H03040506 H0102 "$port"
step S05 serial "$port" 'ID?' 'Dev' x 0.5

echo "$unit: $failed failed"
[ "$failed" -eq 0 ]
