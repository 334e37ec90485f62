#!/usr/bin/python3
"""Peer of BM_ReadRows/xlsx: openpyxl in read-only mode reads every value of
the first sheet. Prints the best wall time of N runs in seconds."""
import sys
import time

import openpyxl


def read(path):
    wb = openpyxl.load_workbook(path, read_only=True, data_only=True)
    ws = wb.worksheets[0]
    rows = [list(r) for r in ws.iter_rows(values_only=True)]
    wb.close()
    return rows


def main():
    path = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    best = None
    for _ in range(runs):
        t0 = time.perf_counter()
        rows = read(path)
        dt = time.perf_counter() - t0
        best = dt if best is None else min(best, dt)
    print(f"{best:.6f} {len(rows)}")


if __name__ == "__main__":
    main()
