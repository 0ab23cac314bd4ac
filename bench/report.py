#!/usr/bin/env python3
"""The shift report over 1,000,000 records (about 500 MB, bench/make_records.py): wall time
and peak memory of each form, plain and compressed, from one run each."""
import gzip
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
REPORT = os.path.join(ROOT, "build", "bin", "steptools-report")
COUNT = 1_000_000


def run(args):
    """Seconds and peak RSS (MiB) of one run, its output discarded."""
    start = time.monotonic()
    process = subprocess.Popen([REPORT] + args, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    seconds = time.monotonic() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"steptools-report {' '.join(args)} failed")
    return seconds, usage.ru_maxrss / 1024


def main():
    work = tempfile.mkdtemp()
    try:
        records = os.path.join(work, "steps.jsonl")
        subprocess.run([sys.executable, os.path.join(ROOT, "bench", "make_records.py"), str(COUNT), records], check=True)
        with open(records, "rb") as plain, gzip.open(records + ".1.gz", "wb", compresslevel=6) as packed:
            shutil.copyfileobj(plain, packed, 1 << 20)
        size = os.path.getsize(records) / 1e6
        packed = os.path.getsize(records + ".1.gz") / 1e6
        rows = [
            (f"text, {COUNT:,} records, {size:.0f} MB", [records]),
            ("--json", ["--json", records]),
            ("--html", ["--html", os.path.join(work, "shift.html"), records]),
            ("--where station=ICT-3 --since (a selection)", ["--where", "station=ICT-3", "--since", "2026-12-05", records]),
            (f"text, the same records gzip-compressed ({packed:.0f} MB)", [records + ".1.gz"]),
        ]
        print(f"{'steptools-report':55} {'seconds':>8} {'peak RSS MiB':>13}")
        for name, args in rows:
            seconds, rss = run(args)
            print(f"{name:55} {seconds:8.2f} {rss:13.1f}")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
