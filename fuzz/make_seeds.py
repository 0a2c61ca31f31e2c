#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into corpus/ (run it from any
folder; it replaces the files it makes and leaves others alone, such as
inputs added after a crash). The inputs follow the input formats described
at the top of each target's source."""
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLE_COUNT = 2400


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(bytes(data))


def group(sample):
    word = sample & 0xFFFFFFFF
    g = [0, 0, 0, 0, 0]
    for j in range(1, 5):
        byte = (word >> (8 * (4 - j))) & 0xFF
        g[j] = byte & 0x7F
        g[0] |= (byte >> 7) << (4 - j)
    return g


def package(u, i):
    out = [0xF0]
    for k in range(SAMPLE_COUNT):
        out += group(u[k]) + group(i[k])
    return out + [0xFF]


def receiver_input(control, stream):
    assert len(control) < 256
    return [len(control)] + control + stream


rng = random.Random(12)
edge = [0, 1, -1, 2**24, 2**24 + 1, 2**31 - 1, -2**31, -85, -86, 123456789]
u1 = [edge[k % len(edge)] if k < 40 else rng.randrange(-2**31, 2**31) for k in range(SAMPLE_COUNT)]
i1 = [rng.randrange(0, 2**24 + 1) for _ in range(SAMPLE_COUNT)]
u2 = [(k * 6151) % (1 << 24) for k in range(SAMPLE_COUNT)]
i2 = [-k * 128 for k in range(SAMPLE_COUNT)]
p1 = package(u1, i1)
p2 = package(u2, i2)
raw = p1[:]  # a package whose frames hold 0xF0 bytes and malformed groups
for k in range(0, 24000, 997):
    raw[1 + k] = 0xF0
for k in range(5, 24000, 1231):
    raw[1 + k] |= 0x80
    if raw[1 + k] == 0xFF:
        raw[1 + k] = 0xFE
SHORT = [0xF0, 0xFF]

# Receiver.
write("receiver", "two_packages_and_end", receiver_input([], [0x00, 0xFF, 0x12] + p1 + [0x55] + p2 + SHORT))
write("receiver", "failures_between_bytes",
      receiver_input([0x02, 0x06, 0x03, 0x05, 0x00, 0x80, 0x1A, 0x06, 0x81, 0x0E, 0xFC, 0x07],
                     [0x11] * 3 + p2 + SHORT))
write("receiver", "start_byte_in_failed_read", receiver_input([0x01, 0x00], [0xF0, 0xF0, 0x01, 0x02, 0xFF] + SHORT))
write("receiver", "frames_with_start_bytes", receiver_input([], raw + SHORT))
write("receiver", "too_long", receiver_input([], [0xF0] + [0x00] * 24002))
write("receiver", "ends_on_empty_read_full_length", receiver_input([0xFC, 0xFC, 0x40, 0x03], p1[:-1] + [0x07]))
write("receiver", "ends_on_empty_read_short", receiver_input([0x1C, 0x03], [0xF0] + [0x01] * 8 + [0xFF]))
write("receiver", "stream_ends_while_collecting", receiver_input([], [0xAA, 0xF0, 0x01, 0x02]))
write("receiver", "bytes_after_the_end", receiver_input([], SHORT + p1))

# The run receiver: settings, then the control bytes (a step is kind | v << 3).
def run_receiver_input(settings, control, stream):
    assert len(control) < 256
    return [settings, len(control)] + control + stream


def step(kind, v=0):
    return kind | (v << 3)


LEND, READ, READ_FAILING, STATUS_FAILS, EMPTY, NOTHING, SIGNAL, COME_IN = range(8)
KEEP_GOING, FAILS_AT_END = 0x01, 0x08
cut = p1[:]
cut[500] = 0xFF
write("run_receiver", "lent_packages_and_end", run_receiver_input(0, [], [0x00, 0xFF, 0x12] + p1 + [0x55] + p2 + SHORT))
write("run_receiver", "lent_and_read_with_failures",
      run_receiver_input(0, [step(LEND, 6), step(READ, 24), step(STATUS_FAILS), step(EMPTY), step(READ_FAILING, 4),
                             step(NOTHING), step(LEND, 23), step(NOTHING, 3), step(READ, 2), step(NOTHING, 1)],
                         [0x11] * 3 + p2 + SHORT))
write("run_receiver", "keep_going_up_to_two_packages",
      run_receiver_input(KEEP_GOING | (2 << 1), [], cut + [0xF0, 0x00, 0xFF] + p1 + p2 + p1))
write("run_receiver", "signal_while_collecting",
      run_receiver_input(KEEP_GOING, [step(LEND, 31), step(LEND, 1), step(SIGNAL), step(LEND, 24), step(COME_IN)],
                         p1 + p2 + SHORT))
write("run_receiver", "signal_with_a_package_come_in",
      run_receiver_input(0, [step(EMPTY), step(LEND, 4), step(SIGNAL), step(READ, 31), step(READ, 1), step(COME_IN)],
                         [0x01] * 5 + p1 + p2))
# After the signal, a stop byte just beyond the bytes that had come in.
write("run_receiver", "signal_with_part_of_a_lend_come_in",
      run_receiver_input(0, [step(LEND, 31), step(LEND, 1), step(SIGNAL), step(COME_IN, 8), step(LEND, 24)],
                         p1 + [0xF0] + [0x01] * 7 + SHORT + p2))
write("run_receiver", "signal_with_part_of_a_read_come_in",
      run_receiver_input(0, [step(LEND, 31), step(LEND, 1), step(SIGNAL), step(READ, 4), step(COME_IN, 5),
                             step(READ, 24)], p1 + [0xF0] + [0x01] * 9 + SHORT + p2))
# Read in bulk: a stop byte inside a read, the bytes after it hunted from memory.
BULK = 0x80
write("run_receiver", "bulk_reads_with_stop_bytes_inside",
      run_receiver_input(BULK | KEEP_GOING, [step(READ, 24), step(READ, 31), step(READ_FAILING, 3), step(NOTHING),
                                             step(READ, 31), step(READ, 27), step(EMPTY), step(READ, 31)],
                         [0x07] * 3 + cut + [0xF0, 0x00, 0xFF, 0x13, 0xF0, 0x01] + p1 + p2 + SHORT))
write("run_receiver", "bulk_read_signal_with_part_come_in",
      run_receiver_input(BULK, [step(READ, 31), step(READ, 1), step(SIGNAL), step(READ, 4), step(COME_IN, 5),
                                step(READ, 24)], p1 + [0xF0] + [0x01] * 9 + SHORT + p2))
write("run_receiver", "source_fails_while_collecting", run_receiver_input(FAILS_AT_END, [], [0xF0] + [0x01] * 100))
write("run_receiver", "replay_ends_after_a_package", run_receiver_input(0, [], p1))
write("run_receiver", "second_put_fails", run_receiver_input(KEEP_GOING | (2 << 4), [], p1 + [0xF0, 0x01, 0xFF] + p2))
write("run_receiver", "too_long", run_receiver_input(0, [], [0xF0] + [0x00] * 24002 + p1))
write("run_receiver", "full_length_ended_by_a_read_of_nothing",
      run_receiver_input(0, [step(LEND, 31), step(LEND, 0), step(NOTHING)], p1[:-1] + [0x07] + SHORT))

# Decoders: even first byte, raw frames; odd, words.
reference_frames = [
    0x00, 0x12, 0x34, 0x56, 0x78, 0x00, 0x00, 0x00, 0x00, 0x01,
    0x05, 0x01, 0x02, 0x03, 0x04, 0xF0, 0x01, 0x02, 0x03, 0x04,
    0x0F, 0x7F, 0x7F, 0x7F, 0x7F, 0x08, 0x00, 0x00, 0x00, 0x00,
    0x0F, 0x7F, 0x7F, 0x7F, 0x7E, 0x01, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x11, 0x80, 0x22, 0x33, 0x00, 0x44, 0x55, 0x66, 0x77,
    0x00, 0x11, 0x22, 0x33, 0x44, 0x00, 0x55, 0x66, 0xA0, 0x77,
    0x0A, 0x10, 0xC0, 0x20, 0x30, 0x00, 0x80, 0x81, 0x82, 0x83,
    0x00, 0x80, 0x90, 0xA0, 0xB0, 0x0F, 0xC0, 0xC0, 0xC0, 0x7F,
    0x07, 0x7F, 0x7F, 0x7F, 0x7F, 0x0F, 0x7F, 0x7F, 0x7F, 0x2A,
]
write("decoders", "reference_frames", [0x00] + reference_frames)
write("decoders", "a_whole_package", [0x02] + raw[1:-1])
write("decoders", "random_frames", [0x04] + [rng.randrange(256) for _ in range(2000)])
words = [0, 1, 2**24 - 1, 2**24, 0x00808080, 0x00FF7F7F, 0x007FFFFF] + [rng.randrange(2**32) for _ in range(200)]
write("decoders", "words", [0x01] + [b for w in words for b in w.to_bytes(4, "little")])
write("decoders", "all_words_of_a_package",
      [0x03] + [b for n in range(2 * SAMPLE_COUNT) for b in ((n * 3491) % (2**24 + 1)).to_bytes(4, "little")])

# uiacq-compare's files: even first byte, a direct file; odd, an old file.
def lines(values, fmt, end="\n"):
    return [ord(c) for v in values for c in (fmt % v) + end]

values = u1
write("compare_file", "direct_ok", [0x00] + lines(values, "%d "))
write("compare_file", "old_ok_crlf", [0x01] + lines(values, "%d", "\r\n"))
write("compare_file", "direct_bad_line", [0x00] + lines(values[:17], "%d ") + list(b"12a \n") + lines(values[18:], "%d "))
write("compare_file", "old_cut_short", [0x01] + lines(values, "%d")[:-1])
write("compare_file", "old_one_line_too_many", [0x01] + lines(values + [5], "%d"))
write("compare_file", "direct_control_bytes", [0x00] + list(b"-0 \n007 \n\x01\x7f\"\\ \n") + [0x20] * 60 + [0x0A])
write("compare_file", "empty", [0x01])

# uiacq-emulate's command line: arguments separated by 0 bytes.
def args(*words):
    return list(b"\0".join(w.encode() for w in words))

write("emulate_args", "pacing", args("--baud", "950000", "--burst", "3", "--pause=250", "--packages", "0", "--end"))
write("emulate_args", "content", args("--seed", "7", "--frequency", "1e3", "--u-amplitude", "-2.5e9",
                                      "--i-offset=12", "--u-phase", "90", "--noise", "0"))
write("emulate_args", "faults", args("--malformed", "19200", "--stop-inside", "2:24000", "--drop-byte=3"))
write("emulate_args", "run", args("--wait-purge", "--purge-timeout", "5", "--run", "--", "uiacq", "--x"))
write("emulate_args", "mistakes", args("--port", "", "--baud", "0", "--fast=1", "--stop-inside", "1:0", "-h"))
write("emulate_args", "port_with_run", args("--port", "/dev/ttyUSB0", "--run", "true"))
