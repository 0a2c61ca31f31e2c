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

// The old decoder's lines of a package ("%d\n"), formatted into memory once.
struct old_lines {
    std::string u, i;
};

// Runs the old decoder into two memory streams. False when it can't.
bool format_old_lines(const package_ints &ints, old_lines &lines) {
    char *u_text = nullptr, *i_text = nullptr;
    std::size_t u_size = 0, i_size = 0;
    std::FILE *u = open_memstream(&u_text, &u_size);
    std::FILE *i = open_memstream(&i_text, &i_size);
    bool ok = u != nullptr && i != nullptr;
    if (ok) {
        decode_old(ints, u, i);
        ok = std::ferror(u) == 0 && std::ferror(i) == 0;
    }
    if (u != nullptr) ok = std::fclose(u) == 0 && ok;
    if (i != nullptr) ok = std::fclose(i) == 0 && ok;
    if (ok) {
        lines.u.assign(u_text, u_size);
        lines.i.assign(i_text, i_size);
    }
    std::free(u_text);
    std::free(i_text);
    return ok;
}

bool write_text(output_file &file, const std::string &text) {
    return std::fwrite(text.data(), 1, text.size(), file.stream) == text.size();
}

// The files' own cost of one package: its four files created in ./data/ of a
// temporary folder, written and closed in the package steps' order (old
// files, then direct files). The direct lines are formatted here, as in the
// program; the old decoder's lines are formatted beforehand, so that its
// decoding (bm_decode_old) is not counted again.
void bm_write_package_files(benchmark::State &state) {
    const auto bytes = bench_package();
    static package_buffer package;
    static sample_array u, i;
    static package_ints ints;
    static output_file files[4];
    std::memcpy(package, bytes.data(), PACKAGE_SIZE);
    decode_direct(package, u, i);
    copy_package(package, ints);
    old_lines old;
    if (!format_old_lines(ints, old)) {
        state.SkipWithError("the old decoder's lines can't be formatted");
        return;
    }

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
        if (!output_file_create(files[0], DIRECT_U_NAME, number) ||
            !output_file_create(files[1], DIRECT_I_NAME, number) ||
            !output_file_create(files[2], OLD_U_NAME, number) ||
            !output_file_create(files[3], OLD_I_NAME, number)) {
            for (output_file &file : files) output_file_abandon(file);
            state.SkipWithError("an output file can't be created");
            break;
        }
        // Every file is finished, whatever happened to the others.
        bool written = write_text(files[2], old.u);
        written = write_text(files[3], old.i) && written;
        written = output_file_finish(files[3]) && written;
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
