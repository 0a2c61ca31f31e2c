#include "old_lines.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_check.h"

namespace old_lines {

void parse(const char *text, std::size_t size, sample_array &samples, const char *what) {
    const char *p = text;
    const char *const end = text + size;
    for (int k = 0; k < SAMPLE_COUNT; ++k) {
        const auto *newline = static_cast<const char *>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        FUZZ_CHECK(newline != nullptr, "%s: line %d missing", what, k);
        const auto [stop, ec] = std::from_chars(p, newline, samples[k]);
        FUZZ_CHECK(ec == std::errc() && stop == newline, "%s: line %d is not \"%%d\\n\"", what, k);
        p = newline + 1;
    }
    FUZZ_CHECK(p == end, "%s: more than %d lines", what, SAMPLE_COUNT);
}

void decode(const package_ints &ints, sample_array &u, sample_array &i) {
    char *u_text = nullptr;
    char *i_text = nullptr;
    std::size_t u_size = 0;
    std::size_t i_size = 0;
    std::FILE *u_stream = open_memstream(&u_text, &u_size);
    std::FILE *i_stream = open_memstream(&i_text, &i_size);
    FUZZ_CHECK(u_stream != nullptr && i_stream != nullptr, "open_memstream failed");
    decode_old(ints, u_stream, i_stream);
    std::fclose(u_stream);
    std::fclose(i_stream);
    parse(u_text, u_size, u, "old u lines");
    parse(i_text, i_size, i, "old i lines");
    std::free(u_text);
    std::free(i_text);
}

}  // namespace old_lines
