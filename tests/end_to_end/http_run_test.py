#!/usr/bin/env python3
"""uiacq --http during a run of known packages over a pseudo-terminal.

Usage: http_run_test.py UIACQ_EMULATE UIACQ

The emulator sends bursts of packages with pauses between; uiacq records
into a FIFO, so that the run waits (state "waiting") until the test opens
it. The test checks, in that order:
- a port that is taken ends the run with status 4 before anything is made;
- while the run waits: /api/status answers "waiting", /api/packages/latest
  is 404, /metrics counts nothing; unknown paths are 404;
- a stalled /events viewer (connected, never read) and bad requests
  (garbage, a huge header, a body on a GET) get error statuses or are
  closed, and the run loses nothing: every package is written, the
  emulator dropped no byte, the summary skipped none;
- a good /events viewer gets one "package" event per package from its
  first on, in order,
  with the four arrays equal to the package's files; the end package as
  "wrong_length";
- in a pause between bursts: /api/status equals /metrics and index.csv,
  /api/packages/latest is the last package's files, and the stalled
  viewer's lost events are counted.
"""
import datetime
import http.client
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

BURST = 6
PATIENCE = 30  # seconds, for what should come quickly


def fail(text):
    print(f"http_run_test: {text}", file=sys.stderr)
    sys.exit(1)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def get(port, path):
    """(status, content type, body) of GET path."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        connection.request("GET", path)
        response = connection.getresponse()
        return response.status, response.getheader("Content-Type"), response.read()
    finally:
        connection.close()


def until(condition, what, limit=PATIENCE):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.02)
    fail(f"{what}: not within {limit} s")


def answering(port):
    try:
        return get(port, "/api/status")
    except OSError:
        return None


def metrics(text):
    values = {}
    for line in text.decode().splitlines():
        if line and not line.startswith("#"):
            name, value = line.split()
            values[name] = float(value)
    return values


def samples(path):
    with open(path) as f:
        return [int(line) for line in f]


class event_reader(threading.Thread):
    """Reads /events, keeping each package event's data."""

    def __init__(self, port):
        super().__init__(daemon=True)
        self.events = []
        self.lock = threading.Lock()
        self.response = None
        self.connection = http.client.HTTPConnection("127.0.0.1", port, timeout=PATIENCE)
        self.connection.request("GET", "/events")
        self.response = self.connection.getresponse()

    def run(self):
        name, data = None, []
        try:
            for raw in self.response:
                line = raw.decode().rstrip("\r\n")
                if line.startswith("event: "):
                    name = line[7:]
                elif line.startswith("data: "):
                    data.append(line[6:])
                elif line == "":
                    if name == "package":
                        with self.lock:
                            self.events.append(json.loads("\n".join(data)))
                    name, data = None, []
        except (OSError, http.client.HTTPException, ValueError):
            pass

    def count(self):
        with self.lock:
            return len(self.events)


def bad_requests(port):
    """Garbage, a huge header, a body on a GET: each gets an error status or is closed."""
    cases = [
        ("garbage", b"\x00\xff\x16\x03 not http at all\r\n\r\n"),
        ("huge header", b"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + b"a" * 200000 + b"\r\n\r\n"),
        ("huge body", b"POST /api/status HTTP/1.1\r\nHost: x\r\nContent-Length: 10000000\r\n\r\n" + b"b" * 65536),
        ("bad method", b"DELETE /api/status HTTP/1.1\r\nHost: x\r\n\r\n"),
        ("unknown path", b"GET /../../etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n"),
    ]
    for name, request in cases:
        with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
            try:
                s.sendall(request)
                reply = s.recv(200)
            except (ConnectionResetError, BrokenPipeError):
                reply = b""
            status = reply.split(b" ")[1] if reply.startswith(b"HTTP/1.1 ") else b""
            if reply and not (status.startswith(b"4") or status.startswith(b"5")):
                fail(f"{name}: answered {reply[:40]!r}, not an error status")


def stalled_viewer(port):
    """An /events connection that is never read, with a small receive buffer."""
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.connect(("127.0.0.1", port))
    s.sendall(b"GET /events HTTP/1.1\r\nHost: x\r\n\r\n")
    return s


def port_taken(uiacq):
    """A port another program listens on ends the run (4) before anything is made."""
    with tempfile.TemporaryDirectory() as work, socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = taken.getsockname()[1]
        run = subprocess.run([uiacq, "--replay", "/dev/null", "--data", "data", "--http", str(port)], cwd=work,
                             stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=PATIENCE)
        lines = run.stderr.splitlines()
        if run.returncode != 4 or len(lines) != 1 or f"cannot listen on 127.0.0.1:{port}" not in lines[0] or \
                os.path.exists(os.path.join(work, "data")):
            fail(f"with the port taken: exit {run.returncode}, {run.stderr!r}")


def main():
    emulate, uiacq = sys.argv[1:3]
    port_taken(uiacq)
    port = free_port()
    with tempfile.TemporaryDirectory() as work:
        fifo = os.path.join(work, "record.fifo")
        os.mkfifo(fifo)
        run = subprocess.Popen(
            [emulate, "--packages", "0", "--end", "--burst", str(BURST), "--pause", "4000", "--run", "--",
             uiacq, "--data", "data", "--record", fifo, "--http", f"127.0.0.1:{port}"],
            cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
            start_new_session=True)
        drain = None
        try:
            # The run waits for the record's reader: the server answers meanwhile.
            status, kind, body = until(lambda: answering(port), "the server answering")
            state = json.loads(body)
            if status != 200 or kind != "application/json" or state["state"] != "waiting":
                fail(f"while the run waits: {status} {kind} {body[:200]!r}")
            for key in ("packages_written", "packages_rejected", "bytes_skipped"):
                if state[key] != 0:
                    fail(f"while the run waits: {key} is {state[key]}")
            if state["last_package"] is not None or state["data"] != "data" or state["format"] != "text":
                fail(f"while the run waits: {state}")
            if get(port, "/api/packages/latest")[0] != 404:
                fail("/api/packages/latest before the first package is not 404")
            if metrics(get(port, "/metrics")[2])["uiacq_packages_written_total"] != 0:
                fail("/metrics counts packages before the first one")
            for path in ("/nothing", "/api", "/api/packages/0", "/events/x"):
                if get(port, path)[0] != 404:
                    fail(f"{path} is not 404")

            stalled = stalled_viewer(port)
            bad_requests(port)

            # The record's reader: the run goes on.
            def take_record():
                with open(fifo, "rb") as f:
                    while f.read(65536):
                        pass
            drain = threading.Thread(target=take_record, daemon=True)
            drain.start()
            # The good viewer once the packages that came while the run waited
            # are taken (they come at once, faster than a viewer may read).
            until(lambda: json.loads(get(port, "/api/status")[2])["packages_written"] > 0, "a first package")
            good = event_reader(port)
            good.start()

            until(lambda: good.count() >= BURST, f"{BURST} events")
            bad_requests(port)
            # A still moment (the emulator's pauses): the same package count
            # before and after the other reads. Under load a burst may still
            # be coming in, so it is looked for a few times.
            def still():
                before = json.loads(get(port, "/api/status")[2])
                counted = metrics(get(port, "/metrics")[2])
                with open(os.path.join(work, "data", "index.csv")) as f:
                    rows = [line.split(",") for line in f.read().splitlines()[1:]]
                latest = get(port, "/api/packages/latest")
                after = json.loads(get(port, "/api/status")[2])
                same = before["packages_written"] == after["packages_written"] == len(rows) and \
                    before["last_package"]["number"] == after["last_package"]["number"]
                return (after, counted, rows, latest) if same else None
            state, counted, rows, (status, kind, body) = until(still, "a moment between bursts")
            if state["state"] != "receiving" or len(rows) < BURST:
                fail(f"in the pause: {state} with {len(rows)} rows in index.csv")
            last = rows[-1]
            seen = state["last_package"]
            if (seen["number"], seen["start_utc"], seen["stop_utc"]) != (int(last[0]), last[1], last[2]):
                fail(f"last_package {state['last_package']} is not index.csv's {last}")
            for name, key in (("uiacq_packages_written_total", "packages_written"),
                              ("uiacq_packages_rejected_total", "packages_rejected"),
                              ("uiacq_bytes_skipped_total", "bytes_skipped")):
                if counted[name] != state[key]:
                    fail(f"/metrics {name} {counted[name]} differs from /api/status {key} {state[key]}")
            start = datetime.datetime.strptime(last[1], "%Y-%m-%dT%H:%M:%S.%fZ").replace(
                tzinfo=datetime.timezone.utc).timestamp()
            if abs(counted["uiacq_last_package_timestamp_seconds"] - start) > 1e-5:
                fail(f"uiacq_last_package_timestamp_seconds {counted['uiacq_last_package_timestamp_seconds']}"
                     f" is not {last[1]}")
            latest = json.loads(body)
            number = int(last[0])
            if status != 200 or kind != "application/json" or latest["number"] != number:
                fail(f"/api/packages/latest: {status} {kind} number {latest.get('number')}, not {number}")
            for name in ("u", "i", "u_old", "i_old"):
                if latest[name] != samples(os.path.join(work, "data", f"{name[0]}{number:02d}{name[1:]}.txt")):
                    fail(f"/api/packages/latest {name} differs from the package's file")
            # The stalled viewer's buffer fills up: its events are lost, counted.
            until(lambda: json.loads(get(port, "/api/status")[2])["events_dropped"] >= 1,
                  "an event lost by the stalled viewer")
            state = json.loads(get(port, "/api/status")[2])

            # The end: a first SIGTERM makes the emulator send the end package.
            os.kill(run.pid, signal.SIGTERM)
            until(lambda: run.poll() is not None, "the run's end")
            stalled.close()
        finally:
            if run.poll() is None:
                os.killpg(run.pid, signal.SIGKILL)
            err = run.stderr.read().decode(errors="replace")
            run.wait()
        # uiacq ends by the end package the emulator sends at SIGTERM; the
        # emulator itself may then tell of the signal (143).
        if run.returncode not in (0, 128 + signal.SIGTERM) or "1 rejected (wrong length)" not in err:
            fail(f"the run ended with {run.returncode}: {err}")
        good.join(PATIENCE)
        with open(os.path.join(work, "data", "index.csv")) as f:
            rows = [line.split(",") for line in f.read().splitlines()[1:]]
        written = [r for r in rows if r[5] == "written"]
        if " 0 bytes dropped" not in err or "0 bytes skipped between packages" not in err:
            fail(f"the run lost bytes while the viewers were there: {err}")
        if len(written) < BURST or rows[-1][5] != "wrong_length":
            fail(f"index.csv: {rows}")
        # Every package from the viewer's first on, in order.
        numbers = [e["number"] for e in good.events]
        first = numbers[0] if numbers else 0
        if numbers != [int(r[0]) for r in rows][first:]:
            fail(f"the events' numbers {numbers} are not index.csv's {[r[0] for r in rows]}")
        for event, row in zip(good.events, rows[first:]):
            if event["status"] != row[5] or event["start_utc"] != row[1] or event["stop_utc"] != row[2]:
                fail(f"event {event['number']} {event['status']} differs from its row {row}")
            if event["status"] != "written":
                continue
            for name in ("u", "i", "u_old", "i_old"):
                path = os.path.join(work, "data", f"{name[0]}{event['number']:02d}{name[1:]}.txt")
                if event[name] != samples(path):
                    fail(f"event {event['number']}: {name} differs from {path}")
        print(f"http_run_test: {len(good.events)} events, {state['events_dropped']} lost by the stalled viewer")


if __name__ == "__main__":
    main()
