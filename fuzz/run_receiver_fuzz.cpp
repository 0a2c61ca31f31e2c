// Fuzz target: the receiver of an unattended run, run_packages, over a byte
// source of its own that lends bytes (as a replay does), delivers them
// through read (as the device does), fails, reports nothing, sends a signal
// and ends where the input says; with the limits and the outputs the input
// chooses.
//
// Input: byte 0 holds the run's settings: bit 0 keep_going; bits 2..1 the
// packages to write (0: no limit); bit 3 the source fails at its end (else
// it ends, as a replay does); bits 6..4 the put at which the first output
// fails, counted from 1 (0: never); bit 7 the source reads in bulk and
// tells no byte times (as the device for the program without options). Byte 1 is a count n; the next n bytes
// are control bytes, the rest is the stream. Each control byte, in order,
// adds one step to the source's script (bits 2..0 choose it, the higher
// bits v size it):
//   0  the next len(v) bytes of the stream, lent at one get_status
//   1  the same, reported by get_status and delivered by read with FT_OK
//   2  the same, but every read of them returns FT_IO_ERROR (bytes delivered)
//   3  a failing get_status
//   4  a get_status that reports nothing waiting
//   5  a read that delivers nothing (v bit 0: returning FT_IO_ERROR; v bit
//      1: leaving the caller's count alone)
//   6  a signal: get_status sets it and reports nothing waiting
//   7  no call: the bytes before it (after a signal), and the first v of the
//      byte step right after it, are those that had come in when the signal
//      came (arrived); without one, all the rest
// where len(v) is v + 1 for v < 24, else (v - 23) * 3000; whatever of the
// stream is left comes last, lent at once. Then get_status reports nothing
// and the source ends (or fails).
//
// A model of the receiver, written from its rules, tells what the run takes
// in. Checked against it: the console text and standard error, character
// for character; every package each output was handed, in order, with its
// facts (number, length, skipped bytes, the times of its first and last
// byte, status) and, for one of the right length, all four sample arrays
// (the direct ones as decode_direct gives them, the old ones as the literal
// old decoder does); how the run ended and its tally. Writes outside the
// package buffer are left to the sanitizers of the fuzz build.
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "decoding/decoding.h"
#include "fuzz_check.h"
#include "old_lines.h"
#include "acquisition/run_packages.h"

namespace {

// The source's script ------------------------------------------------------

enum class step_kind { lend, read_ok, read_failing, status_failure, empty_poll, read_nothing, signal, boundary };

struct step {
    step_kind kind;
    std::size_t offset = 0, size = 0;  // the stream's bytes of a byte step (of a boundary: v)
    bool failing = false;              // read_nothing: returns FT_IO_ERROR
    bool keeps_count = false;          // read_nothing: leaves *returned alone
};

bool has_bytes(const step &st) {
    return st.kind == step_kind::lend || st.kind == step_kind::read_ok || st.kind == step_kind::read_failing;
}

// The bytes that had come in when a signal came, beyond those lent: those
// of steps from..(the next boundary), and v of the byte step after it.
std::uint64_t come_in(const std::vector<step> &steps, std::size_t from) {
    std::uint64_t n = 0;
    for (std::size_t k = from; k < steps.size(); ++k) {
        if (steps[k].kind == step_kind::boundary) {
            if (k + 1 < steps.size() && has_bytes(steps[k + 1]))
                n += steps[k].size < steps[k + 1].size ? steps[k].size : steps[k + 1].size;
            break;
        }
        n += steps[k].size;
    }
    return n;
}

struct script {
    std::vector<step> steps;
    const std::uint8_t *stream = nullptr;
    bool fails_at_end = false;
};

std::size_t step_length(std::uint8_t control) {
    const std::size_t v = control >> 3;
    return v < 24 ? v + 1 : (v - 23) * 3000;
}

struct settings {
    bool keep_going = false;
    std::uint64_t packages = 0;
    int fail_at = 0;  // the first output's put that fails, from 1; 0: none
    bool bulk = false;  // reads in bulk, no byte times
};

bool parse(const std::uint8_t *data, std::size_t size, settings &set, script &s) {
    if (size < 2) return false;
    set.keep_going = (data[0] & 1) != 0;
    set.packages = (data[0] >> 1) & 3;
    s.fails_at_end = (data[0] & 8) != 0;
    set.fail_at = (data[0] >> 4) & 7;
    set.bulk = (data[0] & 0x80) != 0;
    std::size_t control_count = data[1];
    data += 2;
    size -= 2;
    if (control_count > size) control_count = size;
    const std::uint8_t *control = data;
    s.stream = data + control_count;
    std::size_t at = 0;
    const std::size_t stream_size = size - control_count;
    auto bytes = [&](step_kind kind, std::size_t n) {
        if (n > stream_size - at) n = stream_size - at;
        if (n == 0) return;
        s.steps.push_back({kind, at, n});
        at += n;
    };
    for (std::size_t c = 0; c < control_count; ++c) {
        const std::uint8_t v = static_cast<std::uint8_t>(control[c] >> 3);
        switch (control[c] & 7) {
        case 0: bytes(step_kind::lend, step_length(control[c])); break;
        case 1: bytes(step_kind::read_ok, step_length(control[c])); break;
        case 2: bytes(step_kind::read_failing, step_length(control[c])); break;
        case 3: s.steps.push_back({step_kind::status_failure}); break;
        case 4: s.steps.push_back({step_kind::empty_poll}); break;
        case 5: s.steps.push_back({step_kind::read_nothing, 0, 0, (v & 1) != 0, (v & 2) != 0}); break;
        case 6: s.steps.push_back({step_kind::signal}); break;
        default: s.steps.push_back({step_kind::boundary, 0, v}); break;  // size: v
        }
    }
    bytes(step_kind::lend, stream_size - at);
    return true;
}

// The source over a script: get_status and read take its steps in order.
// byte_time is the count of bytes the receiver has taken (lent ones
// included), times 1000.
struct script_source {
    const script *s = nullptr;
    std::size_t next_step = 0;
    std::size_t left = 0;                      // bytes of the current read step not delivered yet
    std::uint64_t taken_before = 0;            // bytes taken before the current lend
    const std::uint8_t *lend_begin = nullptr;  // the current lend
    source_state state = source_state::open;
    std::atomic<int> *stop_signal = nullptr;
    byte_source *self = nullptr;
    bool bulk = false;             // reads may ask for more than one byte
    std::uint32_t reported = 0;    // what get_status reported last
    bool protocol_broken = false;  // a call the source does not expect (checked after the run)

    std::uint64_t taken() const { return taken_before + static_cast<std::uint64_t>(self->next - lend_begin); }

    // The current lend is all taken: it counts as taken before.
    void close_lend() {
        taken_before = taken();
        lend_begin = self->next = self->end = nullptr;
    }

    static script_source &of(byte_source &b) { return *static_cast<script_source *>(b.context); }

    static FT_STATUS get_status(byte_source &b, std::uint32_t *waiting) {
        const FT_STATUS status = next_status(b, waiting);
        of(b).reported = *waiting;
        return status;
    }

    static FT_STATUS next_status(byte_source &b, std::uint32_t *waiting) {
        script_source &src = of(b);
        if (b.next != b.end) src.protocol_broken = true;
        src.close_lend();
        *waiting = 0;
        if (src.left != 0) {
            *waiting = static_cast<std::uint32_t>(src.left);
            return FT_OK;
        }
        while (src.next_step < src.s->steps.size() && src.s->steps[src.next_step].kind == step_kind::boundary)
            ++src.next_step;
        if (src.next_step == src.s->steps.size()) {
            src.state = src.s->fails_at_end ? source_state::failed : source_state::ended;
            return FT_OK;
        }
        const step &st = src.s->steps[src.next_step];
        switch (st.kind) {
        case step_kind::lend:
            ++src.next_step;
            src.lend_begin = b.next = src.s->stream + st.offset;
            b.end = b.next + st.size;
            *waiting = static_cast<std::uint32_t>(st.size);
            return FT_OK;
        case step_kind::read_ok:
        case step_kind::read_failing:
            src.left = st.size;
            *waiting = static_cast<std::uint32_t>(st.size);
            return FT_OK;
        case step_kind::status_failure:
            ++src.next_step;
            return FT_IO_ERROR;
        case step_kind::read_nothing:
            *waiting = 1;  // the read that follows takes the step
            return FT_OK;
        case step_kind::signal:
            ++src.next_step;
            *src.stop_signal = SIGTERM;
            return FT_OK;
        default:
            ++src.next_step;
            return FT_OK;
        }
    }

    static FT_STATUS read(byte_source &b, std::uint8_t *buffer, std::uint32_t size, std::uint32_t *returned) {
        script_source &src = of(b);
        if (b.next != b.end || size == 0 || size > src.reported || (!src.bulk && size != 1))
            src.protocol_broken = true;
        src.close_lend();
        if (src.next_step == src.s->steps.size()) {
            *returned = 0;
            return FT_OK;
        }
        const step &st = src.s->steps[src.next_step];
        if (st.kind == step_kind::read_nothing) {
            ++src.next_step;
            if (!st.keeps_count) *returned = 0;
            return st.failing ? FT_IO_ERROR : FT_OK;
        }
        if (src.left == 0) {  // a read no get_status announced: nothing
            *returned = 0;
            return FT_OK;
        }
        const std::size_t n = size < src.left ? size : src.left;
        std::memcpy(buffer, src.s->stream + st.offset + (st.size - src.left), n);
        src.left -= n;
        src.taken_before += n;
        *returned = static_cast<std::uint32_t>(n);
        const bool failing = st.kind == step_kind::read_failing;
        if (src.left == 0) ++src.next_step;
        return failing ? FT_IO_ERROR : FT_OK;
    }

    static FT_STATUS byte_time(byte_source &b, std::int64_t *utc_ns) {
        *utc_ns = static_cast<std::int64_t>(of(b).taken()) * 1000;
        return FT_OK;
    }

    static source_state state_of(byte_source &b) { return of(b).state; }

    static FT_STATUS arrived(byte_source &b, std::uint64_t *count) {
        script_source &src = of(b);
        *count = src.left + come_in(src.s->steps, src.next_step + (src.left != 0 ? 1 : 0));
        return FT_OK;
    }
};

// The model --------------------------------------------------------------

// One event as the receiver sees it.
struct event {
    enum kind_t { byte, nothing, idle, signal, source_end } kind;
    std::uint8_t value = 0;
    bool ok = true;          // the byte came with FT_OK
    std::uint64_t come_in = 0;  // signal: the bytes that had come in
};

std::vector<event> events_of(const script &s) {
    std::vector<event> events;
    for (std::size_t k = 0; k < s.steps.size(); ++k) {
        const step &st = s.steps[k];
        switch (st.kind) {
        case step_kind::lend:
        case step_kind::read_ok:
        case step_kind::read_failing:
            for (std::size_t b = 0; b < st.size; ++b)
                events.push_back({event::byte, s.stream[st.offset + b], st.kind != step_kind::read_failing});
            break;
        case step_kind::read_nothing: events.push_back({event::nothing}); break;
        case step_kind::status_failure:
        case step_kind::empty_poll: events.push_back({event::idle}); break;
        case step_kind::signal: {
            event e{event::signal};
            e.come_in = come_in(s.steps, k + 1);
            events.push_back(e);
            break;
        }
        case step_kind::boundary: break;
        }
    }
    events.push_back({event::source_end});
    return events;
}

struct expected_package {
    package_facts facts;
    std::vector<std::uint8_t> bytes;  // stored: all of a package of the right length
    std::uint8_t last_byte = 0;
};

struct expected_run {
    std::vector<expected_package> packages;  // every collection that ended, handed on
    std::string console, errors;
    run_end end = run_end::as_asked;
    run_tally tally;
    int puts_first = 0;  // packages the first output is handed
};

void announce(expected_run &run, const expected_package &p) {
    char line[128];
    std::snprintf(line, sizeof line, " stop_byte = 0x%X\nPackage number = %d: %d bytes was readed\n", p.last_byte,
                  p.facts.number + 1, static_cast<int>(p.facts.bytes));
    run.console += line;
}

void take_in(const script &s, const settings &set, expected_run &run, std::uint64_t &skipped);

expected_run model(const script &s, const settings &set) {
    expected_run run;
    std::uint64_t skipped = 0;  // since the last package
    take_in(s, set, run, skipped);
    run.tally.skipped += skipped;
    return run;
}

// Takes in the script's events until the run ends.
void take_in(const script &s, const settings &set, expected_run &run, std::uint64_t &skipped) {
    const std::vector<event> events = events_of(s);
    bool collecting = false, ending = false;
    std::uint64_t end_bytes = 0, taken = 0;
    std::int32_t number = 0;
    expected_package current;
    // The run ends: the one being collected is dropped.
    auto stop = [&](bool failed) {
        run.tally.dropped = collecting;
        if (ending) {
            run.tally.signal = SIGTERM;
            run.end = run_end::signal;
        } else if (failed) {
            run.end = run_end::source_failed;
        }
    };
    // A collection ended; true when the run ends with it.
    auto finish = [&]() -> bool {
        collecting = false;
        expected_package &p = current;
        p.facts.number = number++;
        p.facts.stop_ns = static_cast<std::int64_t>(taken) * 1000;
        p.facts.skipped = skipped;
        run.tally.skipped += skipped;
        skipped = 0;
        const bool right = p.facts.bytes == static_cast<std::uint32_t>(PACKAGE_SIZE);
        const bool end_package = p.facts.bytes == 2 && p.bytes[1] == STOP_BYTE;
        p.facts.status = right ? package_status::written : package_status::wrong_length;
        announce(run, p);
        if (!right && set.keep_going && !end_package) {
            char line[128];
            std::snprintf(line, sizeof line, "uiacq: package number %d: %u bytes, not %d: no files; receiving on\n",
                          p.facts.number, p.facts.bytes, PACKAGE_SIZE);
            run.errors += line;
        }
        run.packages.push_back(p);
        ++run.puts_first;
        run_end end = run_end::as_asked;
        bool ends = false;
        if (set.fail_at != 0 && run.puts_first == set.fail_at) {
            end = run_end::output_failed;
            ends = true;
        } else if (!right) {
            ++run.tally.rejected;
            ends = !set.keep_going || end_package;
        } else {
            ++run.tally.written;
            ends = set.packages != 0 && run.tally.written >= set.packages;
        }
        if (ends) {
            run.end = ending && end == run_end::as_asked ? run_end::signal : end;
            if (run.end == run_end::signal) run.tally.signal = SIGTERM;
        }
        return ends;
    };
    for (const event &e : events) {
        if (ending && end_bytes == 0) {
            stop(false);
            return;
        }
        switch (e.kind) {
        case event::source_end:
            stop(s.fails_at_end);
            return;
        case event::idle:
        case event::signal:
            if (ending) {  // what had come in is not there: the end takes no more
                stop(false);
                return;
            }
            if (e.kind == event::signal) {
                ending = true;
                end_bytes = e.come_in;
            }
            break;
        case event::nothing:
            if (collecting && finish()) return;
            break;
        case event::byte:
            ++taken;
            if (ending) --end_bytes;
            if (!collecting) {
                if (!e.ok) break;
                if (e.value != START_BYTE) {
                    ++skipped;
                    break;
                }
                collecting = true;
                current = expected_package{};
                current.bytes.push_back(e.value);
                current.facts.bytes = 1;
                current.facts.start_ns = static_cast<std::int64_t>(taken) * 1000;
                current.last_byte = e.value;
                run.console += "start_byte = 0xF0\n";
                break;
            }
            current.last_byte = e.value;
            if (++current.facts.bytes > static_cast<std::uint32_t>(PACKAGE_SIZE)) {
                if (finish()) return;
                break;
            }
            current.bytes.push_back(e.value);
            if (e.value == STOP_BYTE && finish()) return;
            break;
        }
    }
}

// The outputs -------------------------------------------------------------

struct handed {
    package_facts facts;
    bool decoded = false;
    std::vector<std::int32_t> samples;  // u, i, u_old, i_old one after the other
};

class recording_output final : public package_output {
public:
    bool put(const package_facts &facts, const decoded_package *decoded) override {
        handed h{facts, decoded != nullptr, {}};
        if (decoded != nullptr)
            for (const sample_array *a : {&decoded->u, &decoded->i, &decoded->u_old, &decoded->i_old})
                h.samples.insert(h.samples.end(), std::begin(*a), std::end(*a));
        packages.push_back(std::move(h));
        return fail_at == 0 || static_cast<int>(packages.size()) != fail_at;
    }
    std::vector<handed> packages;
    int fail_at = 0;
};

// The four arrays the decoders must give for bytes: the direct ones by
// decode_direct, the old ones by the literal old decoder. The fuzzer mostly
// changes how a stream arrives, not its packages: kept for the packages
// seen lately, keyed by the bytes as a string.
const std::vector<std::int32_t> &expected_samples(const std::vector<std::uint8_t> &bytes) {
    static std::map<std::string, std::vector<std::int32_t>> recent;
    static package_buffer package;
    static sample_array u, i;
    std::string key(bytes.begin(), bytes.end());
    const auto found = recent.find(key);
    if (found != recent.end()) return found->second;
    if (recent.size() >= 8) recent.clear();
    std::memcpy(package, bytes.data(), sizeof package);
    decode_direct(package, u, i);
    std::vector<std::int32_t> all(std::begin(u), std::end(u));
    all.insert(all.end(), std::begin(i), std::end(i));
    for (int channel = 0; channel < 2; ++channel)
        for (int k = 0; k < SAMPLE_COUNT; ++k)
            all.push_back(old_lines::literal_sample(&package[frame_start(k) + channel * GROUP_SIZE]));
    return recent[std::move(key)] = std::move(all);
}

void check_handed(const char *output, const std::vector<handed> &got, const expected_run &run, std::size_t count,
                  bool timed) {
    FUZZ_CHECK(got.size() == count, "%s was handed %zu packages, expected %zu", output, got.size(), count);
    for (std::size_t n = 0; n < count; ++n) {
        package_facts f = got[n].facts;
        const expected_package &p = run.packages[n];
        if (!timed) {  // the times of the calls
            f.start_ns = p.facts.start_ns;
            f.stop_ns = p.facts.stop_ns;
        }
        FUZZ_CHECK(f.number == p.facts.number && f.bytes == p.facts.bytes && f.skipped == p.facts.skipped &&
                       f.start_ns == p.facts.start_ns && f.stop_ns == p.facts.stop_ns && f.status == p.facts.status,
                   "%s: package %zu: number %d bytes %u skipped %llu start %lld stop %lld; expected %d %u %llu %lld %lld",
                   output, n, f.number, f.bytes, static_cast<unsigned long long>(f.skipped),
                   static_cast<long long>(f.start_ns), static_cast<long long>(f.stop_ns), p.facts.number,
                   p.facts.bytes, static_cast<unsigned long long>(p.facts.skipped),
                   static_cast<long long>(p.facts.start_ns), static_cast<long long>(p.facts.stop_ns));
        const bool right = p.facts.status == package_status::written;
        FUZZ_CHECK(got[n].decoded == right, "%s: package %zu: decoded %d", output, n, got[n].decoded);
        if (right)
            FUZZ_CHECK(got[n].samples == expected_samples(p.bytes), "%s: package %zu: the samples differ", output, n);
    }
}

// Standard output and error into files while the receiver runs.
struct captured {
    std::FILE *out = std::tmpfile();
    std::FILE *err = std::tmpfile();
    int saved_out = -1, saved_err = -1;

    void begin() {
        std::fflush(stdout);
        std::fflush(stderr);
        for (std::FILE *f : {out, err}) {
            FUZZ_CHECK(f != nullptr, "no temporary file");
            FUZZ_CHECK(ftruncate(fileno(f), 0) == 0 && lseek(fileno(f), 0, SEEK_SET) == 0, "cannot empty a file");
        }
        saved_out = dup(STDOUT_FILENO);
        saved_err = dup(STDERR_FILENO);
        dup2(fileno(out), STDOUT_FILENO);
        dup2(fileno(err), STDERR_FILENO);
    }
    void end(std::string &out_text, std::string &err_text) const {
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(saved_out, STDOUT_FILENO);
        dup2(saved_err, STDERR_FILENO);
        close(saved_out);
        close(saved_err);
        out_text = text_of(out);
        err_text = text_of(err);
    }
    static std::string text_of(std::FILE *f) {
        std::string text;
        const int fd = fileno(f);
        lseek(fd, 0, SEEK_SET);
        char buffer[1 << 14];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
        return text;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    settings set;
    script s;
    if (!parse(data, size, set, s)) return 0;
    const expected_run expected = model(s, set);

    std::atomic<int> stop_signal{0};
    script_source src;
    src.s = &s;
    src.stop_signal = &stop_signal;
    src.bulk = set.bulk;
    byte_source source;
    source.context = &src;
    source.get_status = script_source::get_status;
    source.read = script_source::read;
    source.byte_time = set.bulk ? nullptr : script_source::byte_time;
    source.reads_in_bulk = set.bulk;
    source.state = script_source::state_of;
    source.arrived = script_source::arrived;
    src.self = &source;

    run_limits limits;
    limits.keep_going = set.keep_going;
    limits.packages = set.packages;
    limits.stop_signal = &stop_signal;
    recording_output first, second;
    first.fail_at = set.fail_at;
    package_output *const outputs[] = {&first, &second};
    run_tally tally;

    static captured console;
    console.begin();
    const run_end end = run_packages(source, limits, outputs, 2, tally);
    std::string out, err;
    console.end(out, err);

    FUZZ_CHECK(!src.protocol_broken,
               "get_status or read called while bytes were lent, or a read of 0 bytes, of more than reported or "
               "(not in bulk) of more than one");
    FUZZ_CHECK(out == expected.console, "console text:\n%s\nexpected:\n%s", out.c_str(), expected.console.c_str());
    FUZZ_CHECK(err == expected.errors, "standard error:\n%s\nexpected:\n%s", err.c_str(), expected.errors.c_str());
    FUZZ_CHECK(end == expected.end, "the run ended with %d, expected %d", static_cast<int>(end),
               static_cast<int>(expected.end));
    const run_tally &t = expected.tally;
    FUZZ_CHECK(tally.written == t.written && tally.rejected == t.rejected && tally.skipped == t.skipped &&
                   tally.dropped == t.dropped && tally.signal == t.signal,
               "tally written %llu rejected %llu skipped %llu dropped %d signal %d; expected %llu %llu %llu %d %d",
               static_cast<unsigned long long>(tally.written), static_cast<unsigned long long>(tally.rejected),
               static_cast<unsigned long long>(tally.skipped), tally.dropped, tally.signal,
               static_cast<unsigned long long>(t.written), static_cast<unsigned long long>(t.rejected),
               static_cast<unsigned long long>(t.skipped), t.dropped, t.signal);
    const std::size_t all = expected.packages.size();
    check_handed("the first output", first.packages, expected, all, !set.bulk);
    // The output after a failing one is not handed its package.
    check_handed("the second output", second.packages, expected,
                 expected.end == run_end::output_failed ? all - 1 : all, !set.bulk);
    return 0;
}
