#!/usr/bin/python3
"""End-to-end figures of uiacq: the whole program against the device emulator
on a pseudo-terminal, measured with /usr/bin/time -v and /proc. Prints a
Markdown summary on standard output; progress and failed checks go to
standard error. A few minutes for all measurements.

    bench/figures.py [--before BEFORE_DIR] [BUILD_DIR [MEASUREMENT]...]

BUILD_DIR (default ./build) must hold uiacq, uiacq-emulate, uiacq-compare
and uiacq_bench:
  cmake -S . -B build && cmake --build build --target uiacq uiacq-emulate uiacq-compare uiacq_bench -j2
--before names the build of an earlier version (the same four programs),
measured in the same run, round by round alternating with BUILD_DIR, so
that both meet the same machine; the summary sets them side by side.
Needs GNU time at /usr/bin/time (Debian: sudo apt-get install time).

MEASUREMENT, all of them when none is named (each runs in a folder of its
own under a temporary directory, removed at the end):
  ceiling  300 packages, emulator --fast: packages/s with all files written;
           brings copy along, since its target is also a share of the copy
  copy     the same stream copied by head -c from the port (which this
           script purges first, as uiacq does): the pseudo-terminal's own
           ceiling, which the program's is a share of
  wire     40 packages at 950000 baud: CPU per package, % of one core and
           wake-ups per second (voluntary context switches, all threads)
  record   the same wire-pace run with --record FILE --data DIR
  idle     10 s without bytes on the open port: % of one core, wake-ups
  prompt   10 s at "Press any key..." with a pipe held open: % of one core
  stall    ./data/u00.txt a named pipe nobody opens for 20 s while 120
           packages arrive at wire pace: every byte must get through
  alloc    heap allocations per package (heaptrack, when installed): runs
           of 10 and 40 packages, the difference over 30
  bench    the micro-benchmarks of uiacq_bench
  replay   uiacq --replay of a record of 1000 packages (the emulator's
           seeded noisy waves, recorded once by a live run at --fast):
           packages/s with the text files, which must equal the live run's
  profile  where a replay's time goes: callgrind's instructions by
           function (perf's where it counts instructions)
  formats  a run (--data) with the text files and with --format hdf5, side
           by side: the ceiling (300 packages, --fast) and CPU at wire pace
           (40 packages); every package must be written
  hdf5     HDF5 against its own pace: uiacq_hdf5_bare (the after build's;
           bench/hdf5_bare.cpp, no code of ours) appending the replay's
           packages at the run file's layout, uncompressed and at deflate
           6, beside uiacq --replay of the same record --format hdf5
           (and --compress 6), whose sample sets must equal the bare
           program's source, and a live run --format hdf5 at the ceiling;
           targets: each replay at least 80 % of the bare figure
  publish  --publish (ipc, on this host): at wire pace, the CPU a run with
           no subscriber adds to the same run without --publish, and the
           latency from a package's stop byte (its stop_ns) to a pyzmq
           subscriber's receipt (99th percentile); a replay of the replay's
           record through --publish (from a FIFO, written once the
           subscriber is connected): packages/s at the subscriber, which
           must miss no seq
  http     --http at wire pace (120 packages, --data): uiacq's CPU without a
           viewer and with one reading /events (the difference is one
           viewer's cost), how long after its stop byte each package's
           event reached the viewer, and the page with its scripts gzipped
ceiling, copy, wire, record, replay, formats, hdf5, publish and http run ROUNDS times (default 3;
environment variable ROUNDS) and give their median; the others run once per
build. The peak resident memory is the largest of the ceiling, wire and
stall runs' (of those that ran); the ceiling run fills the reader's buffer.
Naming one re-runs it alone, e.g. after a run that other work disturbed:
each measurement reports how busy the machine was meanwhile.

Exit status: 0 when every check passed and every target was met, 1 when
not, 2 on a wrong command line or when something needed is missing.
"""

import csv
import operator
import os
import re
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty
from collections import defaultdict, namedtuple
from pathlib import Path

CEILING_PACKAGES = 300
WIRE_PACKAGES = 40
STALL_PACKAGES = 120
HTTP_PACKAGES = 120  # a viewer's cost is a few clock ticks: a longer run than wire's
STALL_S = 20
WINDOW_S = 10  # the idle and prompt windows
IDLE_PAUSE_MS = 13000  # the emulator's pause that makes the idle window
ALLOC_PACKAGES = (10, 40)
LINES = 2400
PACKAGE_BYTES = 24002
END_BYTES = 2  # the end package: a start and a stop byte
BENCH_MIN_TIME = 0.2
REPLAY_PACKAGES = 1000
PROFILE_PACKAGES = 200  # of the replay's record, under the profiler
RUN_TIMEOUT_S = 600  # no run takes more than a minute; a hung one is ended

Target = namedtuple("Target", "op limit text")
TARGETS = {
    "ceiling_rate": Target(">=", 1200, "≥ 1200 packages/s"),
    "ceiling_share": Target(">=", 50, "≥ 50 %"),  # of the plain copy, same run
    "wire_pct": Target("<=", 0.5, "≤ 0.5 %"),  # of one core
    "wire_wakeups": Target("<=", 30, "≤ 30 /s"),
    "idle_pct": Target("<=", 0.2, "≤ 0.2 %"),
    "prompt_pct": Target("<=", 1, "≤ 1 %"),
    "peak_rss": Target("<=", 12 * 1024, "≤ 12 MiB"),  # KiB
    "stall_dropped": Target("==", 0, "0"),  # bytes
    "alloc_own_per_package": Target("<=", 0, "0"),  # heap allocations
    "replay_rate": Target(">=", 2000, "≥ 2000 packages/s"),
    "publish_idle_cost": Target("<=", 0.2, "≤ +0.2 points"),  # of one core, no subscriber, wire pace
    "publish_latency_p99": Target("<=", 5, "≤ 5 ms"),
    "publish_replay_rate": Target(">=", 1000, "≥ 1000 packages/s"),
    "publish_replay_lost": Target("==", 0, "0"),
    "http_viewer_pp": Target("<=", 0.2, "≤ 0.2 points"),  # of one core, one /events viewer
    "http_latency_ms": Target("<=", 1000, "≤ 1000 ms"),  # stop byte to the event at the viewer, worst
    "http_page_gzip": Target("<=", 60 * 1024, "≤ 60 KB"),  # the page, its script and style, gzip -9
}
HDF5_SHARE = 0.8  # a replay into HDF5 against the bare library's pace
COMPRESS_LEVEL = 6
OPERATORS = {">=": operator.ge, "<=": operator.le, "==": operator.eq}

MEASUREMENTS = ("ceiling", "copy", "wire", "record", "idle", "prompt", "stall",
                "alloc", "bench", "replay", "profile", "formats", "hdf5", "publish", "http")
REPEATED = {"ceiling", "copy", "wire", "record", "replay", "formats", "hdf5", "publish", "http"}
PROGRAMS = ("uiacq", "uiacq-emulate", "uiacq-compare", "uiacq_bench")
TIME = "/usr/bin/time"
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
CORES = len(os.sched_getaffinity(0))

work = None  # the temporary folder of this run


def say(text):
    print(f"figures.py: {text}", file=sys.stderr, flush=True)


class Results:
    """The figures taken, as text, several per name when repeated; the notes
    for the details (the last of each); the failed checks."""

    def __init__(self):
        self.figures = defaultdict(list)
        self.notes = {}
        self.failures = 0
        self.profile_top = []  # (share, function) of the profiled replay

    def record(self, side, name, text):
        self.figures[side, name].append(text)

    def median(self, side, name):
        values = [float(v) for v in self.figures.get((side, name), [])]
        return statistics.median(values) if values else None

    def all_of(self, side, name):
        return ", ".join(self.figures.get((side, name), []))

    def note(self, side, name, text):
        self.notes[side, name] = text

    def note_of(self, side, name):
        return self.notes.get((side, name), "")


results = Results()


def fail(text):
    say(f"FAILED: {text}")
    results.failures += 1


class Build:
    """The programs of one side, before or after."""

    def __init__(self, side, directory):
        self.side = side
        self.dir = directory
        self.uiacq = directory / "uiacq"
        self.emulate = directory / "uiacq-emulate"
        self.compare = directory / "uiacq-compare"
        self.bench = directory / "uiacq_bench"
        self._help = None

    def helps_with(self, text):
        """Whether this uiacq's --help names TEXT (an earlier build may lack an option)."""
        if self._help is None:
            run = subprocess.run([self.uiacq, "--help"], stdin=subprocess.DEVNULL,
                                 capture_output=True, text=True)
            self._help = run.stdout if run.returncode == 0 else ""
        return text in self._help


# The machine and /proc ---------------------------------------------------------

def load_average():
    return " ".join(Path("/proc/loadavg").read_text().split()[:3])


def machine_counters():
    """The machine's CPU counters (all cores, in clock ticks): busy, total, steal."""
    first = Path("/proc/stat").read_text().split("\n", 1)[0].split()
    user, nice, system, idle, iowait, irq, softirq, steal = (int(v) for v in first[1:9])
    busy = user + nice + system + irq + softirq + steal
    return busy, busy + idle + iowait, steal


class MachineWatch:
    """How busy the machine was since this was made, every process counted,
    ours too; with the load average before."""

    def __init__(self, load_before=None):
        self.load_before = load_before or load_average()
        self.counters = machine_counters()

    def busy(self):
        busy, total, steal = (b - a for a, b in zip(self.counters, machine_counters()))
        total = max(total, 1)
        return (f"{100 * busy / total:.0f} % of its {CORES} cores busy "
                f"(steal {100 * steal / total:.0f} %), load average before {self.load_before}")


def cpu_ticks(pid):
    """utime + stime of a process (all its threads) in clock ticks; None when
    it is gone. The fields after the command name, which may hold spaces and
    parentheses, are counted from the last ')'."""
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return None
    fields = stat[stat.rindex(")") + 2:].split()
    return int(fields[11]) + int(fields[12])


def voluntary_switches(pid):
    """Voluntary context switches of all threads of a process (the threads
    alive now): the times it went to sleep and was woken."""
    total = 0
    for status in Path(f"/proc/{pid}/task").glob("*/status"):
        try:
            found = re.search(r"^voluntary_ctxt_switches:\s*(\d+)", status.read_text(), re.M)
        except OSError:
            continue
        if found:
            total += int(found.group(1))
    return total


def cpu_window(build, name, pid, load_before):
    """The CPU and the wake-ups of a process over WINDOW_S seconds, as the
    figures NAME_ticks, NAME_pct and NAME_wakeups; False when the process
    was gone before the window ended."""
    watch = MachineWatch(load_before)
    ticks_before, woke_before = cpu_ticks(pid), voluntary_switches(pid)
    time.sleep(WINDOW_S)
    ticks_after, woke_after = cpu_ticks(pid), voluntary_switches(pid)
    results.note(build.side, f"{name}_machine", watch.busy())
    if ticks_before is None or ticks_after is None:
        return False
    ticks = ticks_after - ticks_before
    results.record(build.side, f"{name}_ticks", str(ticks))
    results.record(build.side, f"{name}_pct", f"{100 * ticks / CLOCK_TICKS / WINDOW_S:.2f}")
    results.record(build.side, f"{name}_wakeups", f"{(woke_after - woke_before) / WINDOW_S:.1f}")
    return True


# Running the programs ------------------------------------------------------------

def fresh_folder(path, data=False):
    shutil.rmtree(path, ignore_errors=True)
    (path / "data" if data else path).mkdir(parents=True)
    return path


def read_text(path):
    try:
        return Path(path).read_text(errors="replace")
    except OSError:
        return ""


def exit_status(returncode):
    """As a shell gives it: 128 + the signal that ended the process."""
    return 128 - returncode if returncode < 0 else returncode


def run_in(folder, command, **options):
    """Runs COMMAND in FOLDER, its output into out.txt and err.txt there;
    its exit status, or None when it had to be ended."""
    with open(folder / "out.txt", "wb") as out, open(folder / "err.txt", "wb") as err:
        try:
            run = subprocess.run(command, cwd=folder, stdin=options.pop("stdin", subprocess.DEVNULL),
                                 stdout=out, stderr=err, timeout=RUN_TIMEOUT_S, **options)
        except subprocess.TimeoutExpired:
            return None
    return exit_status(run.returncode)


class Background:
    """COMMAND started in FOLDER (output into out.txt and err.txt there) for
    the time of a with block; ended if the block is left while it runs."""

    def __init__(self, folder, command, **options):
        with open(folder / "out.txt", "wb") as out, open(folder / "err.txt", "wb") as err:
            self.process = subprocess.Popen(command, cwd=folder,
                                            stdin=options.pop("stdin", subprocess.DEVNULL),
                                            stdout=out, stderr=err, **options)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait()

    @property
    def pid(self):
        return self.process.pid

    def wait(self):
        """Its exit status, or None when it had to be ended."""
        try:
            return exit_status(self.process.wait(timeout=RUN_TIMEOUT_S))
        except subprocess.TimeoutExpired:
            self.process.terminate()
            self.process.wait()
            return None


def check_status(status, name):
    if status is None:
        fail(f"{name}: did not end within {RUN_TIMEOUT_S} s")
    elif status != 0:
        fail(f"{name}: exit status {status}")


def wait_for_line(path, pattern, timeout_s):
    """Waits until the file has a line matching PATTERN; False after TIMEOUT_S."""
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline:
        if re.search(pattern, read_text(path), re.M):
            return True
        time.sleep(0.05)
    return False


class TimeReport:
    """The report of /usr/bin/time -v; ok is False without one."""

    USED = ("Elapsed (wall clock) time (h:mm:ss or m:ss)", "User time (seconds)", "System time (seconds)",
            "Maximum resident set size (kbytes)", "Voluntary context switches")

    def __init__(self, path):
        self.fields = {}
        for line in read_text(path).splitlines():
            key, _, value = line.strip().partition(": ")
            self.fields[key] = value
        self.ok = all(key in self.fields for key in self.USED)

    def number(self, key):
        return float(self.fields[key])

    @property
    def elapsed(self):
        """In seconds, to 1/100 s as the report has it (h:mm:ss or m:ss.ss)."""
        seconds = 0.0
        for part in self.fields["Elapsed (wall clock) time (h:mm:ss or m:ss)"].split(":"):
            seconds = seconds * 60 + float(part)
        return max(round(seconds, 2), 0.01)

    @property
    def user(self):
        return self.number("User time (seconds)")

    @property
    def system(self):
        return self.number("System time (seconds)")

    @property
    def cpu(self):
        return round(self.user + self.system, 2)

    @property
    def rss_kib(self):
        return int(self.fields["Maximum resident set size (kbytes)"])

    @property
    def wakeups_per_s(self):
        """Voluntary context switches (every thread's) over the elapsed time."""
        return int(self.fields["Voluntary context switches"]) / self.elapsed


def run_timed(build, folder, name, emulator_options, uiacq_options=()):
    """Runs uiacq under /usr/bin/time -v, attached to the emulator, in the
    fresh FOLDER (with an empty data/); checks its exit status; its report,
    None when there is none."""
    fresh_folder(folder, data=True)
    status = run_in(folder, [build.emulate, *emulator_options, "--run", "--",
                             TIME, "-v", "-o", "time.txt", build.uiacq, *uiacq_options])
    check_status(status, name)
    report = TimeReport(folder / "time.txt")
    if not report.ok:
        fail(f"{name}: no report of {TIME}")
        return None
    return report


def check_messages(folder, packages, name):
    """uiacq announced PACKAGES packages of full length, then the end package."""
    out = read_text(folder / "out.txt")
    announced = len(re.findall(rf"^Package number = \d+: {PACKAGE_BYTES} bytes was readed$", out, re.M))
    if announced != packages:
        fail(f"{name}: {announced} packages of {PACKAGE_BYTES} bytes announced, {packages} sent")
    if not re.search(rf"^Package number = {packages + 1}: 2 bytes was readed$", out, re.M):
        fail(f"{name}: the end package was not announced as package {packages + 1}")


def check_files(data, packages, name):
    """The four text files of every package, each of LINES lines."""
    missing = bad = 0
    for n in range(packages):
        for file in (f"u{n:02d}.txt", f"i{n:02d}.txt", f"u{n:02d}_old.txt", f"i{n:02d}_old.txt"):
            try:
                lines = (data / file).read_bytes().count(b"\n")
            except OSError:
                missing += 1
                continue
            bad += lines != LINES
    if missing or bad:
        fail(f"{name}: of {packages * 4} files, {missing} missing and {bad} without {LINES} lines")


def check_run(folder, packages, name):
    """A finished run that got PACKAGES packages and then the end package:
    its messages and the four files of every package in FOLDER/data."""
    check_messages(folder, packages, name)
    check_files(folder / "data", packages, name)


def check_written(folder, packages, name):
    """A run with --data: its summary and index.csv say that every package
    was written and the end package rejected."""
    err = read_text(folder / "err.txt")
    if not re.search(rf"^uiacq: {packages} packages written, 1 rejected", err, re.M):
        said = [line for line in err.splitlines() if line.startswith("uiacq:")][:2]
        fail(f"{name}: not every package written: {' / '.join(said)}")
    try:
        with open(folder / "data" / "index.csv", newline="") as index:
            statuses = [row["status"] for row in csv.DictReader(index)]
    except (OSError, KeyError):
        fail(f"{name}: no index.csv with a status column")
        return
    if statuses != ["written"] * packages + ["wrong_length"]:
        fail(f"{name}: index.csv has {statuses.count('written')} packages written in "
             f"{len(statuses)} rows, not {packages} and the end package")


def dropped_bytes(folder):
    """Bytes the emulator dropped, from its summary line; None without one."""
    found = re.search(r" (\d+) bytes dropped", read_text(folder / "err.txt"))
    return int(found.group(1)) if found else None


def check_dropped(folder, name):
    dropped = dropped_bytes(folder)
    if dropped != 0:
        fail(f"{name}: the emulator dropped {'?' if dropped is None else dropped} bytes")


def emulator_summary(folder):
    found = re.search(r"^uiacq-emulate: (.* bytes sent.*)$", read_text(folder / "err.txt"), re.M)
    return found.group(1) if found else "?"


def uiacq_problems(folder, *also_expected):
    """uiacq's messages on standard error but the one every emulator run ends
    with (the emulator closes its pseudo-terminal after the last byte)."""
    expected = ("the port is gone (hung up)", *also_expected)
    return [line for line in read_text(folder / "err.txt").splitlines()
            if line.startswith("uiacq:") and not any(e in line for e in expected)]


def note_rss(build, run, report):
    results.record(build.side, f"{run}_rss", str(report.rss_kib))


# 1. Ceiling ----------------------------------------------------------------------

def measure_ceiling(build):
    name = f"ceiling ({build.side})"
    say(f"{name}: {CEILING_PACKAGES} packages, emulator --fast")
    folder = work / f"ceiling-{build.side}"
    watch = MachineWatch()
    report = run_timed(build, folder, name, ["--fast", "--packages", str(CEILING_PACKAGES), "--end"])
    results.note(build.side, "ceiling_machine", watch.busy())
    check_run(folder, CEILING_PACKAGES, name)
    # --fast outruns the program on purpose: its receive buffer may fill and
    # the emulator then waits for room. Anything else uiacq says is a problem.
    problems = uiacq_problems(folder, "the receive buffer is full")
    if problems:
        fail(f"{name}: uiacq said: {' / '.join(problems)}")
    results.note(build.side, "ceiling_buffer_full",
                 str(read_text(folder / "err.txt").count("the receive buffer is full")))
    if report:
        results.record(build.side, "ceiling_elapsed", f"{report.elapsed:.2f}")
        results.record(build.side, "ceiling_cpu", f"{report.cpu:.2f}")
        results.record(build.side, "ceiling_rate", f"{CEILING_PACKAGES / report.elapsed:.0f}")
        note_rss(build, "ceiling", report)


# 1b. Plain copy of the same stream over the same kind of pseudo-terminal -----------

def copy_port(port, size):
    """The plain copy: head -c SIZE reads the pseudo-terminal PORT, set to
    raw mode and purged first as uiacq sets its port up (the emulator starts
    sending on the purge), into a pipe that this script drains. How many
    bytes came through."""
    fd = os.open(port, os.O_RDONLY | os.O_NOCTTY)
    try:
        tty.setraw(fd, termios.TCSANOW)
        termios.tcflush(fd, termios.TCIFLUSH)
        head = subprocess.Popen(["head", "-c", str(size)], stdin=fd, stdout=subprocess.PIPE)
    finally:
        os.close(fd)
    copied = 0
    with head:
        while chunk := os.read(head.stdout.fileno(), 1 << 16):
            copied += len(chunk)
    return copied


def measure_copy(build):
    """The rate is taken from the emulator's own elapsed time (its sending,
    until the copier has read everything), which favours the copy: the
    share is, if anything, too low."""
    name = "copy"
    say(f"{name}: the same stream through head -c")
    folder = fresh_folder(work / "copy")
    size = CEILING_PACKAGES * PACKAGE_BYTES + END_BYTES
    command = [build.emulate, "--fast", "--packages", str(CEILING_PACKAGES), "--end",
               "--wait-purge", "--purge-timeout", "30"]
    with Background(folder, command) as emulator:
        copied = 0
        if wait_for_line(folder / "out.txt", r"^/.*\n", 30):
            port = read_text(folder / "out.txt").splitlines()[0]
            copied = copy_port(port, size)
        else:
            fail(f"{name}: the emulator named no pseudo-terminal")
        check_status(emulator.wait(), name)
    if copied != size:
        fail(f"{name}: {copied} bytes copied, {size} sent")
    found = re.search(r" bytes dropped, ([0-9.]+) s elapsed", read_text(folder / "err.txt"))
    if found:
        elapsed = float(found.group(1))
        results.record("after", "copy_elapsed", found.group(1))
        results.record("after", "copy_rate", f"{CEILING_PACKAGES / elapsed:.0f}")


# 2. Wire pace ----------------------------------------------------------------------

def wire_pace_run(build, run, name, uiacq_options=()):
    """WIRE_PACKAGES packages at the emulator's wire rate, the figures named
    RUN_...; the run's folder and report (None without one)."""
    folder = work / f"{run}-{build.side}"
    watch = MachineWatch()
    report = run_timed(build, folder, name, ["--packages", str(WIRE_PACKAGES), "--end"], uiacq_options)
    results.note(build.side, f"{run}_machine", watch.busy())
    check_run(folder, WIRE_PACKAGES, name)
    check_dropped(folder, name)
    if report:
        side = build.side
        results.record(side, f"{run}_cpu", f"{report.cpu:.2f}")
        results.record(side, f"{run}_ms_per_package", f"{1000 * report.cpu / WIRE_PACKAGES:.2f}")
        results.record(side, f"{run}_pct", f"{100 * report.cpu / report.elapsed:.2f}")
        results.record(side, f"{run}_wakeups", f"{report.wakeups_per_s:.1f}")
        results.note(side, f"{run}_run", f"elapsed {report.elapsed:.2f} s, CPU {report.user:.2f} s user "
                                         f"+ {report.system:.2f} s system")
        results.note(side, f"{run}_emulator", emulator_summary(folder))
        note_rss(build, run, report)
    return folder, report


def measure_wire(build):
    name = f"wire ({build.side})"
    say(f"{name}: {WIRE_PACKAGES} packages at 950000 baud")
    folder, _ = wire_pace_run(build, "wire", name)
    problems = uiacq_problems(folder)
    if problems:
        fail(f"{name}: uiacq said: {' / '.join(problems)}")


def measure_record(build):
    """The wire-pace run with the device's bytes recorded and the files and
    index.csv written into a folder named by --data."""
    name = f"record ({build.side})"
    if not (build.helps_with("--record") and build.helps_with("--data")):
        say(f"{name}: this uiacq has no --record or no --data")
        return
    say(f"{name}: {WIRE_PACKAGES} packages at 950000 baud, --record rec.bin --data data")
    folder, _ = wire_pace_run(build, "record", name, ["--record", "rec.bin", "--data", "data"])
    check_written(folder, WIRE_PACKAGES, name)
    size = WIRE_PACKAGES * PACKAGE_BYTES + END_BYTES
    recorded = (folder / "rec.bin").stat().st_size if (folder / "rec.bin").exists() else 0
    if recorded != size:
        fail(f"{name}: the record holds {recorded} bytes, not {size}")
    results.note(build.side, "record_size", str(recorded))


# 3. Idle on the open port: one package, then the emulator pauses -----------------------

def measure_idle(build):
    name = f"idle ({build.side})"
    say(f"{name}: {WINDOW_S} s with no bytes on the open port")
    folder = fresh_folder(work / f"idle-{build.side}", data=True)
    load_before = load_average()
    command = [build.emulate, "--packages", "2", "--burst", "1", "--pause", str(IDLE_PAUSE_MS), "--end",
               "--run", "--", "/bin/sh", "-c", 'echo $$ >uiacq.pid; exec "$@"', "sh", build.uiacq]
    with Background(folder, command) as emulator:
        if wait_for_line(folder / "out.txt", r"^Package number = 1:", 30):
            time.sleep(1)  # the first package's files are written by then
            pid = int(read_text(folder / "uiacq.pid"))
            if not cpu_window(build, "idle", pid, load_before):
                fail(f"{name}: uiacq ended early")
            elif re.search(r"^Package number = 2:", read_text(folder / "out.txt"), re.M):
                fail(f"{name}: the second package came within the window")
        else:
            fail(f"{name}: the first package was not announced")
        check_status(emulator.wait(), name)
    check_run(folder, 2, name)


# 4. At the prompt, with standard input a pipe held open --------------------------------

def measure_prompt(build):
    name = f"prompt ({build.side})"
    say(f'{name}: {WINDOW_S} s at "Press any key..."')
    folder = fresh_folder(work / f"prompt-{build.side}", data=True)
    load_before = load_average()
    keys, keys_writer = os.pipe()  # the writing end is held open until the window is over
    try:
        with Background(folder, [build.uiacq], stdin=keys,
                        env=dict(os.environ, UIACQ_PORTS="/nonexistent")) as uiacq:
            os.close(keys)
            if wait_for_line(folder / "out.txt", r"^Press any key\.\.\.$", 10):
                if not cpu_window(build, "prompt", uiacq.pid, load_before):
                    fail(f"{name}: uiacq ended while its input was open")
            else:
                fail(f'{name}: no "Press any key..."')
            os.close(keys_writer)  # the end of input ends the wait
            keys_writer = None
            check_status(uiacq.wait(), name)
    finally:
        if keys_writer is not None:
            os.close(keys_writer)


# 6. Stall: the first output file blocks for STALL_S seconds -----------------------------

class PipeReader(threading.Thread):
    """The reader of the named pipe FOLDER/data/u00.txt: uiacq's fopen of it
    returns only once it is opened, STALL_S seconds after the start. Notes
    how many packages uiacq had announced by then, and keeps what uiacq
    writes into it in FOLDER/u00.copy (for at most 60 s)."""

    def __init__(self, folder):
        super().__init__(daemon=True)
        self.folder = folder
        self.announced = None
        self.complete = False

    def run(self):
        time.sleep(STALL_S)
        out = read_text(self.folder / "out.txt")
        self.announced = len(re.findall(r"^Package number", out, re.M))
        # Opened without waiting; uiacq, waiting in its open for writing,
        # already counts as a writer, so an empty read means it closed.
        fd = os.open(self.folder / "data" / "u00.txt", os.O_RDONLY | os.O_NONBLOCK)
        deadline = time.monotonic() + 60
        try:
            with open(self.folder / "u00.copy", "wb") as copy:
                while (left := deadline - time.monotonic()) > 0:
                    select.select([fd], [], [], left)
                    try:
                        chunk = os.read(fd, 1 << 16)
                    except BlockingIOError:
                        continue
                    if not chunk:
                        self.complete = True
                        return
                    copy.write(chunk)
        finally:
            os.close(fd)


def measure_stall(build):
    name = f"stall ({build.side})"
    side = build.side
    say(f"{name}: ./data/u00.txt blocked for {STALL_S} s, {STALL_PACKAGES} packages at wire pace")
    folder = fresh_folder(work / f"stall-{side}", data=True)
    os.mkfifo(folder / "data" / "u00.txt")
    watch = MachineWatch()
    reader = PipeReader(folder)
    reader.start()
    status = run_in(folder, [build.emulate, "--packages", str(STALL_PACKAGES), "--end", "--run", "--",
                             TIME, "-v", "-o", "time.txt", build.uiacq])
    check_status(status, name)
    reader.join()
    if not reader.complete:
        fail(f"{name}: the named pipe was not read to its end within 60 s")
    results.note(side, "stall_machine", watch.busy())
    # The copy takes the named pipe's place, so that every file is checked.
    (folder / "data" / "u00.txt").unlink()
    if (folder / "u00.copy").exists():
        (folder / "u00.copy").rename(folder / "data" / "u00.txt")
    check_run(folder, STALL_PACKAGES, name)
    check_dropped(folder, name)
    dropped = dropped_bytes(folder)
    if dropped is not None:
        results.record(side, "stall_dropped", str(dropped))
    if reader.announced != 1:
        fail(f"{name}: {reader.announced} packages announced when the named pipe was opened, not 1")
    report = TimeReport(folder / "time.txt")
    elapsed = f"{report.elapsed:.2f}" if report.ok else "?"
    results.note(side, "stall_run", f"packages announced when the pipe was opened: {reader.announced}; "
                                    f"uiacq's elapsed time {elapsed} s")
    if report.ok:
        note_rss(build, "stall", report)
    results.note(side, "stall_emulator", emulator_summary(folder))
    problems = uiacq_problems(folder)
    if problems:
        fail(f"{name}: uiacq said: {' / '.join(problems)}")
    compare = subprocess.run([build.compare, "data"], cwd=folder, stdin=subprocess.DEVNULL,
                             capture_output=True, text=True, errors="replace")
    problems = [line for line in compare.stderr.splitlines() if not re.search(r"note: .* ended the run", line)]
    if compare.returncode != 0 or problems:
        fail(f"{name}: uiacq-compare (exit status {compare.returncode}): {' / '.join(problems)}")
    results.note(side, "stall_compare", (compare.stdout.splitlines() or [""])[-1])


# 7. Heap allocations per package -------------------------------------------------------
# heaptrack counts every call of the allocation functions in uiacq. Two runs
# that differ only in their number of packages: the difference, over the
# difference of packages, is what each package costs. The C library's fopen
# allocates its FILE (freed again by fclose), so that many are counted
# separately: calls of fopen per package, from uiacq's own heaptrack data.

def heaptrack_counts(report):
    """All calls to allocation functions, and those of them from fopen's FILE."""
    found = re.search(r"^calls to allocation functions: (\d+)", report, re.M)
    if not found:
        return None, None
    # The allocation sites, most calls first: "N calls to allocation
    # functions with ... from", then the allocating function.
    lines = report.splitlines()
    fopen = 0
    for line, following in zip(lines, lines[1:]):
        site = re.match(r"^(\d+) calls to allocation functions with .* from$", line)
        if site and following.split()[:1] == ["__fopen_internal"]:
            fopen += int(site.group(1))
    return int(found.group(1)), fopen


def measure_alloc(build):
    name = f"alloc ({build.side})"
    if not (shutil.which("heaptrack") and shutil.which("heaptrack_print")):
        say("alloc: heaptrack is not installed (Debian: sudo apt-get install heaptrack); skipped")
        return
    say(f"{name}: heaptrack, {' '.join(map(str, ALLOC_PACKAGES))} packages")
    counts = []
    for packages in ALLOC_PACKAGES:
        folder = fresh_folder(work / f"alloc-{build.side}-{packages}", data=True)
        status = run_in(folder, [build.emulate, "--fast", "--packages", str(packages), "--end", "--run", "--",
                                 "heaptrack", "-o", folder / "heap", build.uiacq])
        check_status(status, name)
        print_run = subprocess.run(["heaptrack_print", *folder.glob("heap.*")], stdin=subprocess.DEVNULL,
                                   capture_output=True, text=True, errors="replace")
        calls, fopen = heaptrack_counts(print_run.stdout)
        if calls is None:
            fail(f"{name}: no heaptrack summary")
            return
        counts.append((packages, calls, fopen))
    (first_n, first_calls, first_fopen), (n, calls, fopen) = counts
    per = n - first_n
    results.record(build.side, "alloc_per_package", f"{(calls - first_calls) / per:.2f}")
    results.record(build.side, "alloc_fopen_per_package", f"{(fopen - first_fopen) / per:.2f}")
    results.record(build.side, "alloc_own_per_package",
                   f"{(calls - fopen - first_calls + first_fopen) / per:.2f}")
    results.note(build.side, "alloc_runs", f"{first_calls} calls ({first_fopen} in fopen) for {first_n} "
                                           f"packages, {calls} ({fopen} in fopen) for {n}")


# 8. Replay ----------------------------------------------------------------------------

def index_without_times(path):
    """index.csv but its columns of times (the 2nd and 3rd)."""
    rows = []
    for line in read_text(path).splitlines():
        columns = line.split(",")
        rows.append(",".join(columns[:1] + columns[3:]))
    return rows


def tree_differences(expected, actual, exclude):
    """The files (relative paths) that differ between two folders or are
    in one only, but those named EXCLUDE."""
    def files(root):
        return {p.relative_to(root) for p in root.rglob("*") if p.is_file() and p.name != exclude}

    expected_files, actual_files = files(expected), files(actual)
    different = expected_files ^ actual_files
    for file in expected_files & actual_files:
        if (expected / file).read_bytes() != (actual / file).read_bytes():
            different.add(file)
    return sorted(different)


def replay_capture(after):
    """The record, made once with the after build: a live run at --fast of
    REPLAY_PACKAGES packages and the end package, whose files and messages
    are what every replay must give."""
    folder = work / "replay-capture"
    if (folder / "rec.bin").exists():
        return folder
    say(f"replay: recording {REPLAY_PACKAGES} packages")
    fresh_folder(folder)
    status = run_in(folder, [after.emulate, "--fast", "--packages", str(REPLAY_PACKAGES), "--end", "--run", "--",
                             after.uiacq, "--data", "live", "--record", "rec.bin"])
    if status != 0:
        fail(f"replay: the recording run ended with {status}")
    size = REPLAY_PACKAGES * PACKAGE_BYTES + END_BYTES
    recorded = (folder / "rec.bin").stat().st_size if (folder / "rec.bin").exists() else 0
    if recorded != size:
        fail(f"replay: the record holds {recorded} bytes, not {size}")
    return folder


def measure_replay(build, after):
    name = f"replay ({build.side})"
    capture = replay_capture(after)
    if not build.helps_with("--replay"):
        say(f"{name}: this uiacq has no --replay")
        return
    say(f"{name}: {REPLAY_PACKAGES} packages")
    folder = fresh_folder(work / f"replay-{build.side}")
    watch = MachineWatch()
    status = run_in(folder, [TIME, "-v", "-o", "time.txt", build.uiacq,
                             "--replay", capture / "rec.bin", "--data", "data"])
    check_status(status, name)
    results.note(build.side, "replay_machine", watch.busy())
    # Exact: the messages, every package file, the index but for its times.
    if read_text(folder / "out.txt") != read_text(capture / "out.txt"):
        fail(f"{name}: its messages differ from the live run's")
    if (folder / "data").is_dir() and (capture / "live").is_dir():
        different = tree_differences(capture / "live", folder / "data", "index.csv")
        if different:
            fail(f"{name}: its files differ from the live run's: {', '.join(map(str, different[:5]))}")
    else:
        fail(f"{name}: no folder of files to compare")
    if index_without_times(folder / "data" / "index.csv") != index_without_times(capture / "live" / "index.csv"):
        fail(f"{name}: its index differs")
    report = TimeReport(folder / "time.txt")
    if not report.ok:
        fail(f"{name}: no report of {TIME}")
        return
    side = build.side
    results.record(side, "replay_elapsed", f"{report.elapsed:.2f}")
    results.record(side, "replay_cpu", f"{report.cpu:.2f}")
    results.record(side, "replay_user", f"{report.user:.2f}")
    results.record(side, "replay_system", f"{report.system:.2f}")
    results.record(side, "replay_rate", f"{REPLAY_PACKAGES / report.elapsed:.0f}")
    note_rss(build, "replay", report)


# Where a replay's time goes ------------------------------------------------------------

def perf_counts_instructions():
    if not shutil.which("perf"):
        return False
    run = subprocess.run(["perf", "stat", "-e", "instructions", "true"], stdin=subprocess.DEVNULL,
                         capture_output=True, text=True, errors="replace")
    return re.search(r"[0-9] *instructions", run.stdout + run.stderr) is not None


def measure_profile(build, after):
    """After build only: instructions by function, by perf where the machine
    counts instructions, else by callgrind, over the first PROFILE_PACKAGES
    packages of the replay's record. The top 15 as (share, function)."""
    if build.side != "after":
        return
    capture = replay_capture(after)
    folder = fresh_folder(work / "profile")
    replay = [build.uiacq, "--replay", capture / "rec.bin", "--data", "data", "--packages", str(PROFILE_PACKAGES)]
    top = []
    if perf_counts_instructions():
        say(f"profile: perf record, {PROFILE_PACKAGES} packages replayed")
        check_status(run_in(folder, ["perf", "record", "-q", "-e", "instructions", "-o", "perf.data", *replay]),
                     "profile: perf record")
        report = subprocess.run(["perf", "report", "-i", folder / "perf.data", "--no-children",
                                 "--sort", "dso,symbol", "--stdio"], stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, errors="replace").stdout
        for line in report.splitlines():
            if re.match(r"^ *[0-9.]+%", line):
                fields = line.split()  # share, object, ..., symbol
                top.append((fields[0], " ".join(fields[1:2] + fields[2:][-1:])))
        results.note("after", "profile_tool", "perf record -e instructions (user and kernel)")
    elif shutil.which("valgrind"):
        say(f"profile: callgrind, {PROFILE_PACKAGES} packages replayed")
        check_status(run_in(folder, ["valgrind", "--tool=callgrind", "--callgrind-out-file=cg.out", *replay]),
                     "profile: callgrind")
        report = subprocess.run(["callgrind_annotate", "--inclusive=no", folder / "cg.out"],
                                stdin=subprocess.DEVNULL, capture_output=True, text=True, errors="replace").stdout
        for line in report.splitlines():
            found = re.match(r"^ *[0-9,]+ +\( *([0-9.]+%)\) +(.*)$", line)
            if not found or "PROGRAM TOTALS" in line:
                continue
            # "share file:function [object]": the object goes, and the file
            # ("???" where there is none) before a plain function name.
            entry = f"{found.group(1)} {found.group(2)}"
            entry = re.sub(r" \[[^]]*\]$", "", entry, count=1)
            entry = re.sub(r" \?\?\?:", " ", entry, count=1)
            entry = re.sub(r" [^ ]*:([a-z_A-Z][a-z_A-Z0-9]*)$", r" \1", entry, count=1)
            share, _, function = entry.partition(" ")
            top.append((share, function.strip()))
        results.note("after", "profile_tool",
                     "valgrind --tool=callgrind (user space only; perf counts no instructions here)")
    else:
        say("profile: neither perf with instruction counts nor valgrind")
        return
    results.profile_top = top[:15]


# 9. A run in each output format --------------------------------------------------------

def measure_format_run(build, output, kind, packages, emulator_options):
    """One run of uiacq --data data --format OUTPUT under the emulator; the
    figures OUTPUT_KIND_rate (packages/s) and OUTPUT_KIND_pct (% of one core)."""
    name = f"{output} {kind} ({build.side})"
    folder = work / f"{output}-{kind}-{build.side}"
    report = run_timed(build, folder, name, [*emulator_options, "--packages", str(packages), "--end"],
                       ["--data", "data", "--format", output])
    check_messages(folder, packages, name)
    check_written(folder, packages, name)
    if output == "text":
        check_files(folder / "data", packages, name)
    elif len(list((folder / "data").glob("run-*.h5"))) != 1:
        fail(f"{name}: not one run-*.h5 in the output folder")
    if kind == "wire":
        check_dropped(folder, name)
    if report:
        results.record(build.side, f"{output}_{kind}_rate", f"{packages / report.elapsed:.0f}")
        results.record(build.side, f"{output}_{kind}_pct", f"{100 * report.cpu / report.elapsed:.2f}")


def measure_formats(build):
    if not build.helps_with("--format"):
        say(f"formats ({build.side}): this uiacq has no --format")
        return
    if build.helps_with("no HDF5 support"):
        say(f"formats ({build.side}): this uiacq has no HDF5 support")
        return
    for output in ("text", "hdf5"):
        say(f"formats ({build.side}): {output}, ceiling and wire pace")
        measure_format_run(build, output, "ceiling", CEILING_PACKAGES, ["--fast"])
        measure_format_run(build, output, "wire", WIRE_PACKAGES, [])


# HDF5 at the library's own pace ---------------------------------------------------------

def hdf5_source(after):
    """The replay's record in an HDF5 file (the after build, uncompressed):
    the bare program's rows and what every replay into HDF5 must hold."""
    capture = replay_capture(after)
    found = sorted((capture / "hdf5").glob("run-*.h5"))
    if found:
        return capture, found[0]
    status = run_in(capture, [after.uiacq, "--replay", capture / "rec.bin", "--data", "hdf5", "--format", "hdf5"])
    if status != 0:
        fail(f"hdf5: the replay that makes the source file ended with {status}")
    found = sorted((capture / "hdf5").glob("run-*.h5"))
    return capture, (found[0] if found else None)


SAME_SAMPLES = """
import sys, h5py, numpy
with h5py.File(sys.argv[1], "r") as a, h5py.File(sys.argv[2], "r") as b:
    for name in ("u", "i", "u_old", "i_old", "package"):
        if not numpy.array_equal(a[name][()], b[name][()]):
            sys.exit(f"{name} differs")
"""


def measure_hdf5(build, after):
    capture, source = hdf5_source(after)
    if source is None:
        return
    bare = after.dir / "uiacq_hdf5_bare"
    if build.side == "after" and os.access(bare, os.X_OK):
        for level in (0, COMPRESS_LEVEL):
            folder = fresh_folder(work / f"hdf5-bare-{level}")
            run = subprocess.run([bare, folder / "bare.h5", str(REPLAY_PACKAGES), str(level), source],
                                 stdin=subprocess.DEVNULL, capture_output=True, text=True)
            found = re.search(r"([0-9.]+) packages/s", run.stdout)
            if run.returncode != 0 or not found:
                fail(f"hdf5: uiacq_hdf5_bare at level {level}: {run.stderr.strip() or run.returncode}")
                continue
            for side in ("before", "after"):  # one library, the yardstick of both builds
                results.record(side, f"hdf5_bare_{level}_rate", found.group(1))
    elif build.side == "after":
        say(f"hdf5: no {bare}; build it with --target uiacq_hdf5_bare")
    if not build.helps_with("--format") or build.helps_with("no HDF5 support"):
        say(f"hdf5 ({build.side}): this uiacq has no HDF5 support")
        return
    for level in (0, COMPRESS_LEVEL):
        name = f"hdf5 replay, level {level} ({build.side})"
        say(f"{name}: {REPLAY_PACKAGES} packages")
        folder = fresh_folder(work / f"hdf5-replay-{level}-{build.side}")
        watch = MachineWatch()
        status = run_in(folder, [TIME, "-v", "-o", "time.txt", build.uiacq, "--replay", capture / "rec.bin",
                                 "--data", "data", "--format", "hdf5",
                                 *(["--compress", str(level)] if level else [])])
        check_status(status, name)
        results.note(build.side, f"hdf5_replay_{level}_machine", watch.busy())
        written = sorted((folder / "data").glob("run-*.h5"))
        if len(written) != 1:
            fail(f"{name}: not one run-*.h5 in the output folder")
        else:
            same = subprocess.run(["/usr/bin/python3", "-c", SAME_SAMPLES, source, written[0]],
                                  stdin=subprocess.DEVNULL, capture_output=True, text=True)
            if same.returncode != 0:
                fail(f"{name}: its file differs from the source's: {same.stderr.strip()}")
        report = TimeReport(folder / "time.txt")
        if report.ok:
            results.record(build.side, f"hdf5_replay_{level}_rate", f"{REPLAY_PACKAGES / report.elapsed:.0f}")
            results.record(build.side, f"hdf5_replay_{level}_cpu", f"{report.cpu:.2f}")
        else:
            fail(f"{name}: no report of {TIME}")
    say(f"hdf5 ({build.side}): a live run at the ceiling, text and hdf5")
    measure_format_run(build, "text", "ceiling", CEILING_PACKAGES, ["--fast"])
    measure_format_run(build, "hdf5", "ceiling", CEILING_PACKAGES, ["--fast"])


# --publish -------------------------------------------------------------------------------

class Subscriber(threading.Thread):
    """A pyzmq subscriber of ENDPOINT that keeps up: every message's header
    (parsed), its frame count and when it came (time.time_ns, the clock of
    the headers' times)."""

    def __init__(self, endpoint):
        super().__init__(daemon=True)
        import zmq
        self.zmq = zmq
        self.context = zmq.Context()
        self.socket = self.context.socket(zmq.SUB)
        self.socket.setsockopt(zmq.RECONNECT_IVL, 10)
        self.socket.setsockopt(zmq.SUBSCRIBE, b"")
        self.monitor = self.socket.get_monitor_socket(zmq.EVENT_HANDSHAKE_SUCCEEDED)
        self.socket.connect(endpoint)
        self.received = []  # (time_ns, header, frames)
        self.stopping = threading.Event()

    def wait_connected(self, timeout_s):
        return self.monitor.poll(timeout_s * 1000) != 0

    def run(self):
        import json
        poller = self.zmq.Poller()
        poller.register(self.socket, self.zmq.POLLIN)
        while True:
            if not poller.poll(100):
                if self.stopping.is_set():
                    break
                continue
            frames = self.socket.recv_multipart(copy=True)
            self.received.append((time.time_ns(), json.loads(frames[0]), len(frames)))

    def finish(self):
        """Stops once nothing more comes (the publisher lingers for what is queued)."""
        self.stopping.set()
        self.join(timeout=60)
        self.monitor.close(linger=0)
        self.socket.close(linger=0)
        self.context.term()

    def lost(self, messages):
        """How many of seq 0 .. MESSAGES-1 did not come."""
        return messages - len({header["seq"] for _, header, _ in self.received if header["seq"] < messages})


def python_has_zmq():
    try:
        import zmq  # noqa: F401
        return True
    except ImportError:
        return False


LATENCY_PACKAGES = 200
TIOCPKT = 0x5420  # Linux: packet mode on a pseudo-terminal's master
TIOCPKT_FLUSHREAD = 1


def publish_latency(build, capture, through):
    """From the moment figures.py writes a package's stop byte (the rest of
    it written just before) to the subscriber's receipt of its message,
    LATENCY_PACKAGES times: through "port", a pseudo-terminal that the run
    reads as its device (with the port reader's gathering pauses), or
    "fifo", a replay of a FIFO (the receiver and the publisher alone). The
    figures publish_THROUGH_latency_p99 and _median."""
    import fcntl
    import struct
    name = f"publish latency through the {through} ({build.side})"
    say(f"{name}: {LATENCY_PACKAGES} packages, each stop byte timed")
    folder = fresh_folder(work / f"publish-latency-{through}-{build.side}")
    record = (capture / "rec.bin").read_bytes()
    endpoint = f"ipc://{folder}/pub.sock"
    subscriber = Subscriber(endpoint)
    subscriber.start()
    command = [build.uiacq, "--data", "data", "--quiet", "--publish", endpoint]
    env = dict(os.environ)
    slave = None
    if through == "port":
        master, slave = os.openpty()
        env["UIACQ_PORTS"] = os.ttyname(slave)
        fcntl.ioctl(master, TIOCPKT, struct.pack("i", 1))
    else:
        os.mkfifo(folder / "rec.fifo")
        command += ["--replay", "rec.fifo"]
        master = None
    latencies = []
    try:
        with Background(folder, command, env=env) as run:
            if through == "port":
                # The program purges the port once it has set it up (and bound).
                deadline = time.monotonic() + 60
                purged = False
                while not purged and time.monotonic() < deadline:
                    if select.select([master], [], [], 0.5)[0]:
                        purged = os.read(master, 4096)[0] & TIOCPKT_FLUSHREAD != 0
                if not purged:
                    fail(f"{name}: the run did not set its port up")
                    return
            else:
                master = os.open(folder / "rec.fifo", os.O_WRONLY)  # once the run opens it
            if not subscriber.wait_connected(60):
                fail(f"{name}: the subscriber did not connect")
                return
            for k in range(LATENCY_PACKAGES):
                package = record[k * PACKAGE_BYTES:(k + 1) * PACKAGE_BYTES]
                view = memoryview(package[:-1])
                while view:
                    view = view[os.write(master, view):]
                time.sleep(0.05)  # the rest of the package taken in
                stop_written = time.time_ns()
                os.write(master, package[-1:])
                deadline = time.monotonic() + 10
                while len(subscriber.received) <= k and time.monotonic() < deadline:
                    time.sleep(0.0002)
                if len(subscriber.received) <= k:
                    fail(f"{name}: no message for package {k}")
                    break
                latencies.append((subscriber.received[k][0] - stop_written) / 1e6)
            os.write(master, b"\xf0\xff")
            if through == "fifo":
                os.close(master)
                master = None
            check_status(run.wait(), name)
    finally:
        subscriber.finish()
        for fd in (slave, master):
            if fd is not None:
                os.close(fd)
    if latencies:
        latencies.sort()
        p99 = latencies[min(len(latencies) - 1, int(0.99 * len(latencies)))]
        results.record(build.side, f"publish_{through}_latency_p99", f"{p99:.2f}")
        results.record(build.side, f"publish_{through}_latency_median", f"{statistics.median(latencies):.2f}")


def measure_publish(build, after):
    name = f"publish ({build.side})"
    if not build.helps_with("--publish") or build.helps_with("no ZeroMQ support"):
        say(f"{name}: this uiacq has no --publish")
        return
    if not python_has_zmq():
        fail(f"{name}: this Python has no zmq (Debian: python3-zmq; run bench/figures.py with /usr/bin/python3)")
        return
    side = build.side
    endpoint = f"ipc://{work}/publish-{side}.sock"
    # The cost of a run that publishes to nobody, against the same run without.
    say(f"{name}: wire pace with --data, without and with --publish (no subscriber)")
    wire_pace_run(build, "publish_plain", f"{name} without", ["--data", "data"])
    wire_pace_run(build, "publish_none", f"{name} no subscriber", ["--data", "data", "--publish", endpoint])
    # With a subscriber at wire pace: the CPU, and how long after a package's
    # stop_ns (the index's stop time) it came.
    say(f"{name}: wire pace with a subscriber")
    subscriber = Subscriber(endpoint)
    subscriber.start()
    wire_pace_run(build, "publish_sub", f"{name} a subscriber", ["--data", "data", "--publish", endpoint])
    subscriber.finish()
    after_stop = sorted((at - header["stop_ns"]) / 1e6 for at, header, _ in subscriber.received)
    if after_stop:
        results.record(side, "publish_after_stop_ns_median", f"{statistics.median(after_stop):.2f}")
        results.note(side, "publish_after_stop_ns", f"{len(after_stop)} messages, max {after_stop[-1]:.2f} ms")
    capture = replay_capture(after)
    publish_latency(build, capture, "port")
    publish_latency(build, capture, "fifo")
    # A replay through --publish: from a FIFO, so that the subscriber is
    # connected before the first byte.
    say(f"{name}: replay of {REPLAY_PACKAGES} packages with a subscriber")
    folder = fresh_folder(work / f"publish-replay-{side}")
    fifo = folder / "rec.fifo"
    os.mkfifo(fifo)
    replay_endpoint = f"ipc://{folder}/pub.sock"
    subscriber = Subscriber(replay_endpoint)
    subscriber.start()
    with Background(folder, [build.uiacq, "--replay", fifo, "--data", "data", "--quiet",
                             "--publish", replay_endpoint]) as run:
        if not subscriber.wait_connected(60):
            fail(f"{name}: the subscriber did not connect")
        with open(capture / "rec.bin", "rb") as record, open(fifo, "wb") as into:
            shutil.copyfileobj(record, into, 1 << 20)
        status = run.wait()
    subscriber.finish()
    check_status(status, f"{name} replay")
    written = [(at, header) for at, header, frames in subscriber.received if header["status"] == "written"]
    lost = subscriber.lost(REPLAY_PACKAGES + 1)  # with the end package
    results.record(side, "publish_replay_lost", str(lost))
    if len(written) >= 2:
        span_s = (written[-1][0] - written[0][0]) / 1e9
        results.record(side, "publish_replay_rate", f"{(len(written) - 1) / span_s:.0f}" if span_s > 0 else "0")
    else:
        fail(f"{name}: the subscriber got {len(written)} packages of the replay")


# The live page (--http) ----------------------------------------------------------------

HTTP_PAGE_FILES = ("/", "/uPlot.iife.min.js", "/uPlot.min.css")


class EventViewer(threading.Thread):
    """Reads /events of the uiacq on PORT for as long as it serves, noting
    for each package event how long after its stop byte it came (ms)."""

    def __init__(self, port):
        super().__init__(daemon=True)
        self.port = port
        self.latencies_ms = []
        self.page_gzip = None
        self.stopping = False

    def run(self):
        import gzip
        import http.client
        import json
        from datetime import datetime, timezone
        deadline = time.monotonic() + 60
        while not self.stopping and time.monotonic() < deadline:
            try:
                connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
                connection.request("GET", "/events")
                response = connection.getresponse()
                break
            except OSError:
                time.sleep(0.01)
        else:
            return
        try:
            sizes = 0
            for path in HTTP_PAGE_FILES:
                page = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
                page.request("GET", path)
                sizes += len(gzip.compress(page.getresponse().read(), 9))
                page.close()
            self.page_gzip = sizes
            for raw in response:
                if raw.startswith(b"data: "):
                    came = time.time()
                    event = json.loads(raw[6:])
                    stop = datetime.strptime(event["stop_utc"], "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=timezone.utc)
                    self.latencies_ms.append(1000 * (came - stop.timestamp()))
        except (OSError, http.client.HTTPException, ValueError):
            pass


def free_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def measure_http(build):
    name = f"http ({build.side})"
    if not build.helps_with("--http"):
        say(f"{name}: this uiacq has no --http")
        return
    if build.helps_with("no HTTP server"):
        say(f"{name}: this uiacq has no HTTP server")
        return
    say(f"{name}: {HTTP_PACKAGES} packages at 950000 baud with --http, without and with a viewer")
    for viewers in (0, 1):
        port = free_port()
        folder = work / f"http-{viewers}-{build.side}"
        viewer = EventViewer(port)
        if viewers:
            viewer.start()
        report = run_timed(build, folder, name, ["--packages", str(HTTP_PACKAGES), "--end"],
                           ["--data", "data", "--http", str(port)])
        check_written(folder, HTTP_PACKAGES, name)
        check_dropped(folder, name)
        if report:
            results.record(build.side, f"http_{viewers}_pct", f"{100 * report.cpu / report.elapsed:.2f}")
            results.record(build.side, f"http_{viewers}_wakeups", f"{report.wakeups_per_s:.1f}")
        if not viewers:
            continue
        viewer.stopping = True
        viewer.join(30)
        # The end package too.
        if len(viewer.latencies_ms) < HTTP_PACKAGES:
            fail(f"{name}: the viewer got {len(viewer.latencies_ms)} events of {HTTP_PACKAGES + 1}")
            continue
        results.record(build.side, "http_latency_ms", f"{max(viewer.latencies_ms):.0f}")
        results.record(build.side, "http_latency_median_ms", f"{statistics.median(viewer.latencies_ms):.0f}")
        if viewer.page_gzip is not None:
            results.record(build.side, "http_page_gzip", str(viewer.page_gzip))
    without = results.figures.get((build.side, "http_0_pct"))
    with_one = results.figures.get((build.side, "http_1_pct"))
    if without and with_one:
        results.record(build.side, "http_viewer_pp", f"{float(with_one[-1]) - float(without[-1]):.2f}")


# Micro-benchmarks ----------------------------------------------------------------------

def measure_bench(build, rounds):
    say(f"bench ({build.side}): uiacq_bench")
    watch = MachineWatch()
    with open(work / f"bench-{build.side}.csv", "wb") as out, \
            open(work / f"bench-err-{build.side}.txt", "wb") as err:
        run = subprocess.run([build.bench, f"--benchmark_min_time={BENCH_MIN_TIME}",
                              f"--benchmark_repetitions={rounds}", "--benchmark_report_aggregates_only=true",
                              "--benchmark_format=csv"], cwd=work, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
    check_status(exit_status(run.returncode), f"uiacq_bench ({build.side})")
    results.note(build.side, "bench_machine", watch.busy())


def bench_medians(side):
    """Benchmark name to "median CPU time and its unit", in the program's
    order. With one repetition there are no aggregates: its one figure."""
    medians = {}
    try:
        with open(work / f"bench-{side}.csv", newline="") as table:
            for row in csv.DictReader(table):
                name = row.get("name", "")
                if re.search(r"_(mean|stddev|cv)$", name):
                    continue
                medians[name.removesuffix("_median")] = f"{float(row['cpu_time']):.1f} {row['time_unit']}"
    except (OSError, KeyError, ValueError):
        pass
    return medians


# Summary -------------------------------------------------------------------------------

class Summary:
    """The Markdown summary; counts the targets missed."""

    def __init__(self, sides):
        self.sides = sides
        self.comparing = len(sides) == 2
        self.lines = []
        self.missed = 0

    def add(self, *lines):
        self.lines.extend(lines)

    def verdict(self, value, target):
        if value is None or target.limit is None:
            self.missed += 1
            return "no figure"
        if OPERATORS[target.op](value, target.limit):
            return "met"
        self.missed += 1
        return "**MISSED**"

    def table_row(self, *cells):
        self.add("|" + "|".join(f" {cell} " if cell else " " for cell in cells) + "|")

    def row(self, name, figure, unit_format, target=None):
        """A row with the before figure (when measured) and the after figure,
        judged on the after one when there is a target."""
        def shown(side):
            value = results.median(side, figure)
            return "?" if value is None else unit_format % value

        verdict = self.verdict(results.median("after", figure), target) if target else ""
        self.table_row(name, *(shown(side) for side in self.sides), target.text if target else "", verdict)

    def text(self):
        return "\n".join(self.lines)


def peak_rss(side):
    """The largest peak resident memory of the runs that count and the run's name."""
    best = None
    for run in ("ceiling", "wire", "stall"):
        for text in results.figures.get((side, f"{run}_rss"), []):
            if best is None or int(text) > best[0]:
                best = (int(text), run)
    return best


def git_description(source):
    try:
        commit = subprocess.run(["git", "-C", source, "rev-parse", "--short", "HEAD"], stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "not a git checkout"
    changed = subprocess.run(["git", "-C", source, "diff", "--quiet", "HEAD", "--",
                              "src", "tools", "bench", "CMakeLists.txt", "cmake"],
                             stdin=subprocess.DEVNULL, capture_output=True).returncode != 0
    return f"{commit} with local changes" if changed else commit


def build_type(directory):
    found = re.search(r"^CMAKE_BUILD_TYPE:STRING=(.*)$", read_text(directory / "CMakeCache.txt"), re.M)
    return found.group(1) if found else ""


def cpu_model():
    found = re.search(r"^model name\s*: (.*)$", read_text("/proc/cpuinfo"), re.M)
    return found.group(1) if found else "?"


def summarize(builds, measurements, rounds, start, command):
    sides = [build.side for build in builds]
    after = builds[-1]
    ran = set(measurements)
    s = Summary(sides)
    s.add(f"## uiacq end to end, {start['date']}", "",
          f"Machine: {CORES} cores, {cpu_model()}, Linux {os.uname().release};",
          f"load average {start['load']} at the start, {load_average()} at the end.",
          f"After: {after.dir} ({build_type(after.dir)}); "
          f"sources: {git_description(Path(__file__).resolve().parent.parent)}.")
    if s.comparing:
        s.add(f"Before: {builds[0].dir} ({build_type(builds[0].dir)}).")
    s.add(f"Command: {command}; ROUNDS={rounds} (medians).", "")
    if s.comparing:
        s.add("| Measurement | Before | After | Target | |", "|---|---|---|---|---|")
    else:
        s.add("| Measurement | Figure | Target | |", "|---|---|---|---|")

    if "ceiling" in ran:
        s.row("1. Ceiling, all four files written", "ceiling_rate", "%.0f packages/s", TARGETS["ceiling_rate"])
    if "copy" in ran:
        copy_rate = results.median("after", "copy_rate")
        shown = "?" if copy_rate is None else f"{copy_rate:.0f} packages/s"
        s.table_row("1b. Plain copy (head -c) of the same stream", *([""] if s.comparing else []), shown, "(reference)", "")
        if "ceiling" in ran:
            for side in sides:
                ceiling = results.median(side, "ceiling_rate")
                if copy_rate and ceiling is not None:
                    results.record(side, "ceiling_share", f"{100 * ceiling / copy_rate:.0f}")
            s.row("1c. Ceiling as a share of the plain copy", "ceiling_share", "%.0f %%", TARGETS["ceiling_share"])
    if "wire" in ran:
        s.row("2. CPU at wire pace", "wire_pct", "%.2f %% of one core", TARGETS["wire_pct"])
        s.row("2b. CPU per package at wire pace", "wire_ms_per_package", "%.2f ms")
        s.row("2c. Wake-ups at wire pace", "wire_wakeups", "%.0f /s", TARGETS["wire_wakeups"])
    if "record" in ran:
        s.row("2d. CPU at wire pace, --record and --data", "record_pct", "%.2f %% of one core")
        s.row("2e. Wake-ups at wire pace, --record and --data", "record_wakeups", "%.0f /s")
    if "idle" in ran:
        s.row(f"3. CPU idle on the open port, {WINDOW_S} s", "idle_pct", "%.2f %% of one core", TARGETS["idle_pct"])
        s.row("3b. Wake-ups idle on the open port", "idle_wakeups", "%.0f /s")
    if "prompt" in ran:
        s.row(f"4. CPU at the prompt, {WINDOW_S} s", "prompt_pct", "%.2f %% of one core", TARGETS["prompt_pct"])
    if "ceiling" in ran or "wire" in ran or "stall" in ran:
        for side in sides:
            peak = peak_rss(side)
            if peak:
                results.record(side, "peak_rss", str(peak[0]))
                results.note(side, "peak_rss_run", peak[1])
        s.row(f"5. Peak resident memory ({results.note_of('after', 'peak_rss_run') or '?'} run)",
              "peak_rss", "%.0f KiB", TARGETS["peak_rss"])
    if "stall" in ran:
        s.row(f"6. Bytes lost in a {STALL_S} s stall", "stall_dropped", "%d", TARGETS["stall_dropped"])
    if "replay" in ran:
        s.row(f"8. Replay of {REPLAY_PACKAGES} packages, text files", "replay_rate", "%.0f packages/s",
              TARGETS["replay_rate"])
    if "formats" in ran:
        # HDF5 is judged against the text files of the same run.
        s.row("9. Ceiling of a run, text files", "text_ceiling_rate", "%.0f packages/s")
        s.row("9b. Ceiling of a run, --format hdf5", "hdf5_ceiling_rate", "%.0f packages/s",
              Target(">=", results.median("after", "text_ceiling_rate"), "≥ text"))
        s.row("9c. CPU at wire pace of a run, text files", "text_wire_pct", "%.2f %% of one core")
        s.row("9d. CPU at wire pace of a run, --format hdf5", "hdf5_wire_pct", "%.2f %% of one core",
              Target("<=", results.median("after", "text_wire_pct"), "≤ text"))
    if "hdf5" in ran:
        for level, what in ((0, "uncompressed"), (COMPRESS_LEVEL, f"deflate {COMPRESS_LEVEL} with shuffle")):
            bare = results.median("after", f"hdf5_bare_{level}_rate")
            s.row(f"10{'ab'[level > 0]}. Bare HDF5 append, {what}", f"hdf5_bare_{level}_rate", "%.0f packages/s",
                  None)
            s.row(f"10{'cd'[level > 0]}. Replay into HDF5, {what}", f"hdf5_replay_{level}_rate", "%.0f packages/s",
                  Target(">=", None if bare is None else HDF5_SHARE * bare,
                         f"≥ {HDF5_SHARE * 100:.0f} % of bare ({'?' if bare is None else f'{HDF5_SHARE * bare:.0f}'})"))
        if "formats" not in ran:
            s.row("10e. Ceiling of a run, text files", "text_ceiling_rate", "%.0f packages/s")
            s.row("10f. Ceiling of a run, --format hdf5", "hdf5_ceiling_rate", "%.0f packages/s",
                  Target(">=", results.median("after", "text_ceiling_rate"), "≥ text"))
    if "publish" in ran:
        for side in sides:
            plain = results.median(side, "publish_plain_pct")
            none = results.median(side, "publish_none_pct")
            if plain is not None and none is not None:
                results.record(side, "publish_idle_cost", f"{none - plain:.2f}")
        s.row("11. CPU at wire pace, --data", "publish_plain_pct", "%.2f %% of one core")
        s.row("11b. the same with --publish and no subscriber", "publish_none_pct", "%.2f %% of one core")
        s.row("11c. what --publish to nobody adds", "publish_idle_cost", "%+.2f points", TARGETS["publish_idle_cost"])
        s.row("11d. CPU at wire pace, --publish with a subscriber", "publish_sub_pct", "%.2f %% of one core")
        s.row("11e. Stop byte into the port to subscriber, median", "publish_port_latency_median", "%.2f ms")
        s.row("11f. Stop byte into the port to subscriber, 99th percentile", "publish_port_latency_p99",
              "%.2f ms", TARGETS["publish_latency_p99"])
        s.row("11e'. Stop byte into a replayed FIFO to subscriber, median", "publish_fifo_latency_median", "%.2f ms")
        s.row("11f'. Stop byte into a replayed FIFO to subscriber, 99th percentile", "publish_fifo_latency_p99",
              "%.2f ms", TARGETS["publish_latency_p99"])
        s.row("11g. Message after its stop_ns at wire pace (the port layer batches), median",
              "publish_after_stop_ns_median", "%.2f ms")
        s.row(f"11h. Replay of {REPLAY_PACKAGES} packages through --publish, at the subscriber",
              "publish_replay_rate", "%.0f packages/s", TARGETS["publish_replay_rate"])
        s.row("11i. of them messages lost", "publish_replay_lost", "%d", TARGETS["publish_replay_lost"])
        s.row("11j. Wake-ups at wire pace, --data", "publish_plain_wakeups", "%.1f /s")
        s.row("11k. the same with --publish and a subscriber", "publish_sub_wakeups", "%.1f /s")
    if "http" in ran:
        s.row("12. CPU at wire pace of a run with --http, no viewer", "http_0_pct", "%.2f %% of one core")
        s.row("12b. the same with one /events viewer", "http_1_pct", "%.2f %% of one core")
        s.row("12c. One viewer's cost (same round)", "http_viewer_pp", "%.2f points", TARGETS["http_viewer_pp"])
        s.row("12d. Stop byte to the event at the viewer, worst", "http_latency_ms", "%.0f ms",
              TARGETS["http_latency_ms"])
        s.row("12e. Stop byte to the event at the viewer, median", "http_latency_median_ms", "%.0f ms")
        s.row("12f. The page with its script and style, gzip -9", "http_page_gzip", "%.0f bytes",
              TARGETS["http_page_gzip"])
        s.row("12g. Wake-ups at wire pace with --http, no viewer", "http_0_wakeups", "%.1f /s")
    if "alloc" in ran and shutil.which("heaptrack"):
        s.row("7. Heap allocations per package, all", "alloc_per_package", "%.2f")
        s.row("7b. of them the C library's FILE of each fopen", "alloc_fopen_per_package", "%.2f")
        s.row("7c. of them the program's own", "alloc_own_per_package", "%.2f", TARGETS["alloc_own_per_package"])

    wire_runs = [(m, figure, what) for m, figure, what in (
        ("wire", "wire_pct", "`uiacq` (./data, four text files per package)"),
        ("formats", "text_wire_pct", "`uiacq --data data --format text` (and index.csv)"),
        ("formats", "hdf5_wire_pct", "`uiacq --data data --format hdf5` (and index.csv)"),
        ("record", "record_pct", "`uiacq --record rec.bin --data data` (text files, index.csv, the record)"),
    ) if m in ran]
    if wire_runs:
        s.add("", f"CPU at wire pace ({WIRE_PACKAGES} packages at 950000 baud), % of one core, by what the run writes:",
              "")
        s.add("| Run | " + " | ".join(side.capitalize() for side in sides) + " |",
              "|---|" + "---|" * len(sides))
        for _, figure, what in wire_runs:
            values = [results.median(side, figure) for side in sides]
            s.table_row(what, *("?" if v is None else f"{v:.2f} %" for v in values))

    s.add("", "Details (the last run of each):", "")
    for side in sides:
        if s.comparing:
            s.add(f"**{side.capitalize()}:**", "")
        details(s, side, ran)
        s.add("")

    top = results.profile_top
    if "profile" in ran and top:
        s.add(f"Where a replay's time goes ({results.note_of('after', 'profile_tool')}), "
              f"{PROFILE_PACKAGES} packages, share of instructions by function:", "",
              "| Share | Function |", "|---|---|")
        for share, function in top:
            s.add(f"| {share} | `{function}` |")
        s.add("")
    if "bench" in ran:
        s.add(f"Micro-benchmarks, `uiacq_bench --benchmark_min_time={BENCH_MIN_TIME} "
              f"--benchmark_repetitions={rounds}`, median CPU time (one item = one package):", "",
              "| Benchmark | " + " | ".join(side.capitalize() for side in sides) + " |",
              "|---|" + "---|" * len(sides))
        medians = {side: bench_medians(side) for side in sides}
        names = list(dict.fromkeys(name for side in ("after", "before") for name in medians.get(side, {})))
        for name in names:
            s.table_row(name, *(medians[side].get(name, "") for side in sides))
        if any("built as DEBUG" in read_text(work / f"bench-err-{side}.txt") for side in sides):
            s.add("", "Google Benchmark warned that its own library was built as DEBUG; "
                      "the code measured is ours, optimized.")
    s.add("")
    if results.failures == 0 and s.missed == 0:
        s.add("All checks passed; every target met.")
    else:
        s.add(f"Checks failed: {results.failures}; targets missed: {s.missed}.")
    return s


def details(s, side, ran):
    all_of, note_of = results.all_of, results.note_of
    if "ceiling" in ran:
        s.add(f"- Ceiling: `uiacq-emulate --fast --packages {CEILING_PACKAGES} --end --run -- /usr/bin/time -v uiacq`;",
              f"  packages/s of the rounds: {all_of(side, 'ceiling_rate')}; elapsed {all_of(side, 'ceiling_elapsed')} s "
              f"(start to end), CPU {all_of(side, 'ceiling_cpu')} s;",
              f"  \"receive buffer is full\" reported {note_of(side, 'ceiling_buffer_full')} time(s) in the last; "
              f"{note_of(side, 'ceiling_machine')}.")
    if "copy" in ran and side == "after":
        s.add(f"- Plain copy: figures.py purges the port and runs `head -c {CEILING_PACKAGES * PACKAGE_BYTES + END_BYTES}` "
              f"on it, under `uiacq-emulate --fast --wait-purge`;",
              f"  the emulator's elapsed time of the rounds {all_of('after', 'copy_elapsed')} s, "
              f"packages/s {all_of('after', 'copy_rate')}.")
    for run, what, options in (("wire", "Wire pace", ""),
                               ("record", "Wire pace with --record", " --record rec.bin --data data")):
        if run in ran:
            s.add(f"- {what}: `uiacq-emulate --packages {WIRE_PACKAGES} --end --run -- /usr/bin/time -v uiacq{options}`;",
                  f"  % of one core of the rounds: {all_of(side, f'{run}_pct')}; wake-ups/s: "
                  f"{all_of(side, f'{run}_wakeups')}; last: {note_of(side, f'{run}_run')};",
                  f"  emulator: {note_of(side, f'{run}_emulator')}; {note_of(side, f'{run}_machine')}.")
    if "record" in ran:
        s.add(f"  The record held {note_of(side, 'record_size') or '?'} bytes; peak resident memory of the rounds "
              f"{all_of(side, 'record_rss')} KiB.")
    if "idle" in ran:
        s.add(f"- Idle: `uiacq-emulate --packages 2 --burst 1 --pause {IDLE_PAUSE_MS} --end --run -- uiacq`; "
              f"utime+stime of /proc/PID/stat over {WINDOW_S} s",
              f"  from 1 s after package 1: {all_of(side, 'idle_ticks')} ticks of 1/{CLOCK_TICKS} s, "
              f"{all_of(side, 'idle_wakeups')} wake-ups/s; {note_of(side, 'idle_machine')}.")
    if "prompt" in ran:
        s.add(f"- Prompt: `UIACQ_PORTS=/nonexistent uiacq <pipe`, the pipe's writing end held open; over {WINDOW_S} s:",
              f"  {all_of(side, 'prompt_ticks')} ticks of 1/{CLOCK_TICKS} s, {all_of(side, 'prompt_wakeups')} "
              f"wake-ups/s; {note_of(side, 'prompt_machine')}.")
    if "ceiling" in ran or "wire" in ran or "stall" in ran:
        s.add(f"- Peak resident memory: the largest \"Maximum resident set size\" of the timed runs (ceiling "
              f"{all_of(side, 'ceiling_rss')}, wire {all_of(side, 'wire_rss')}, stall {all_of(side, 'stall_rss')} KiB).")
    if "stall" in ran:
        s.add(f"- Stall: ./data/u00.txt a named pipe, opened for reading {STALL_S} s after the start; "
              f"{note_of(side, 'stall_run')};",
              f"  emulator: {note_of(side, 'stall_emulator')}; uiacq-compare: {note_of(side, 'stall_compare')}; "
              f"{note_of(side, 'stall_machine')}.")
    if "alloc" in ran:
        s.add(f"- Allocations: heaptrack's \"calls to allocation functions\", {note_of(side, 'alloc_runs')}.")
    if "replay" in ran:
        s.add(f"- Replay: `uiacq --replay rec.bin` of a record of `uiacq-emulate --fast --packages {REPLAY_PACKAGES} "
              f"--end`; messages, files and index",
              f"  (but its times) checked equal to the recording run's; packages/s of the rounds: "
              f"{all_of(side, 'replay_rate')};",
              f"  elapsed {all_of(side, 'replay_elapsed')} s, user {all_of(side, 'replay_user')} s, system "
              f"{all_of(side, 'replay_system')} s; {note_of(side, 'replay_machine')}.")
    if "hdf5" in ran:
        s.add(f"- HDF5: `uiacq_hdf5_bare OUT {REPLAY_PACKAGES} LEVEL SOURCE` (its own figure: the appends only, "
              f"rows read before) and `/usr/bin/time uiacq --replay rec.bin --format hdf5 [--compress {COMPRESS_LEVEL}]`"
              f" (start to end);",
              f"  packages/s of the rounds: bare {all_of(side, 'hdf5_bare_0_rate')} / "
              f"{all_of(side, f'hdf5_bare_{COMPRESS_LEVEL}_rate')}, replay {all_of(side, 'hdf5_replay_0_rate')} / "
              f"{all_of(side, f'hdf5_replay_{COMPRESS_LEVEL}_rate')} (uncompressed / compressed); CPU s of the replays "
              f"{all_of(side, 'hdf5_replay_0_cpu')} / {all_of(side, f'hdf5_replay_{COMPRESS_LEVEL}_cpu')};",
              f"  live ceiling text {all_of(side, 'text_ceiling_rate')}, hdf5 {all_of(side, 'hdf5_ceiling_rate')}; "
              f"{note_of(side, f'hdf5_replay_{COMPRESS_LEVEL}_machine')}.")
    if "formats" in ran:
        s.add(f"- Formats: `uiacq --data data --format FORMAT` under `uiacq-emulate --fast --packages "
              f"{CEILING_PACKAGES} --end` (ceiling) and `--packages {WIRE_PACKAGES} --end` (wire pace);",
              f"  packages/s of the rounds: text {all_of(side, 'text_ceiling_rate')}, hdf5 "
              f"{all_of(side, 'hdf5_ceiling_rate')}; % of one core at wire pace: text {all_of(side, 'text_wire_pct')}, "
              f"hdf5 {all_of(side, 'hdf5_wire_pct')}.")


# Command line and the rounds -----------------------------------------------------------

def usage_error(text):
    say(text)
    sys.exit(2)


def parse_command_line(argv):
    """The before and after build folders (before may be None), the measurements."""
    if argv[:1] in (["-h"], ["--help"]):
        print(__doc__.strip())
        sys.exit(0)
    before = None
    if argv[:1] == ["--before"]:
        if len(argv) < 2 or not Path(argv[1]).is_dir():
            usage_error(f"no build folder {argv[1] if len(argv) > 1 else ''} for --before")
        before = Path(argv[1]).resolve()
        argv = argv[2:]
    after = Path(argv[0] if argv else "./build")
    if not after.is_dir():
        usage_error(f"no build folder {after}")
    measurements = list(argv[1:]) or list(MEASUREMENTS)
    for m in measurements:
        if m not in MEASUREMENTS:
            usage_error(f"unknown measurement '{m}' (one of: {' '.join(MEASUREMENTS)})")
    # The ceiling's target is also a share of the plain copy of the same run.
    if "ceiling" in measurements and "copy" not in measurements:
        measurements.insert(measurements.index("ceiling") + 1, "copy")
        say("ceiling: the plain copy runs too, for the ceiling's share of it")
    return before, after.resolve(), measurements


def rounds_from_environment():
    text = os.environ.get("ROUNDS", "3")
    if not text.isdigit() or int(text) < 1:
        usage_error(f"ROUNDS must be a whole number of at least 1, not '{text}'")
    return int(text)


def check_tools(builds):
    for build in builds:
        for program in PROGRAMS:
            if not os.access(build.dir / program, os.X_OK):
                say(f"{build.dir / program} is missing; build it with")
                usage_error(f"  cmake --build {build.dir} --target {' '.join(PROGRAMS)} -j2")
    try:
        timed = subprocess.run([TIME, "-v", "true"], stdin=subprocess.DEVNULL, capture_output=True).returncode == 0
    except OSError:
        timed = False
    if not timed:
        usage_error(f"GNU time is needed at {TIME} (Debian: sudo apt-get install time)")


def measure(m, build, after, rounds):
    """Measurement M of BUILD; AFTER makes the replay's record."""
    if m == "replay":
        measure_replay(build, after)
    elif m == "publish":
        measure_publish(build, after)
    elif m == "profile":
        measure_profile(build, after)
    elif m == "bench":
        measure_bench(build, rounds)
    elif m == "hdf5":
        measure_hdf5(build, after)
    else:
        {"ceiling": measure_ceiling, "wire": measure_wire, "record": measure_record, "idle": measure_idle,
         "prompt": measure_prompt, "stall": measure_stall, "alloc": measure_alloc,
         "formats": measure_formats, "http": measure_http}[m](build)


def main(argv):
    global work
    before_dir, after_dir, measurements = parse_command_line(argv)
    rounds = rounds_from_environment()
    after = Build("after", after_dir)
    builds = ([Build("before", before_dir)] if before_dir else []) + [after]
    check_tools(builds)
    command = " ".join(["bench/figures.py", *(["--before", str(before_dir)] if before_dir else []),
                        str(after_dir), *measurements])

    # Ended by a signal, the run still cleans up (the with blocks and the
    # temporary folder) and exits with 1.
    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, lambda *_: sys.exit(1))
    work = Path(tempfile.mkdtemp(prefix="uiacq-figures."))
    try:
        start = {"date": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()), "load": load_average()}
        # The repeated measurements go round by round, both builds in each round.
        for m in measurements:
            for _ in range(rounds if m in REPEATED else 1):
                if m == "copy":  # the same for both builds: the emulator's stream only
                    measure_copy(after)
                    continue
                for build in builds:
                    measure(m, build, after, rounds)
        summary = summarize(builds, measurements, rounds, start, command)
        print(summary.text())
        return 0 if results.failures == 0 and summary.missed == 0 else 1
    except KeyboardInterrupt:
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
