#!/usr/bin/python3
"""Peer of BM_ReadRows/csv: Python's csv module on the decoded text of a
windows-1252 ';' file (bytes read, decoded, parsed into lists of fields).
Prints the best wall time of N runs in seconds."""
import csv
import io
import sys
import time


def read(path):
    with open(path, "rb") as f:
        data = f.read()
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        text = data.decode("cp1252", errors="replace")
    return list(csv.reader(io.StringIO(text, newline=""), delimiter=";"))


def main():
    path = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    best = None
    for _ in range(runs):
        t0 = time.perf_counter()
        rows = read(path)
        dt = time.perf_counter() - t0
        best = dt if best is None else min(best, dt)
    print(f"{best:.6f} {len(rows)}")


if __name__ == "__main__":
    main()
