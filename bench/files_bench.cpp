#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench_package.h"
#include "decoding/decoding.h"
#include "output/output_files.h"

namespace {

// The old decoder's lines of a package ("%d\n"), formatted once.
struct old_lines {
    sample_lines u, i;
};

// Adds text to a file's lines, as the old decoder would.
void put_text(output_file &file, const sample_lines &text) {
    std::memcpy(file.lines.text, text.text, text.size);
    file.lines.size = text.size;
}

// The files' own cost of one package: its four files created in ./data/ of a
// temporary folder, written and closed in the package steps' order (old
// files, then direct files). The direct lines are formatted here, as in the
// program; the old decoder's lines are formatted beforehand and copied into
// the old files' buffers, so that its decoding (bm_decode_old) is not
// counted again.
void bm_write_package_files(benchmark::State &state) {
    const auto bytes = bench_package();
    static package_buffer package;
    static sample_array u, i;
    static package_ints ints;
    static output_file files[4];
    std::memcpy(package, bytes.data(), PACKAGE_SIZE);
    decode_direct(package, u, i);
    copy_package(package, ints);
    static old_lines old;
    decode_old(ints, old.u, old.i);

    namespace fs = std::filesystem;
    const fs::path previous = fs::current_path();
    std::string dir = (fs::temp_directory_path() / "uiacq-bench-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    fs::create_directory(fs::path(dir) / "data");
    fs::current_path(dir);
    int number = 0;
    for (auto _ : state) {
        if (!output_file_create(files[0], DATA_FOLDER, DIRECT_U_NAME, number) ||
            !output_file_create(files[1], DATA_FOLDER, DIRECT_I_NAME, number) ||
            !output_file_create(files[2], DATA_FOLDER, OLD_U_NAME, number) ||
            !output_file_create(files[3], DATA_FOLDER, OLD_I_NAME, number)) {
            for (output_file &file : files) output_file_abandon(file);
            state.SkipWithError("an output file can't be created");
            break;
        }
        // Every file is finished, whatever happened to the others.
        put_text(files[2], old.u);
        put_text(files[3], old.i);
        bool written = output_file_finish(files[3]);
        written = output_file_finish(files[2]) && written;
        write_direct_lines(u, i, files[0], files[1]);
        written = output_file_finish(files[1]) && written;
        written = output_file_finish(files[0]) && written;
        if (!written) {
            state.SkipWithError("an output file can't be written");
            break;
        }
        number = (number + 1) % 100;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("items = packages (files only, old lines formatted beforehand)");
    fs::current_path(previous);
    fs::remove_all(dir);
}
BENCHMARK(bm_write_package_files)->Unit(benchmark::kMicrosecond);

}  // namespace
