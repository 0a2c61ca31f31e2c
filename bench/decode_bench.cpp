#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>

#include "bench_package.h"
#include "decoding.h"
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
