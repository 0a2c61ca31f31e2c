#include "acquisition/run_packages.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "acquisition/byte_source.h"
#include "decoding/decoding.h"

namespace {

// Everything one run_packages call owns, alive for the whole call: about
// 185 KB, set up once.
struct receiver {
    byte_source *source = nullptr;  // the run's bytes
    const run_limits *limits = nullptr;
    package_buffer package;
    std::int32_t fill_index = -1;  // -1: hunting; else index of the last byte stored
    std::int32_t package_number = 0;
    std::uint8_t last_byte = 0;
    std::uint32_t receive_count = 0;
    std::uint32_t returned_count = 0;
    FT_STATUS status = FT_OK;
    // Bytes a bulk read delivered after a stop byte, not taken yet: the
    // receiver takes them before any other, as one-byte reads with the
    // read's status would have delivered them.
    std::uint8_t spill[PACKAGE_SIZE];
    std::uint32_t spill_next = 0, spill_end = 0;
    FT_STATUS spill_status = FT_OK;

    // The package decoded both ways, as the outputs get it.
    sample_array u_samples;
    sample_array i_samples;
    sample_array u_old_samples;
    sample_array i_old_samples;
    package_ints old_ints;

    std::uint32_t polls = 0;    // polls since the limits were last looked at
    std::uint64_t beats = 0;    // calls of the source's get_status, for limits->heartbeat
    bool stop = false;          // a limit or a signal ends the run
    std::uint64_t skipped = 0;  // bytes dropped while hunting since the last package
    std::int64_t start_ns = 0;  // when the start byte of the package came off the port
    source_state source_end = source_state::open;  // why the source ended the run, if it did
    // The end came (a signal, the deadline): only the bytes that had come in
    // by then are still taken, end_bytes of them from here on.
    bool ending = false;
    std::uint64_t end_bytes = 0;
};

// Between bytes a run looks at its limits every this many polls (a few
// milliseconds of a fast stream); a poll that finds nothing looks at once.
constexpr std::uint32_t LIMIT_CHECK_POLLS = 4096;

// The end of a run by a signal or the deadline: the bytes that have come in
// by now (those spilled, those lent and those the source still holds) are
// taken in, every package they complete handed on as always; no byte after
// them is taken.
void begin_ending(receiver &r) {
    byte_source &s = *r.source;
    std::uint64_t held = 0;
    if (s.arrived == nullptr || s.arrived(s, &held) != FT_OK) held = 0;
    r.ending = true;
    r.end_bytes = (r.spill_end - r.spill_next) + static_cast<std::uint64_t>(s.end - s.next) + held;
}

// True when the run must end now: a signal came or the deadline passed, and
// the bytes that had come in by then are used up; or the source ended.
bool limits_reached(receiver &r, bool idle) {
    if (r.ending) return r.end_bytes == 0;
    if (!idle && (++r.polls % LIMIT_CHECK_POLLS) != 0) return false;
    r.polls = 0;
    const run_limits &l = *r.limits;
    bool end = l.stop_signal != nullptr && l.stop_signal->load(std::memory_order_relaxed) != 0;
    if (!end && r.source->state != nullptr) {
        r.source_end = r.source->state(*r.source);
        if (r.source_end != source_state::open) return true;
    }
    end = end || (l.has_deadline && std::chrono::steady_clock::now() >= l.deadline);
    if (!end) return false;
    begin_ending(r);
    return r.end_bytes == 0;
}

// One byte of those that had come in at the end was taken.
void count_end_bytes(receiver &r, std::uint64_t n) {
    if (r.ending) r.end_bytes = n < r.end_bytes ? r.end_bytes - n : 0;
}

// The time the byte read last came off the port; now where the driver
// can't tell.
std::int64_t last_byte_time(const receiver &r) {
    std::int64_t ns = 0;
    if (r.source->byte_time != nullptr && r.source->byte_time(*r.source, &ns) == FT_OK) return ns;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void say(const char *format, unsigned value) {
    std::printf(format, value);
    std::fflush(stdout);
}

// The receiver asked its source: it is not stuck (a plain store, which the
// watcher reads now and then).
void beat(receiver &r) {
    if (r.limits->heartbeat != nullptr) r.limits->heartbeat->store(++r.beats, std::memory_order_relaxed);
}

bool bytes_waiting(receiver &r) {
    byte_source &s = *r.source;
    if (r.ending && r.end_bytes == 0) return false;  // no waiting for more
    if (r.spill_next != r.spill_end || s.next != s.end) return true;
    r.status = s.get_status(s, &r.receive_count);
    beat(r);
    const bool waiting = r.status == FT_OK && (r.receive_count != 0 || s.next != s.end);
    // What had come in is not there after all (a failing source): the end
    // does not wait for it.
    if (r.ending && !waiting) r.end_bytes = 0;
    return waiting;
}

// One read of one byte into last_byte (a lent one, with no call); true when
// a byte was delivered. The count is cleared first, so that a failed call
// that leaves it alone can't pass for a delivered byte.
bool read_one_byte(receiver &r) {
    byte_source &s = *r.source;
    if (r.spill_next != r.spill_end) {
        r.last_byte = r.spill[r.spill_next++];
        r.status = r.spill_status;
        count_end_bytes(r, 1);
        return true;
    }
    if (s.next != s.end) {
        r.last_byte = *s.next++;
        r.status = FT_OK;
        count_end_bytes(r, 1);
        return true;
    }
    r.returned_count = 0;
    r.status = s.read(s, &r.last_byte, 1, &r.returned_count);
    if (r.returned_count != 1) return false;
    count_end_bytes(r, 1);
    return true;
}

// Hunting: one attempt to find the start byte.
void hunt(receiver &r) {
    const bool waiting = bytes_waiting(r);
    if (limits_reached(r, !waiting)) {
        r.stop = true;
        return;
    }
    if (!waiting) return;
    if (!read_one_byte(r) || r.status != FT_OK) return;
    if (r.last_byte == START_BYTE) {
        r.fill_index = 0;
        r.package[0] = r.last_byte;
        r.start_ns = last_byte_time(r);
        say("start_byte = 0x%X\n", r.last_byte);
    } else {
        ++r.skipped;
    }
}

// Collecting from the bytes a source lends: as many as the byte-by-byte
// loop below would store one at a time, up to and with the stop byte, at
// once. At least one byte is lent and the package has room for one more.
void take_lent_bytes(receiver &r) {
    byte_source &s = *r.source;
    const std::size_t room = static_cast<std::size_t>(PACKAGE_SIZE - 1 - r.fill_index);
    const std::size_t lent = static_cast<std::size_t>(s.end - s.next);
    std::size_t count = lent < room ? lent : room;
    if (r.ending && r.end_bytes < count) count = static_cast<std::size_t>(r.end_bytes);
    const void *stop = std::memchr(s.next, STOP_BYTE, count);
    if (stop != nullptr) count = static_cast<std::size_t>(static_cast<const std::uint8_t *>(stop) - s.next) + 1;
    std::memcpy(&r.package[r.fill_index + 1], s.next, count);
    r.fill_index += static_cast<std::int32_t>(count);
    s.next += count;
    r.last_byte = s.next[-1];
    count_end_bytes(r, count);
}

// Whether the bytes waiting are taken with one read: where the source
// allows it, nothing is spilled or lent, more than one byte was reported
// and the package has room for more than one.
bool takes_in_bulk(const receiver &r) {
    const byte_source &s = *r.source;
    return s.reads_in_bulk && r.spill_next == r.spill_end && s.next == s.end && r.receive_count > 1 &&
           r.fill_index < PACKAGE_SIZE - 2;
}

// Collecting with one read of what get_status reported, up to the room the
// package has (and the bytes still taken at the end): the bytes are stored
// up to and with a stop byte among them; those after it are spilled, for
// hunting to take next. False when the read delivered nothing. The package
// has room for at least one more byte, and more than one is waiting.
bool read_in_bulk(receiver &r) {
    byte_source &s = *r.source;
    const std::uint32_t room = static_cast<std::uint32_t>(PACKAGE_SIZE - 1 - r.fill_index);
    std::uint32_t size = r.receive_count < room ? r.receive_count : room;
    if (r.ending && r.end_bytes < size) size = static_cast<std::uint32_t>(r.end_bytes);
    std::uint8_t *const at = &r.package[r.fill_index + 1];
    r.returned_count = 0;
    r.status = s.read(s, at, size, &r.returned_count);
    const std::uint32_t got = r.returned_count < size ? r.returned_count : size;
    if (got == 0) return false;
    const void *stop = std::memchr(at, STOP_BYTE, got);
    const std::uint32_t count =
        stop != nullptr ? static_cast<std::uint32_t>(static_cast<const std::uint8_t *>(stop) - at) + 1 : got;
    std::memcpy(r.spill, at + count, got - count);
    std::memset(at + count, 0, got - count);
    r.spill_next = 0;
    r.spill_end = got - count;
    r.spill_status = r.status;
    r.fill_index += static_cast<std::int32_t>(count);
    r.last_byte = at[count - 1];
    count_end_bytes(r, count);
    return true;
}

// Collecting: stores bytes until the stop byte, a read that delivers
// nothing, or a byte for which the buffer has no room (the package is then
// one byte too long and fails the length test; that byte is not stored),
// or until a limit is reached (r.stop).
void collect(receiver &r) {
    while (r.last_byte != STOP_BYTE) {
        if (r.source->next != r.source->end && r.fill_index < PACKAGE_SIZE - 1) {
            if (limits_reached(r, true)) {
                r.stop = true;
                return;
            }
            take_lent_bytes(r);
            continue;
        }
        const bool waiting = bytes_waiting(r);
        if (limits_reached(r, !waiting)) {
            r.stop = true;
            return;
        }
        if (!waiting) continue;
        if (takes_in_bulk(r)) {
            if (!read_in_bulk(r)) return;
            continue;
        }
        if (!read_one_byte(r)) return;
        ++r.fill_index;
        if (r.fill_index == PACKAGE_SIZE) return;
        r.package[r.fill_index] = r.last_byte;
    }
}

// The stop and package messages of a collection that ended.
void announce_package(const receiver &r) {
    say(" stop_byte = 0x%X\n", r.last_byte);
    std::printf("Package number = %d: %d bytes was readed\n", r.package_number + 1, r.fill_index + 1);
    std::fflush(stdout);
}

// The steps after a collection: the messages, the length test, the
// decoding, and the package handed to every output in order (the index
// last, once the files are whole). True to go on hunting; else *end says
// why the run ends.
bool package_steps(receiver &r, const run_limits &limits, package_output *const *outputs,
                       int output_count, run_tally &tally, run_end *end) {
    announce_package(r);
    package_facts facts;
    facts.number = r.package_number;
    facts.start_ns = r.start_ns;
    facts.stop_ns = last_byte_time(r);
    facts.bytes = static_cast<std::uint32_t>(r.fill_index + 1);
    facts.skipped = r.skipped;
    tally.skipped += r.skipped;
    r.skipped = 0;
    ++r.package_number;
    const bool right_length = r.fill_index == PACKAGE_SIZE - 1;
    // The device's end package, F0 FF, ends the run with --keep-going too.
    const bool end_package = r.fill_index == 1 && r.package[1] == STOP_BYTE;
    r.fill_index = -1;

    const decoded_package decoded{r.u_samples, r.i_samples, r.u_old_samples, r.i_old_samples};
    if (right_length) {
        decode_direct(r.package, r.u_samples, r.i_samples);
        copy_package(r.package, r.old_ints);
        decode_old_samples(r.old_ints, r.u_old_samples, r.i_old_samples);
        facts.status = package_status::written;
        facts.malformed = count_malformed_groups(r.package);
    } else {
        facts.status = package_status::wrong_length;
        if (limits.keep_going && !end_package) {
            std::fprintf(stderr, "uiacq: package number %d: %u bytes, not %d: no files; receiving on\n",
                         static_cast<int>(facts.number), static_cast<unsigned>(facts.bytes), PACKAGE_SIZE);
            std::fflush(stderr);
        }
    }
    std::memset(r.package, 0, sizeof r.package);
    for (int k = 0; k < output_count; ++k) {
        if (!outputs[k]->put(facts, right_length ? &decoded : nullptr)) {
            *end = run_end::output_failed;
            return false;
        }
    }
    if (!right_length) {
        ++tally.rejected;
        *end = run_end::as_asked;
        return limits.keep_going && !end_package;
    }
    ++tally.written;
    *end = run_end::as_asked;
    return limits.packages == 0 || tally.written < limits.packages;
}

}  // namespace

run_end run_packages(FT_HANDLE *handle, const run_limits &limits, package_output *const *outputs,
                     int output_count, run_tally &tally) {
    byte_source device = device_byte_source(handle);
    return run_packages(device, limits, outputs, output_count, tally);
}

run_end run_packages(byte_source &source, const run_limits &limits, package_output *const *outputs,
                     int output_count, run_tally &tally) {
    receiver r{};
    r.source = &source;
    r.fill_index = -1;
    r.limits = &limits;
    std::memset(r.package, 0, sizeof r.package);
    run_end end = run_end::as_asked;
    for (;;) {
        if (r.fill_index < 0) {
            hunt(r);
        } else {
            collect(r);
            if (!r.stop && !package_steps(r, limits, outputs, output_count, tally, &end)) {
                // The packages asked for, or the end package, among those
                // taken in after a signal: the signal still ended the run.
                const int signal = limits.stop_signal != nullptr ? limits.stop_signal->load() : 0;
                if (r.ending && signal != 0 && end == run_end::as_asked) {
                    tally.signal = signal;
                    end = run_end::signal;
                }
                break;
            }
        }
        if (r.stop) {
            // A source that failed while the end took its bytes in still fails the run.
            if (r.ending && r.source->state != nullptr && r.source->state(*r.source) == source_state::failed) r.source_end = source_state::failed;
            const int signal = limits.stop_signal != nullptr ? limits.stop_signal->load() : 0;
            // The end of a replay's bytes is the recorded run's end: the
            // package it cuts off is dropped, as the run dropped it.
            tally.dropped = r.fill_index >= 0;
            if (signal != 0) {
                tally.signal = signal;
                end = run_end::signal;
            } else if (r.source_end == source_state::failed) {
                end = run_end::source_failed;
            }
            break;
        }
    }
    tally.skipped += r.skipped;
    return end;
}
