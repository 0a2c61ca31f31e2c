#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>

#include "bench_package.h"
#include "decoding.h"

namespace {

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

// The old decoder with its lines going nowhere, so that only the decoding
// and the formatting are measured.
void bm_decode_old(benchmark::State &state) {
    const auto bytes = bench_package();
    static package_buffer package;
    static package_ints ints;
    std::memcpy(package, bytes.data(), PACKAGE_SIZE);
    std::FILE *sink = std::fopen("/dev/null", "w");
    for (auto _ : state) {
        copy_package(package, ints);
        decode_old(ints, sink, sink);
    }
    std::fclose(sink);
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("items = packages");
}
BENCHMARK(bm_decode_old)->Unit(benchmark::kMicrosecond);

}  // namespace
