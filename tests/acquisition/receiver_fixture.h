// A receiver run against the fake device, in a fresh working directory with
// a ./data/ folder.
#pragma once

#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "console_texts.h"
#include "fake_device.h"
#include "frame_encoder.h"
#include "output/read_packages.h"
#include "reference_packages.h"
#include "test_support.h"

using console_texts::announced;
using reference_packages::direct_lines;
using reference_packages::old_lines;

// A test feeds the fake device, calls run(), then checks its result, out, err and the files under
// data/.
class receiver_test : public ::testing::Test {
protected:
    void SetUp() override {
        fake_device::reset();
        fake_device::set_idle_limit(1000);
        ASSERT_TRUE(std::filesystem::create_directory(dir / "data"));
        // The receiver writes to relative ./data/ paths, so the working directory has to change
        // before it runs.
        cd = std::make_unique<test_support::scoped_chdir>(dir.path());
        ASSERT_EQ(FT_Open(0, &handle), FT_OK);
    }
    void TearDown() override { cd.reset(); }

    // Runs read_packages, capturing what it prints.
    int run() {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        int result = -1;
        try {
            result = read_packages(&handle);
        } catch (const fake_device::script_exhausted &) {
            // Caught here so that both captures below are still collected; one left open would
            // abort the next CaptureStdout.
            result = -1;  // still receiving when the script ran out
        }
        out = ::testing::internal::GetCapturedStdout();
        err = ::testing::internal::GetCapturedStderr();
        return result;
    }

    std::string data_file(const std::string &name) const { return test_support::read_file(dir / ("data/" + name)); }
    bool data_exists(const std::string &name) const { return test_support::file_exists(dir / ("data/" + name)); }

    // Declared before cd, so it is destroyed after it.
    test_support::temp_dir dir;
    std::unique_ptr<test_support::scoped_chdir> cd;
    FT_HANDLE handle = nullptr;
    std::string out, err;
};

// Samples that both decoders give back unchanged (0 .. 2^24), different for
// every frame and every package.
struct sample_set {
    std::vector<std::int32_t> u, i;  // SAMPLE_COUNT each
};

inline sample_set exact_samples(int seed) {
    sample_set s{std::vector<std::int32_t>(SAMPLE_COUNT), std::vector<std::int32_t>(SAMPLE_COUNT)};
    for (int k = 0; k < SAMPLE_COUNT; ++k) {
        s.u[k] = (seed * 7919 + k * 6151) % (1 << 24);
        // The modulus is one larger than for u, so 2^24 itself is in range. With seed 0, k = 1
        // gives 16775787 and k = 2 wraps to 2141.
        s.i[k] = (seed * 104729 + k * 3571 + 16777216 - 5000) % ((1 << 24) + 1);
    }
    return s;
}

// Both vectors must hold SAMPLE_COUNT values, as only bare pointers are passed on.
inline std::vector<std::uint8_t> package_of(const sample_set &s) {
    return frame_encoder::encode_package(s.u.data(), s.i.data());
}

// A start byte followed at once by the stop byte: 2 bytes, a wrong length that ends a run.
inline const std::vector<std::uint8_t> SHORT_PACKAGE = {0xF0, 0xFF};
