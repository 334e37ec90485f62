#!/usr/bin/python3
"""Peer of BM_ReadRows/xlsx: openpyxl in read-only mode reads every value of
the first sheet. Prints the best wall time of N runs in seconds."""
import openpyxl

import best_time


def read(path):
    wb = openpyxl.load_workbook(path, read_only=True, data_only=True)
    ws = wb.worksheets[0]
    rows = [list(r) for r in ws.iter_rows(values_only=True)]
    wb.close()
    return rows


if __name__ == "__main__":
    best_time.main(read, 1)
