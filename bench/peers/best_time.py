"""Timing shared by the reader peers: runs read(path) N times (N from the
command line, else the peer's default) and prints the best wall time in
seconds and the number of rows read."""
import sys
import time


def main(read, default_runs):
    path = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else default_runs
    best = None
    for _ in range(runs):
        t0 = time.perf_counter()
        rows = read(path)
        dt = time.perf_counter() - t0
        best = dt if best is None else min(best, dt)
    print(f"{best:.6f} {len(rows)}")
