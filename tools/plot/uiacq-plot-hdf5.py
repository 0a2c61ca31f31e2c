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
#       a SWMR reader, so it may still be being written. Ends at the end of
#       input.
#
# A failure is one line on standard error, "uiacq-plot: FILE: reason", and
# exit status 1.
import os
import sys
import time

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


def write_package(path, found, row, folder, number):
    """The four files of row, written into folder as package number's."""
    nn = "%02d" % number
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


def main(argv):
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
            for _ in sys.stdin:
                while True:
                    refresh(found)
                    newest = found["start_ns"].shape[0] - 1
                    if newest > written:
                        break
                    time.sleep(LOOK_INTERVAL)
                number = package_number(found, newest)
                write_package(path, found, newest, folder, number)
                written = newest
                print(number, flush=True)
        return 0
    fail("usage: uiacq-plot-hdf5.py package FILE ROW DIR | follow FILE DIR")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
