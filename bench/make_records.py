#!/usr/bin/env python3
"""Writes step records shaped like the programs' own, for the report's benchmark:
make_records.py COUNT FILE. A line of stations runs a 10-step sequence on many units;
about 6 % of runs fail and are retried. Each record is about 500 bytes."""
import json
import random
import sys

STEPS = [("S%02d" % (i + 1), prog, args) for i, (prog, args) in enumerate([
    ("opquery_multi", ["!", "!", "DEV 7", "ID?", "COM7,115200"]),
    ("opquery_multi", ["Lamp lit?", "Look at the lamp", "LAMP ON", "LAMP?", "COM7,115200"]),
    ("serial", ["COM7,115200", "VER?", "V1.2", "x", "0.5"]),
    ("opquery", ["!", "!", "H0102", "H0A0B", "COM7,115200"]),
    ("opquery_multi_responses", ["Boot", "!", "OK_READY_", "INIT", "COM7,115200"]),
    ("serial", ["COM7,115200", "getmac", "MAC 00:1a:2b:3c:4d:5e", "x", "0.5"]),
    ("opquery_multi", ["!", "!", "TEMP OK", "TEMP?", "10.0.0.7,23"]),
    ("serial", ["COM7,115200", "VOLT?", "3.3", "x", "0.5"]),
    ("opquery_multi", ["Fan running?", "!", "FAN ON", "FAN?", "COM7,115200"]),
    ("serial", ["COM7,115200", "SAVE", "OK", "x", "0.5"]),
])]
FAILURES = [("read", "", "read failed: nothing within 0.5 s"), ("read", "LAMP OFF\r", None),
            ("read", "TEMP HIGH\r\n", None), ("read", "V1.1\r", None)]


def main():
    count, path = int(sys.argv[1]), sys.argv[2]
    rnd = random.Random(7)
    written = 0
    unit = 0
    minute = 0  # the runs' clock, in seconds
    with open(path, "w") as out:
        while written < count:
            unit += 1
            station = "ICT-%d" % (unit % 8 + 1)
            for step, program, args in STEPS:
                for attempt in range(3):
                    minute += 1
                    failed = rnd.random() < 0.06
                    reply = "DEV 7\r"
                    error = None
                    if failed:
                        _, reply, error = FAILURES[rnd.randrange(len(FAILURES))]
                    at = 0.150 + rnd.random()
                    took = rnd.random() * 40
                    operator = rnd.random() * 3000 if "?" in args[0] and args[0] != "!" else 0.0
                    events = [{"at_ms": 0.134, "took_ms": 0.031, "kind": "send", "hex": "49443f0d", "text": "ID?\r",
                               "result": 4}]
                    read = {"at_ms": round(at, 3), "took_ms": round(took, 3), "kind": "read",
                            "hex": reply.encode().hex(), "text": reply, "result": len(reply)}
                    if error:
                        read["error"] = error
                    events.append(read)
                    seconds = minute  # one run a second: 1,000,000 runs in 12 days
                    record = {
                        "time": "2026-12-%02dT%02d:%02d:%02d.%03dZ" % (1 + seconds // 86400, seconds // 3600 % 24,
                                                                   seconds // 60 % 60, seconds % 60, minute % 1000),
                        "program": program, "args": args, "unit": "SN%06d" % unit,
                        "link": {"kind": "serial", "port": "COM7", "device": "/dev/ttyUSB0", "baud": 115200},
                        "open": 0, "events": events, "stdout": "0\n" if failed else "1\n",
                        "verdict": "fail" if failed else "pass", "exit": 0 if failed else 1,
                        "fields": {"step": step, "station": station},
                        "operator_ms": round(operator, 3), "ms": round(operator + at + took + 2, 3)}
                    out.write(json.dumps(record, separators=(",", ":")) + "\n")
                    written += 1
                    if not failed or written >= count:
                        break
                if written >= count:
                    break


if __name__ == "__main__":
    main()
