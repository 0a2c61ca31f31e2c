#include <benchmark/benchmark.h>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <random>

#include "bench_package.h"
#include "decoding/decoding.h"
#include "old_decoder_literal.h"

namespace {

constexpr const char *NULL_DEVICE = "/dev/null";

void bm_decode_direct(benchmark::State &state) {
    const auto bytes = bench_package();
    static package_buffer package;
    static sample_array u, i;
    std::memcpy(package, bytes.data(), PACKAGE_SIZE);
    for (auto _ : state) {
        decode_direct(package, u, i);
        benchmark::DoNotOptimize(u);
        benchmark::DoNotOptimize(i);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("items = packages");
}
BENCHMARK(bm_decode_direct)->Unit(benchmark::kMicrosecond);

// The old decoder as the program runs it: lines formatted into memory, as
// into an output file's buffer (written by the files' own benchmark).
void bm_decode_old(benchmark::State &state) {
    const auto bytes = bench_package();
    static package_buffer package;
    static package_ints ints;
    static sample_lines u, i;
    std::memcpy(package, bytes.data(), PACKAGE_SIZE);
    for (auto _ : state) {
        u.size = 0;
        i.size = 0;
        copy_package(package, ints);
        decode_old(ints, u, i);
        benchmark::DoNotOptimize(u.text);
        benchmark::DoNotOptimize(i.text);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("items = packages");
}
BENCHMARK(bm_decode_old)->Unit(benchmark::kMicrosecond);

// The old decoder's arithmetic alone: the values, no lines (as the HDF5
// output takes them).
void bm_decode_old_samples(benchmark::State &state) {
    const auto bytes = bench_package();
    static package_buffer package;
    static package_ints ints;
    static sample_array u, i;
    std::memcpy(package, bytes.data(), PACKAGE_SIZE);
    for (auto _ : state) {
        copy_package(package, ints);
        decode_old_samples(ints, u, i);
        benchmark::DoNotOptimize(u);
        benchmark::DoNotOptimize(i);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("items = packages");
}
BENCHMARK(bm_decode_old_samples)->Unit(benchmark::kMicrosecond);

// The lines alone: a package's 4800 samples formatted, the old files' "\n"
// lines and the direct files' " \n" lines in turn. Append is
// append_sample_line, or the same with std::to_chars for the digits, to see
// which is the faster here.
template <void (*Append)(sample_lines &, std::int32_t, bool)>
void format_lines(benchmark::State &state) {
    const auto bytes = bench_package();
    static package_buffer package;
    static sample_array u, i;
    static sample_lines lines_u, lines_i;
    std::memcpy(package, bytes.data(), PACKAGE_SIZE);
    decode_direct(package, u, i);
    bool direct = false;
    for (auto _ : state) {
        lines_u.size = 0;
        lines_i.size = 0;
        for (int k = 0; k < SAMPLE_COUNT; ++k) {
            Append(lines_u, u[k], direct);
            Append(lines_i, i[k], direct);
        }
        direct = !direct;
        benchmark::DoNotOptimize(lines_u.text);
        benchmark::DoNotOptimize(lines_i.text);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("items = packages");
}

inline void append_line(sample_lines &lines, std::int32_t value, bool direct) {
    if (direct) {
        append_sample_line(lines, value, " \n");
    } else {
        append_sample_line(lines, value, "\n");
    }
}

template <std::size_t N>
inline void append_to_chars(sample_lines &lines, std::int32_t value, const char (&ending)[N]) {
    char *const end = lines.text + sizeof lines.text;
    char *const at = lines.text + lines.size;
    const std::to_chars_result r = std::to_chars(at, end, value);
    if (r.ec != std::errc{} || static_cast<std::size_t>(end - r.ptr) < N - 1) return;
    std::memcpy(r.ptr, ending, N - 1);
    lines.size = static_cast<std::size_t>(r.ptr + (N - 1) - lines.text);
}

inline void append_line_to_chars(sample_lines &lines, std::int32_t value, bool direct) {
    if (direct) {
        append_to_chars(lines, value, " \n");
    } else {
        append_to_chars(lines, value, "\n");
    }
}

void bm_format_lines(benchmark::State &state) { format_lines<append_line>(state); }
BENCHMARK(bm_format_lines)->Unit(benchmark::kMicrosecond);

void bm_format_lines_to_chars(benchmark::State &state) { format_lines<append_line_to_chars>(state); }
BENCHMARK(bm_format_lines_to_chars)->Unit(benchmark::kMicrosecond);

// A package whose every group is malformed (bit 7 set in one to three
// payload bytes, at random), so that each group takes the path for a
// malformed group.
void bm_decode_direct_malformed(benchmark::State &state) {
    const auto bytes = bench_package();
    static package_buffer package;
    static sample_array u, i;
    std::memcpy(package, bytes.data(), PACKAGE_SIZE);
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> which(1, 14);  // a set of payload bytes, not none or all
    for (int k = 0; k < SAMPLE_COUNT; ++k) {
        for (int g = 0; g < 2; ++g) {
            const int set = which(rng);
            for (int j = 1; j <= 4; ++j) {
                if ((set >> (j - 1)) & 1) package[frame_start(k) + g * GROUP_SIZE + j] |= 0x80;
            }
        }
    }
    for (auto _ : state) {
        decode_direct(package, u, i);
        benchmark::DoNotOptimize(u);
        benchmark::DoNotOptimize(i);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("items = packages");
}
BENCHMARK(bm_decode_direct_malformed)->Unit(benchmark::kMicrosecond);

// The literal form, side by side: every entry through bit_of/neg_bit_of,
// every sum through the float steps, every line printed with fprintf into a
// stream that goes nowhere (the program's decoder before it became the form
// above).
void bm_decode_old_literal(benchmark::State &state) {
    const auto bytes = bench_package();
    static package_buffer package;
    static package_ints ints;
    std::memcpy(package, bytes.data(), PACKAGE_SIZE);
    std::FILE *sink = std::fopen(NULL_DEVICE, "w");
    if (sink == nullptr) {
        state.SkipWithError("no null device");
        return;
    }
    for (auto _ : state) {
        copy_package(package, ints);
        old_literal::decode_old(ints, sink, sink);
    }
    std::fclose(sink);
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("items = packages");
}
BENCHMARK(bm_decode_old_literal)->Unit(benchmark::kMicrosecond);

}  // namespace
