// Small helpers shared by the decoding tests: packages built frame by frame,
// 32-bit words as bit arrays, and the old decoder's output read back.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "decoding/decoding.h"
#include "old_decoder_literal.h"
#include "test_support.h"

namespace decoding_test {

typedef std::array<std::uint8_t, FRAME_SIZE> frame_bytes;
typedef std::array<std::uint8_t, GROUP_SIZE> group_bytes;

// A package with its framing bytes and every frame 0, and the arrays that
// decoding it fills. Too big for a comfortable stack frame, so tests hold it
// through make_package().
struct package_fixture {
    package_buffer bytes;
    sample_array u;
    sample_array i;
    package_ints ints;
};

inline std::unique_ptr<package_fixture> make_package() {
    auto p = std::make_unique<package_fixture>();
    p->bytes[0] = START_BYTE;
    p->bytes[PACKAGE_SIZE - 1] = STOP_BYTE;
    return p;
}

inline void put_frame(package_buffer &bytes, int k, const frame_bytes &frame) {
    for (int n = 0; n < FRAME_SIZE; ++n) bytes[frame_start(k) + n] = frame[n];
}

inline frame_bytes join(const group_bytes &u, const group_bytes &i) {
    frame_bytes f{};
    for (int n = 0; n < GROUP_SIZE; ++n) {
        f[n] = u[n];
        f[GROUP_SIZE + n] = i[n];
    }
    return f;
}

// The bit array of word: entry m is bit m.
inline void word_bits(std::uint32_t word, sample_bits &bits) {
    for (int m = 0; m < SAMPLE_BITS; ++m) bits[m] = static_cast<std::int32_t>((word >> m) & 1u);
}

// The literal bits_to_int of word's bits.
inline std::int32_t literal_of_word(std::uint32_t word) {
    sample_bits bits;
    word_bits(word, bits);
    return old_literal::bits_to_int(bits);
}

// Everything written to f so far.
inline std::string stream_text(std::FILE *f) {
    std::fflush(f);
    std::rewind(f);
    std::string text;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    return text;
}

// The two old files that decode_old writes for ints, as text.
struct old_files {
    std::string u;
    std::string i;
};

inline old_files run_decode_old(const package_ints &ints) {
    auto u = std::make_unique<sample_lines>();
    auto i = std::make_unique<sample_lines>();
    decode_old(ints, *u, *i);
    return {std::string(u->text, u->size), std::string(i->text, i->size)};
}

// The lines of decode_old_samples' values, as decode_old writes them.
inline old_files run_decode_old_samples(const package_ints &ints) {
    auto p = std::make_unique<package_fixture>();
    decode_old_samples(ints, p->u, p->i);
    auto u = std::make_unique<sample_lines>();
    auto i = std::make_unique<sample_lines>();
    for (int k = 0; k < SAMPLE_COUNT; ++k) {
        append_sample_line(*u, p->u[k], "\n");
        append_sample_line(*i, p->i[k], "\n");
    }
    return {std::string(u->text, u->size), std::string(i->text, i->size)};
}

// The same from the literal form. Named files in a folder of the test's own:
// the C library's tmpfile() puts its files in the root of the drive on
// Windows, where two test programs running at once can fail to get one.
inline old_files run_literal_decode_old(const package_ints &ints) {
    test_support::temp_dir dir;
    std::FILE *u = std::fopen((dir / "u_old.txt").c_str(), "w+b");
    std::FILE *i = std::fopen((dir / "i_old.txt").c_str(), "w+b");
    old_files out;
    if (!u || !i) {
        ADD_FAILURE() << "cannot create the old files in " << dir.path();
    } else {
        old_literal::decode_old(ints, u, i);
        out.u = stream_text(u);
        out.i = stream_text(i);
    }
    if (u) std::fclose(u);
    if (i) std::fclose(i);
    return out;
}

}  // namespace decoding_test
