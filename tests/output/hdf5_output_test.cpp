// The HDF5 file of a run (hdf5_output.h), read back through HDF5's C API:
// the rows and times of the packages, the run's facts, the filters, and the
// failures. Readers during the run and after a SIGKILL are tested end to end
// (tests/end_to_end/).
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/mount.h>

#include "decoding/decoding.h"
#include "platform/error_text.h"
#include "output/hdf5_output.h"
#include "hdf5_run_reader.h"
#include "reference_packages.h"
#include "test_support.h"

using test_support::hdf5_run;

namespace {

// A package of the right length, decoded as the receiver decodes it.
struct decoded_work {
    package_buffer bytes;
    sample_array u, i, u_old, i_old;
    package_ints ints;
    reference_packages::expected_package expected;
    explicit decoded_work(int p) {
        const std::vector<std::uint8_t> package = reference_packages::package(p, expected);
        std::copy(package.begin(), package.end(), bytes);
        decode_direct(bytes, u, i);
        copy_package(bytes, ints);
        decode_old_samples(ints, u_old, i_old);
    }
};

hdf5_run_facts some_facts(int level) {
    hdf5_run_facts facts;
    facts.program = "uiacq 9.8.7";
    facts.device_port = "/dev/ttyUSB3";
    facts.device_serial = "A1B2C3D4";
    facts.baud_rate = 950000;
    facts.start_ns = 1797364156011261622;
    facts.compress_level = level;
    return facts;
}

class hdf5_output_rows : public ::testing::TestWithParam<int> {};

// Two packages with a rejected one between them, unpacked and deflated.
TEST_P(hdf5_output_rows, every_package_of_the_right_length_is_a_row_with_its_time) {
    test_support::temp_dir dir;
    const std::string path = dir / "run.h5";
    auto first = std::make_unique<decoded_work>(0);
    auto second = std::make_unique<decoded_work>(1);
    {
        hdf5_output output;
        ASSERT_TRUE(output.create(path, some_facts(GetParam())));
        package_facts facts;
        facts.start_ns = 1797364156012127642;
        const decoded_package a{first->u, first->i, first->u_old, first->i_old};
        ASSERT_TRUE(output.put(facts, &a));
        facts.number = 1;
        facts.start_ns += 250000000;
        facts.status = package_status::wrong_length;
        ASSERT_TRUE(output.put(facts, nullptr));
        facts.number = 2;
        facts.start_ns += 1;
        facts.status = package_status::written;
        const decoded_package b{second->u, second->i, second->u_old, second->i_old};
        ASSERT_TRUE(output.put(facts, &b));
    }
    const hdf5_run run = test_support::read_hdf5_run(path, false);
    ASSERT_TRUE(run.opened) << run.error;
    EXPECT_EQ(run.error, "");
    ASSERT_EQ(hdf5_run::rows(run.u), 2u);
    for (std::size_t r = 0; r < 2; ++r) {
        const reference_packages::expected_package &expected = (r == 0 ? first : second)->expected;
        SCOPED_TRACE("row " + std::to_string(r));
        EXPECT_EQ(hdf5_run::row(run.u, r), expected.u_direct);
        EXPECT_EQ(hdf5_run::row(run.i, r), expected.i_direct);
        EXPECT_EQ(hdf5_run::row(run.u_old, r), expected.u_old);
        EXPECT_EQ(hdf5_run::row(run.i_old, r), expected.i_old);
    }
    EXPECT_EQ(run.start_ns, (std::vector<std::int64_t>{1797364156012127642, 1797364156262127643}));
    // Each row's package number, as in the index: the rejected 01 has none.
    EXPECT_EQ(run.package, (std::vector<std::int32_t>{0, 2}));
    EXPECT_EQ(run.texts.at("program"), "uiacq 9.8.7");
    EXPECT_EQ(run.texts.at("device_port"), "/dev/ttyUSB3");
    EXPECT_EQ(run.texts.at("device_serial_number"), "A1B2C3D4");
    EXPECT_EQ(run.texts.at("run_start_utc"), "2026-12-15T19:49:16.011261Z");
    EXPECT_EQ(run.baud_rate, 950000u);
    EXPECT_EQ(run.run_start_ns, 1797364156011261622);
    const std::vector<int> filters = GetParam() == 0 ? std::vector<int>{} : std::vector<int>{2, 1};  // shuffle, deflate
    EXPECT_EQ(run.u_filters, filters);
}

INSTANTIATE_TEST_SUITE_P(levels, hdf5_output_rows, ::testing::Values(0, 1, 9),
                         [](const ::testing::TestParamInfo<int> &level) {
                             return level.param == 0 ? std::string("uncompressed")
                                                     : "deflate_" + std::to_string(level.param);
                         });

// The rows are shuffled and deflated into their chunks by the output, not
// by HDF5: every reader must still get them back exactly, also rows deflate
// cannot shrink (stored shuffled only, as HDF5's optional filter leaves
// them), and the times past start_ns's first chunk of 1024.
TEST(hdf5_output, rows_of_any_content_read_back_exactly_past_a_chunk_of_times) {
    constexpr int PACKAGES = 1030;
    auto rows = std::make_unique<decoded_work>(0);
    std::uint32_t noise = 2463534242u;
    for (std::int32_t &sample : rows->u) {  // incompressible
        noise ^= noise << 13, noise ^= noise >> 17, noise ^= noise << 5;
        sample = static_cast<std::int32_t>(noise);
    }
    std::fill(std::begin(rows->i), std::end(rows->i), 0);  // deflates to almost nothing
    for (const int level : {0, 1, 9}) {
        SCOPED_TRACE("level " + std::to_string(level));
        test_support::temp_dir dir;
        {
            hdf5_output output;
            ASSERT_TRUE(output.create(dir / "run.h5", some_facts(level)));
            package_facts facts;
            const decoded_package p{rows->u, rows->i, rows->u_old, rows->i_old};
            for (int n = 0; n < PACKAGES; ++n) {
                facts.number = n;
                facts.start_ns = 1797364156012127642 + n;
                ASSERT_TRUE(output.put(facts, &p));
            }
        }
        const hdf5_run run = test_support::read_hdf5_run(dir / "run.h5", false);
        ASSERT_TRUE(run.opened) << run.error;
        ASSERT_EQ(hdf5_run::rows(run.u), static_cast<std::size_t>(PACKAGES));
        ASSERT_EQ(run.start_ns.size(), static_cast<std::size_t>(PACKAGES));
        for (const std::size_t r : {std::size_t{0}, std::size_t{PACKAGES - 1}}) {
            EXPECT_EQ(hdf5_run::row(run.u, r), std::vector<std::int32_t>(std::begin(rows->u), std::end(rows->u)));
            EXPECT_EQ(hdf5_run::row(run.i, r), std::vector<std::int32_t>(SAMPLE_COUNT, 0));
            EXPECT_EQ(hdf5_run::row(run.i_old, r), rows->expected.i_old);
        }
        EXPECT_EQ(run.start_ns.back(), 1797364156012127642 + PACKAGES - 1);
        EXPECT_EQ(run.package.back(), PACKAGES - 1);
    }
}

// A file without packages is whole too: the datasets are there, empty.
TEST(hdf5_output, a_run_without_packages_leaves_empty_datasets) {
    test_support::temp_dir dir;
    { hdf5_output output; ASSERT_TRUE(output.create(dir / "run.h5", some_facts(0))); }
    const hdf5_run run = test_support::read_hdf5_run(dir / "run.h5", false);
    ASSERT_TRUE(run.opened);
    EXPECT_EQ(run.error, "");
    EXPECT_TRUE(run.u.empty() && run.i_old.empty() && run.start_ns.empty() && run.package.empty());
}

// Failures are one line of ours, not HDF5's error stack.
TEST(hdf5_output, a_file_that_cannot_be_created_is_one_line) {
    test_support::temp_dir dir;
    test_support::write_file(dir / "taken.h5", "earlier");
    for (const std::string &path : {dir / "missing/run.h5", dir / "taken.h5"}) {
        ::testing::internal::CaptureStderr();
        hdf5_output output;
        EXPECT_FALSE(output.create(path, some_facts(0))) << path;
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.rfind("uiacq: " + path + ": cannot create the file: ", 0), 0u) << err;
        EXPECT_EQ(test_support::split_lines(err).size(), 1u) << err;
        decoded_work work(0);
        const decoded_package decoded{work.u, work.i, work.u_old, work.i_old};
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(output.put(package_facts{}, &decoded));
        ::testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(test_support::read_file(dir / "taken.h5"), "earlier");
}

// A tmpfs of its own, of size bytes, mounted on a new folder (root may
// mount one); mounted() is false where it can't be.
class small_disk {
public:
    explicit small_disk(std::size_t bytes) {
        const std::string options = "size=" + std::to_string(bytes);
        mounted_ = mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, options.c_str()) == 0;
        if (!mounted_) why_ = error_text(errno).text;
    }
    ~small_disk() {
        if (mounted_) umount2(dir_.path().c_str(), MNT_DETACH);
    }
    small_disk(const small_disk &) = delete;
    small_disk &operator=(const small_disk &) = delete;
    bool mounted() const { return mounted_; }
    const std::string &why() const { return why_; }
    std::string operator/(const std::string &name) const { return dir_ / name; }

private:
    test_support::temp_dir dir_;
    bool mounted_ = false;
    std::string why_;
};

// A full disk: the line says so, as the text files' lines do, not "HDF5
// gave no reason"; whether the file can't even be set up or a package
// can't be written.
TEST(hdf5_output, a_full_disk_is_said_with_the_systems_reason) {
    const std::string no_space = std::string(": ") + error_text(ENOSPC).text + "\n";
    {
        small_disk disk(256 * 1024);
        if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.why();
        const std::string path = disk / "run.h5";
        decoded_work work(0);
        const decoded_package decoded{work.u, work.i, work.u_old, work.i_old};
        hdf5_output output;
        ASSERT_TRUE(output.create(path, some_facts(0)));
        ::testing::internal::CaptureStderr();
        int written = 0;
        package_facts facts;
        // About 38 KB a package: the disk is full after six or seven.
        while (written < 100 && output.put(facts, &decoded)) facts.number = ++written;
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_LT(written, 100);
        EXPECT_EQ(err, "uiacq: " + path + ": cannot write a package" + no_space);
    }
    {
        // Room for no more than the file's first block.
        small_disk disk(4096);
        ASSERT_TRUE(disk.mounted()) << disk.why();
        test_support::write_file(disk / "filler", std::string(2048, 'x'));
        const std::string path = disk / "run.h5";
        ::testing::internal::CaptureStderr();
        {
            hdf5_output output;
            EXPECT_FALSE(output.create(path, some_facts(0)));
        }
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.rfind("uiacq: " + path + ": cannot ", 0), 0u) << err;
        EXPECT_TRUE(err.ends_with(no_space)) << err;
        EXPECT_EQ(test_support::split_lines(err).size(), 1u) << err;
    }
}

TEST(hdf5_output, file_name_is_the_runs_start_in_utc) {
    EXPECT_EQ(hdf5_file_name(0), "run-19700101T000000Z.h5");
    EXPECT_EQ(hdf5_file_name(1797364156999999999), "run-20261215T194916Z.h5");
}

}  // namespace
