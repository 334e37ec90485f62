#!/usr/bin/python3
"""Peer of BM_ReadRows/csv: Python's csv module on the decoded text of a
windows-1252 ';' file (bytes read, decoded, parsed into lists of fields).
Prints the best wall time of N runs in seconds."""
import csv
import io

import best_time


def read(path):
    with open(path, "rb") as f:
        data = f.read()
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        text = data.decode("cp1252", errors="replace")
    return list(csv.reader(io.StringIO(text, newline=""), delimiter=";"))


if __name__ == "__main__":
    best_time.main(read, 5)
