#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench_package.h"
#include "decoding.h"
#include "output_files.h"

namespace {

// Writing one package's four files into a ./data/ of a temporary folder,
// as the package steps do: old files from the old decoder, then the direct
// files.
void bm_write_package_files(benchmark::State &state) {
    namespace fs = std::filesystem;
    const fs::path previous = fs::current_path();
    std::string dir = (fs::temp_directory_path() / "uiacq-bench-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    fs::create_directory(fs::path(dir) / "data");
    fs::current_path(dir);

    const auto bytes = bench_package();
    static package_buffer package;
    static sample_array u, i;
    static package_ints ints;
    static output_file files[4];
    std::memcpy(package, bytes.data(), PACKAGE_SIZE);
    decode_direct(package, u, i);
    copy_package(package, ints);
    int number = 0;
    for (auto _ : state) {
        output_file_create(files[0], DIRECT_U_NAME, number);
        output_file_create(files[1], DIRECT_I_NAME, number);
        output_file_create(files[2], OLD_U_NAME, number);
        output_file_create(files[3], OLD_I_NAME, number);
        decode_old(ints, files[2].stream, files[3].stream);
        output_file_finish(files[3]);
        output_file_finish(files[2]);
        write_direct_lines(u, i, files[0], files[1]);
        output_file_finish(files[1]);
        output_file_finish(files[0]);
        number = (number + 1) % 100;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("items = packages (decode_old included)");
    fs::current_path(previous);
    fs::remove_all(dir);
}
BENCHMARK(bm_write_package_files)->Unit(benchmark::kMicrosecond);

}  // namespace
