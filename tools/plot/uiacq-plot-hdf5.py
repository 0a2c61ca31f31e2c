# uiacq-plot's reader of a run's HDF5 file (uiacq --format hdf5), run with
# python3; needs h5py and numpy (Debian: python3-h5py). It writes a package
# as the four text files uiacq writes of it, uNN.txt and iNN.txt (lines
# "%d \n") and uNN_old.txt and iNN_old.txt (lines "%d\n"), NN its package
# number as "%02d", and uiacq-plot draws them as it draws a data directory's
# files. A row's package number is its entry of the dataset package (with
# --keep-going not the row: a rejected package has no row); a file of an
# older uiacq has none, and there row NN is package NN.
#
#   python3 uiacq-plot-hdf5.py package FILE NN DIR
#       writes the row of package NN of the datasets u, i, u_old and i_old
#       into DIR.
#   python3 uiacq-plot-hdf5.py follow FILE DIR
#       for each line read on standard input: waits until a whole package
#       newer than the one written last is in FILE (the newest one is row
#       len(start_ns) - 1: start_ns is written last), writes it into DIR and
#       answers its package number on standard output. The file is read as
#       a SWMR reader, so it may still be being written. Once the run has
#       ended (run.json beside FILE has its ended_utc) it answers the newest
#       package once more, then "NN ENDED_UTC". Ends at the end of input.
#   python3 uiacq-plot-hdf5.py run PATH DIR [FROM_MS TO_MS]
#       the whole run, from PATH, a run's file or a folder of its parts
#       (every *.h5 in it, in the order of their names): into DIR/run.dat
#       one line per package (or per group of packages, for a long run),
#       "ms min_u max_u min_i max_i", ms since the run's first package and
#       the least and largest direct sample; into DIR/rejected.dat the time
#       of each rejected package (a number missing between two rows), into
#       DIR/gaps.dat "from_ms to_ms" for each span of more than a package
#       and a half without one (run.dat has a blank line there), and into
#       DIR/title.txt what the picture shows.
#       FROM_MS and TO_MS keep only the packages between.
#
# With package and follow, DIR/start_utc holds the package's start in UTC,
# as index.csv writes it.
#
# A failure is one line on standard error, "uiacq-plot: FILE: reason", and
# exit status 1.
import glob
import json
import os
import sys
import time
from datetime import datetime, timezone

PROG = "uiacq-plot"
SAMPLES = 2400
SETS = ("u", "i", "u_old", "i_old")
LOOK_INTERVAL = 0.25


def fail(message):
    print(f"{PROG}: {message}", file=sys.stderr, flush=True)
    sys.exit(1)


try:
    import h5py
except ImportError:
    fail("reading an HDF5 file needs Python's h5py; install it, on Debian or Ubuntu with: "
         "sudo apt-get install python3-h5py")


def open_run(path):
    """The file opened for reading, as a SWMR reader where it was written for one."""
    try:
        return h5py.File(path, "r", libver="latest", swmr=True)
    except OSError:
        pass
    try:
        return h5py.File(path, "r")
    except OSError as error:
        reason = getattr(error, "strerror", None) or str(error).split(" (")[0]
        fail(f"{path}: can't open it as an HDF5 file: {reason}")


def datasets(path, run):
    """start_ns and the four sample sets, checked."""
    found = {}
    for name in ("start_ns",) + SETS:
        if name not in run or not isinstance(run[name], h5py.Dataset):
            fail(f"{path}: no dataset {name}")
        found[name] = run[name]
    for name in SETS:
        data = found[name]
        if data.dtype.kind != "i" or data.dtype.itemsize != 4:
            fail(f"{path}: {name}: not 32-bit integers")
        if len(data.shape) != 2 or data.shape[1] != SAMPLES:
            fail(f"{path}: {name}: shape {data.shape}, not (packages, {SAMPLES})")
    if len(found["start_ns"].shape) != 1:
        fail(f"{path}: start_ns: not one time per package")
    times = found["start_ns"].shape[0]
    # Each time takes 8 bytes of the file: more declared are not read.
    if times * 8 > os.path.getsize(path):
        fail(f"{path}: start_ns: {times} times, more than a file of {os.path.getsize(path)} bytes can hold")
    if "package" in run:
        numbers = run["package"]
        if (not isinstance(numbers, h5py.Dataset) or numbers.dtype.kind != "i" or numbers.dtype.itemsize != 4
                or len(numbers.shape) != 1):
            fail(f"{path}: package: not one 32-bit integer per package")
        found["package"] = numbers
    return found


def package_number(found, row):
    """The package number of row: its entry of package, else the row."""
    if "package" not in found:
        return row
    if found["package"].shape[0] <= row:
        fail(f"package: no number for row {row}")
    return int(found["package"][row])


def row_of(found, number, packages):
    """The row of package number among the whole packages, or None."""
    if "package" not in found:
        return number if number < packages else None
    numbers = found["package"][:packages]
    rows = (numbers == number).nonzero()[0]
    return int(rows[0]) if len(rows) else None


def utc_text(ns):
    """ns since 1970 as index.csv writes a time: 2026-12-15T17:40:12.011261Z."""
    seconds, rest = divmod(int(ns), 1000000000)
    day = datetime.fromtimestamp(seconds, tz=timezone.utc)
    return day.strftime("%Y-%m-%dT%H:%M:%S") + ".%06dZ" % (rest // 1000)


def run_ended(path):
    """The run's end in UTC as run.json beside path says it, or None."""
    try:
        with open(os.path.join(os.path.dirname(os.path.abspath(path)), "run.json"), encoding="utf-8") as f:
            ended = json.load(f).get("ended_utc")
    except (OSError, ValueError, AttributeError):
        return None
    return ended if isinstance(ended, str) else None


def write_package(path, found, row, folder, number):
    """The four files of row, written into folder as package number's, and
    its start in UTC."""
    nn = "%02d" % number
    if found["start_ns"].shape[0] > row:
        with open(f"{folder}/start_utc", "w") as out:
            out.write(utc_text(found["start_ns"][row]) + "\n")
    for name in SETS:
        data = found[name]
        if data.shape[0] <= row:
            fail(f"{path}: {name}: no row {row}")
        end = " \n" if not name.endswith("_old") else "\n"
        text = "".join(f"{v}{end}" for v in data[row].tolist())
        channel, old = name[0], "_old" if name.endswith("_old") else ""
        with open(f"{folder}/{channel}{nn}{old}.txt", "w", newline="") as out:
            out.write(text)


def refresh(found):
    """The datasets' extents as the writer has flushed them, start_ns first:
    the sample sets hold at least as many rows as it has times."""
    for name in ("start_ns",) + SETS + ("package",):
        if name in found:
            found[name].refresh()


PACKAGE_MS = 24002 * 10 * 1000 / 950000  # a package's time on the wire
GROUPS_MAX = 4000  # a longer run is drawn in this many groups of packages


def run_parts(path):
    """The files of a run: path itself, or the *.h5 of a folder by name."""
    if os.path.isdir(path):
        parts = sorted(glob.glob(os.path.join(glob.escape(path), "*.h5")))
        if not parts:
            fail(f"{path}: no HDF5 file (*.h5) in the folder")
        return parts
    if not os.path.isfile(path):
        fail(f"{path}: no such file or folder")
    return [path]


def whole_run(path, folder, range_ms):
    """The envelope, rejected packages and gaps of the run at path."""
    parts = run_parts(path)
    times, numbers, lows, highs = [], [], [], []
    import numpy
    for part in parts:
        with open_run(part) as run:
            found = datasets(part, run)
            packages = found["start_ns"].shape[0]
            times.append(numpy.asarray(found["start_ns"][:packages], dtype=numpy.int64))
            numbers.append(numpy.asarray(found["package"][:packages], dtype=numpy.int64) if "package" in found
                           else numpy.arange(packages, dtype=numpy.int64))
            low = numpy.empty((packages, 2), dtype=numpy.int64)
            high = numpy.empty((packages, 2), dtype=numpy.int64)
            for c, name in enumerate(("u", "i")):
                for first in range(0, packages, 512):  # a few MB at a time
                    block = found[name][first:min(packages, first + 512)]
                    low[first:first + len(block), c] = block.min(axis=1)
                    high[first:first + len(block), c] = block.max(axis=1)
            lows.append(low)
            highs.append(high)
    times = numpy.concatenate(times)
    if len(times) == 0:
        fail(f"{path}: no package in the run")
    numbers, lows, highs = numpy.concatenate(numbers), numpy.concatenate(lows), numpy.concatenate(highs)
    run_start = int(times[0])
    ms = (times - run_start) / 1e6
    # Rejected packages: numbers missing between two rows, at their place in
    # time; gaps: longer than a package and a half without a start.
    rejected = []
    gaps = []
    after_gap = numpy.zeros(len(ms), dtype=bool)
    for k in range(1, len(ms)):
        missing = int(numbers[k] - numbers[k - 1] - 1)
        for m in range(max(0, missing)):
            rejected.append(ms[k - 1] + (ms[k] - ms[k - 1]) * (m + 1) / (missing + 1))
        if missing <= 0 and ms[k] - ms[k - 1] > 1.5 * PACKAGE_MS:
            gaps.append((ms[k - 1] + PACKAGE_MS, ms[k]))
            after_gap[k] = True
    keep = numpy.ones(len(ms), dtype=bool)
    if range_ms is not None:
        keep = (ms >= range_ms[0]) & (ms <= range_ms[1])
        rejected = [r for r in rejected if range_ms[0] <= r <= range_ms[1]]
        gaps = [g for g in gaps if g[1] >= range_ms[0] and g[0] <= range_ms[1]]
    ms, lows, highs, after_gap = ms[keep], lows[keep], highs[keep], after_gap[keep]
    if len(ms) == 0:
        fail(f"{path}: no package between {range_ms[0]:g} and {range_ms[1]:g} ms")
    group = max(1, -(-len(ms) // GROUPS_MAX))
    with open(f"{folder}/run.dat", "w") as out:
        for first in range(0, len(ms), group):
            last = min(len(ms), first + group)
            lo, hi = lows[first:last].min(axis=0), highs[first:last].max(axis=0)
            if first > 0 and after_gap[first - group + 1:first + 1].any():
                out.write("\n")  # the envelope stops at a gap
            out.write(f"{ms[first]:.3f} {lo[0]} {hi[0]} {lo[1]} {hi[1]}\n")
    with open(f"{folder}/rejected.dat", "w") as out:
        out.write("".join(f"{r:.3f}\n" for r in rejected) or "# none\n")
    with open(f"{folder}/gaps.dat", "w") as out:
        out.write("".join(f"{a:.3f} {b:.3f}\n" for a, b in gaps) or "# none\n")
    shown = f"{len(ms)} packages" + (f" in groups of {group}" if group > 1 else "")
    with open(f"{folder}/title.txt", "w") as out:
        out.write(f"uiacq run from {utc_text(run_start)}, {len(parts)} file{'s' if len(parts) != 1 else ''}: "
                  f"{shown}, {len(rejected)} rejected, {len(gaps)} gap{'s' if len(gaps) != 1 else ''}\n")


def main(argv):
    if len(argv) in (4, 6) and argv[1] == "run":
        whole_run(argv[2], argv[3], (float(argv[4]), float(argv[5])) if len(argv) == 6 else None)
        return 0
    if len(argv) == 5 and argv[1] == "package":
        path, number, folder = argv[2], int(argv[3], 10), argv[4]
        with open_run(path) as run:
            found = datasets(path, run)
            packages = found["start_ns"].shape[0]
            row = row_of(found, number, packages)
            if row is None:
                fail(f"{path}: no package {number:02d}: the file holds {packages} whole packages")
            write_package(path, found, row, folder, number)
        return 0
    if len(argv) == 4 and argv[1] == "follow":
        path, folder = argv[2], argv[3]
        with open_run(path) as run:
            found = datasets(path, run)
            written = -1
            end_said = False
            for _ in sys.stdin:
                ended = None
                while True:
                    refresh(found)
                    newest = found["start_ns"].shape[0] - 1
                    if newest > written:
                        break
                    # Nothing newer: once the run has ended, the newest
                    # package once more, saying so.
                    ended = None if end_said or newest < 0 else run_ended(path)
                    if ended is not None:
                        break
                    time.sleep(LOOK_INTERVAL)
                number = package_number(found, newest)
                write_package(path, found, newest, folder, number)
                written = newest
                if ended is not None:
                    end_said = True
                    print(number, ended, flush=True)
                else:
                    print(number, flush=True)
        return 0
    fail("usage: uiacq-plot-hdf5.py package FILE ROW DIR | follow FILE DIR | run PATH DIR [FROM_MS TO_MS]")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
