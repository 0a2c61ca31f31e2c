#!/usr/bin/env python3
"""A reader of a run's HDF5 file while the run goes on, with h5py in SWMR mode.

Usage: hdf5_swmr_reader.py UIACQ_EMULATE UIACQ

Runs uiacq --format hdf5 against the emulator at the wire's pace, opens the
file as soon as it is there and reads every package as start_ns (written
last) says it is whole. Each package read during the run must be the one
the finished file holds, and the reader must have seen the file grow.
Exit status 77 (a skip) where h5py or numpy is missing, unless CI is set.
"""
import glob
import os
import signal
import subprocess
import sys
import tempfile
import time

try:
    import h5py
    import numpy as np
except ImportError as error:
    print(f"hdf5_swmr_reader: {error} (Debian: python3-h5py python3-numpy)", file=sys.stderr)
    sys.exit(1 if os.environ.get("CI") else 77)

PACKAGES = 12
# start_ns first: the writer grows it after the sample sets and package, so
# once its extent is read, theirs (read after) cannot be smaller.
NAMES = ("start_ns", "u", "i", "u_old", "i_old", "package")


def fail(text):
    print(f"hdf5_swmr_reader: {text}", file=sys.stderr)
    sys.exit(1)


def wait_for_file(folder, run):
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        found = glob.glob(os.path.join(folder, "*.h5"))
        if found:
            return found[0]
        if run.poll() is not None:
            fail(f"the run ended ({run.returncode}) before its file was there")
        time.sleep(0.01)
    fail("no .h5 file after 30 s")


def read_during_run(path, run):
    """The packages as a reader saw them, and the counts it saw."""
    seen, counts = [], set()
    deadline = time.monotonic() + 60
    # The datasets exist before SWMR writing starts; opening may still race
    # the writer's first flush, so it is tried a few times.
    for attempt in range(100):
        try:
            f = h5py.File(path, "r", libver="latest", swmr=True)
            break
        except OSError:
            time.sleep(0.02)
    else:
        fail(f"cannot open {path} while the run goes on")
    with f:
        while time.monotonic() < deadline:
            ended = run.poll() is not None
            f["start_ns"].refresh()
            whole = f["start_ns"].shape[0]
            for name in NAMES[1:]:
                f[name].refresh()
            counts.add(whole)
            if f["u"].shape[0] < whole or f["i_old"].shape[0] < whole:
                fail(f"start_ns says {whole} packages, the samples have fewer")
            while len(seen) < whole:
                r = len(seen)
                seen.append({name: np.array(f[name][r]) for name in NAMES})
            if ended:
                return seen, counts
            time.sleep(0.02)
    fail("the run did not end within 60 s")


def main():
    emulate, uiacq = sys.argv[1:3]
    with tempfile.TemporaryDirectory() as work:
        run = subprocess.Popen(
            [emulate, "--packages", str(PACKAGES), "--end", "--run", "--",
             uiacq, "--data", "data", "--format", "hdf5"],
            cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
            start_new_session=True)
        try:
            path = wait_for_file(os.path.join(work, "data"), run)
            seen, counts = read_during_run(path, run)
        finally:
            if run.poll() is None:
                # uiacq too: left alone without its emulator it would wait
                # for packages, holding stderr open, for ever.
                os.killpg(run.pid, signal.SIGKILL)
            err = run.stderr.read().decode(errors="replace")
            run.wait()
        if run.returncode != 0:
            fail(f"the run ended with {run.returncode}: {err}")
        with h5py.File(path, "r") as f:
            if f["start_ns"].shape[0] != PACKAGES or f["u"].shape != (PACKAGES, 2400):
                fail(f"the file holds {f['start_ns'].shape[0]} packages, not {PACKAGES}")
            if list(f["package"][:]) != list(range(PACKAGES)):
                fail(f"package holds {list(f['package'][:])}, not the numbers 0 to {PACKAGES - 1}")
            for r, package in enumerate(seen):
                for name in NAMES:
                    if not np.array_equal(package[name], f[name][r]):
                        fail(f"{name}[{r}] as read during the run differs from the finished file's")
        growing = counts - {0, PACKAGES}
        if len(growing) < 2:
            fail(f"the reader saw only the counts {sorted(counts)}: it did not read while the run went on")
        print(f"hdf5_swmr_reader: {len(seen)} packages read during the run, counts seen {sorted(counts)}")


if __name__ == "__main__":
    main()
