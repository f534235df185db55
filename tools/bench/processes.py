"""What the benchmarks in this folder share: the bound on one step and stopping a child."""

import os
import signal
import subprocess

LIMIT = 60.0  # upper bound for one step; reaching it fails the benchmark, it never paces it


def stop(proc):
    """Ends a child started by a benchmark: SIGTERM, then SIGKILL if it outlives LIMIT."""
    if proc.poll() is None:
        os.kill(proc.pid, signal.SIGTERM)
    try:
        proc.wait(timeout=LIMIT)
    except subprocess.TimeoutExpired:
        os.kill(proc.pid, signal.SIGKILL)
        proc.wait()
