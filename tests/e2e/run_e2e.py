#!/usr/bin/python3
"""Runs the end-to-end suite for CTest: one clear line and exit status 77 when it cannot run.

Usage: run_e2e.py --halyard PATH [--deadline SECONDS] [pytest arguments...]

pytest runs as a child with a deadline shorter than CTest's time-out: CTest kills a test that runs
over with SIGKILL, which leaves no chance to clean up, so the child is interrupted first (its
finalizers remove the topology) and whatever an interrupted child still left is swept afterwards.
"""

import argparse
import os
import signal
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from halyard_e2e import prereq, topology  # noqa: E402

SKIPPED = 77


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--halyard", required=True)
    parser.add_argument("--deadline", type=float, default=float(os.environ.get("HALYARD_E2E_DEADLINE", 540)))
    options, pytest_args = parser.parse_known_args()

    reason = prereq.skip_reason(options.halyard)
    if reason:
        print(f"e2e: skipped: {reason}", flush=True)
        return SKIPPED
    def log(message):
        print(f"e2e: {message}", flush=True)

    topology.sweep_stale(log)
    env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")
    child = subprocess.Popen(
        [sys.executable, "-m", "pytest", "-c", str(HERE / "pytest.ini"), "--rootdir", str(HERE),
         f"--halyard={options.halyard}", *pytest_args],
        cwd=str(HERE), env=env,
    )

    # SIGTERM, not SIGINT: a child started in the background may have inherited SIGINT ignored.
    def forward(signum, frame):
        child.send_signal(signal.SIGTERM)

    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, forward)
    try:
        code = child.wait(timeout=options.deadline)
    except subprocess.TimeoutExpired:
        log(f"deadline of {options.deadline:.0f}s passed; interrupting the suite")
        child.send_signal(signal.SIGTERM)
        try:
            code = child.wait(timeout=90)
        except subprocess.TimeoutExpired:
            child.kill()
            code = child.wait()
        code = code or 1
    topology.sweep_stale(log)
    if code == 5:
        log("no tests were collected")
        return 1
    return code


if __name__ == "__main__":
    sys.exit(main())
