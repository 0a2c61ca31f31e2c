#!/usr/bin/env python3
"""A subscriber of uiacq --publish in Python, as the README's: pyzmq and numpy.

Usage: publish_python_subscriber.py UIACQ_EMULATE UIACQ

Runs uiacq --data data --publish ipc://... against the emulator at the
wire's pace, with a subscriber connected before the first package. Every
header must be JSON with the contract's fields, seq 0, 1, ... without a
gap, and each written package's four frames, read as little-endian int32,
must be the samples of the run's own text files.
Exit status 77 (a skip) where zmq or numpy is missing, unless CI is set.
"""
import json
import os
import subprocess
import sys
import tempfile
import threading

try:
    import numpy as np
    import zmq
except ImportError as error:
    print(f"publish_python_subscriber: {error} (Debian: python3-zmq python3-numpy)", file=sys.stderr)
    sys.exit(1 if os.environ.get("CI") else 77)

PACKAGES = 4
FIELDS = {"seq", "number", "status", "start_ns", "stop_ns", "bytes", "skipped", "run", "device"}


def fail(text):
    print(f"publish_python_subscriber: {text}", file=sys.stderr)
    sys.exit(1)


def main(emulate, uiacq):
    with tempfile.TemporaryDirectory() as folder:
        endpoint = f"ipc://{folder}/bench"
        sub = zmq.Context().socket(zmq.SUB)
        sub.setsockopt(zmq.RECONNECT_IVL, 10)
        sub.setsockopt(zmq.SUBSCRIBE, b"")
        sub.setsockopt(zmq.RCVTIMEO, 60000)
        sub.connect(endpoint)
        messages = []

        def receive():
            try:
                while len(messages) < PACKAGES + 1:  # and the end package
                    messages.append(sub.recv_multipart())
            except zmq.Again:
                pass

        receiver = threading.Thread(target=receive)
        receiver.start()
        run = subprocess.run([emulate, "--packages", str(PACKAGES), "--end", "--run", "--",
                              uiacq, "--data", "data", "--quiet", "--publish", endpoint],
                             cwd=folder, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300)
        if run.returncode != 0:
            fail(f"the run ended with {run.returncode}: {run.stderr}")
        receiver.join()
        if len(messages) != PACKAGES + 1:
            fail(f"{len(messages)} messages, not {PACKAGES + 1}")
        runs = set()
        for seq, (header, *frames) in enumerate(messages):
            h = json.loads(header.decode("utf-8"))
            if not FIELDS <= h.keys():
                fail(f"message {seq} lacks {FIELDS - h.keys()}")
            if h["seq"] != seq or h["number"] != seq:
                fail(f"message {seq} has seq {h['seq']}, number {h['number']}")
            runs.add(h["run"])
            if seq == PACKAGES:
                if h["status"] != "wrong_length" or h["bytes"] != 2 or frames:
                    fail(f"the end package: {h}, {len(frames)} frames")
                continue
            if h["status"] != "written" or h["bytes"] != 24002 or len(frames) != 4:
                fail(f"package {seq}: {h}, {len(frames)} frames")
            for name, frame in zip(("u", "i", "u_old", "i_old"), frames):
                samples = np.frombuffer(frame, dtype="<i4")
                channel, old = name.split("_")[0], name.endswith("_old")
                path = os.path.join(folder, "data", f"{channel}{seq:02d}{'_old' if old else ''}.txt")
                with open(path) as text:
                    expected = np.array([int(line) for line in text], dtype=np.int64)
                if samples.shape != (2400,) or not np.array_equal(samples.astype(np.int64), expected):
                    fail(f"package {seq}: {name} is not {path}")
        if len(runs) != 1:
            fail(f"the messages name {len(runs)} runs")
    print(f"publish_python_subscriber: {PACKAGES} packages and the end package, exact")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        fail("usage: publish_python_subscriber.py UIACQ_EMULATE UIACQ")
    main(sys.argv[1], sys.argv[2])
