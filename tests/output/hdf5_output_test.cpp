// The HDF5 file of a run (hdf5_output.h), read back through HDF5's C API:
// the rows and times of the packages, the run's facts, the filters, and the
// failures. Readers during the run and after a SIGKILL are tested end to end
// (tests/end_to_end/).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <cstring>
#include <memory>
#include <sys/mount.h>

#include "decoding/decoding.h"
#include "platform/error_text.h"
#include "output/hdf5_output.h"
#include "output/hdf5_parts.h"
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
    facts.meta = {{"operator", "Ana D\xc3\xad" "az"}, {"bench.no-3_b", ""}, {"sample", "line \"7\"\n"}};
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
        facts.stop_ns = facts.start_ns + 252650000;
        facts.bytes = PACKAGE_SIZE;
        facts.skipped = 5000000000;  // beyond 32 bits
        facts.malformed = 4800;
        const decoded_package a{first->u, first->i, first->u_old, first->i_old};
        ASSERT_TRUE(output.put(facts, &a));
        facts.number = 1;
        facts.start_ns += 250000000;
        facts.stop_ns = facts.start_ns + 7;
        facts.bytes = 17;
        facts.skipped = 3;
        facts.malformed = 0;
        facts.status = package_status::wrong_length;
        ASSERT_TRUE(output.put(facts, nullptr));
        facts.number = 2;
        facts.start_ns += 1;
        facts.stop_ns = facts.start_ns + 252650001;
        facts.bytes = PACKAGE_SIZE;
        facts.skipped = 0;
        facts.malformed = 1;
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
    EXPECT_EQ(run.stop_ns, (std::vector<std::int64_t>{1797364156264777642, 1797364156514777644}));
    EXPECT_EQ(run.skipped, (std::vector<std::uint64_t>{5000000000, 0}));
    EXPECT_EQ(run.malformed, (std::vector<std::uint32_t>{4800, 1}));
    // The rejected one in its table, with its times and length.
    EXPECT_EQ(run.rejected, (std::vector<hdf5_run::rejected_package>{
                                {1, 1797364156262127642, 1797364156262127649, 17}}));
    EXPECT_EQ(run.frames_per_second, 9500.0);
    EXPECT_EQ(run.numbers.at("samples_per_package"), 2400);
    EXPECT_EQ(run.numbers.at("part"), 0);
    EXPECT_NE(run.texts.at("sample"), "");
    EXPECT_EQ(run.texts.at("run_end"), "") << "no end before the run's end";
    EXPECT_EQ(run.numbers.at("run_packages_written"), 0);
    EXPECT_EQ(run.texts.at("program"), "uiacq 9.8.7");
    EXPECT_EQ(run.texts.at("device_port"), "/dev/ttyUSB3");
    EXPECT_EQ(run.texts.at("device_serial_number"), "A1B2C3D4");
    EXPECT_EQ(run.texts.at("run_start_utc"), "2026-12-15T19:49:16.011261Z");
    EXPECT_EQ(run.baud_rate, 950000u);
    EXPECT_EQ(run.run_start_ns, 1797364156011261622);
    EXPECT_EQ(run.meta, (std::map<std::string, std::string>{
                            {"operator", "Ana D\xc3\xad" "az"}, {"bench.no-3_b", ""}, {"sample", "line \"7\"\n"}}));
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
        // The run then ends: its end goes in where there is room for it, and
        // the failure is said once.
        run_ending end;
        end.how = "output_failed";
        if (output.finish(end)) {
            const hdf5_run run = test_support::read_hdf5_run(path, false);
            EXPECT_EQ(run.texts.at("run_end"), "output_failed");
            EXPECT_EQ(run.start_ns.size(), static_cast<std::size_t>(written)) << "the packages written whole";
        }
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

TEST(hdf5_output, file_name_is_the_runs_start_in_utc_and_the_part) {
    EXPECT_EQ(hdf5_file_name(0, 0), "run-19700101T000000Z-0000.h5");
    EXPECT_EQ(hdf5_file_name(1797364156999999999, 17), "run-20261215T194916Z-0017.h5");
    // The parts' names sort in the order of the parts.
    EXPECT_LT(hdf5_file_name(0, 0), hdf5_file_name(0, 1));
    EXPECT_LT(hdf5_file_name(0, 9), hdf5_file_name(0, 10));
    EXPECT_LT(hdf5_file_name(0, 999), hdf5_file_name(0, 9999));
}

// The run's end goes into the file's attributes, and the file is closed:
// an ordinary reader opens it.
TEST(hdf5_output, finish_writes_the_runs_end_and_closes_the_file) {
    test_support::temp_dir dir;
    const std::string path = dir / "run.h5";
    auto work = std::make_unique<decoded_work>(0);
    hdf5_output output;
    ASSERT_TRUE(output.create(path, some_facts(0)));
    package_facts facts;
    const decoded_package a{work->u, work->i, work->u_old, work->i_old};
    ASSERT_TRUE(output.put(facts, &a));
    run_ending end;
    end.how = "signal";
    end.signal = 15;
    end.ended_ns = 1797364166011261622;
    end.written = 1;
    end.rejected = 2;
    end.skipped = 3;
    end.dropped = true;
    ASSERT_TRUE(output.finish(end));
    const hdf5_run run = test_support::read_hdf5_run(path, false);
    ASSERT_TRUE(run.opened) << run.error;
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(hdf5_run::rows(run.u), 1u);
    EXPECT_EQ(run.texts.at("run_end"), "signal");
    EXPECT_EQ(run.texts.at("run_end_utc"), "2026-12-15T19:49:26.011261Z");
    const std::map<std::string, std::int64_t> numbers = {
        {"part", 0},
        {"samples_per_package", 2400},
        {"run_end_signal", 15},
        {"run_end_ns", 1797364166011261622},
        {"run_packages_written", 1},
        {"run_packages_rejected", 2},
        {"run_bytes_skipped", 3},
        {"run_package_dropped", 1}};
    EXPECT_EQ(run.numbers, numbers);
}

// A series of parts, fed package by package: which part each package went
// into, by the rows of every part.
class hdf5_parts_test : public ::testing::Test {
protected:
    // The .h5 files in the folder, sorted by name.
    std::vector<std::string> parts() const {
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
            if (entry.path().extension() == ".h5") names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Package number at start_ns (ns from the run's start); rejected when
    // not written. The part it went into, as the output says.
    std::string put(std::int32_t number, std::int64_t at_ns, bool written = true) {
        package_facts facts;
        facts.number = number;
        facts.start_ns = START_NS + at_ns;
        facts.stop_ns = facts.start_ns + 1;
        facts.bytes = written ? PACKAGE_SIZE : 5;
        facts.status = written ? package_status::written : package_status::wrong_length;
        const decoded_package a{work->u, work->i, work->u_old, work->i_old};
        EXPECT_TRUE(output.put(facts, written ? &a : nullptr));
        return output.file_of_last_package();
    }
    // Every part: its number, its rows' packages and its rejected ones; the
    // run's end only in the last.
    struct part_rows {
        std::vector<std::int32_t> package;
        std::vector<std::int32_t> rejected;
        bool operator==(const part_rows &) const = default;
    };
    std::vector<part_rows> read_parts() const {
        std::vector<part_rows> found;
        const std::vector<std::string> names = parts();
        for (std::size_t k = 0; k < names.size(); ++k) {
            SCOPED_TRACE(names[k]);
            EXPECT_EQ(names[k], hdf5_file_name(START_NS, static_cast<int>(k)));
            const hdf5_run run = test_support::read_hdf5_run(dir / names[k], false);
            EXPECT_TRUE(run.opened) << run.error;
            EXPECT_EQ(run.error, "");
            EXPECT_EQ(run.numbers.contains("part") ? run.numbers.at("part") : -1, static_cast<std::int64_t>(k));
            EXPECT_EQ(run.run_start_ns, START_NS);
            EXPECT_EQ(run.texts.at("run_end").empty(), k + 1 != names.size()) << "the run's end in the last part only";
            part_rows rows{run.package, {}};
            for (const auto &r : run.rejected) rows.rejected.push_back(r.package);
            found.push_back(rows);
        }
        return found;
    }
    hdf5_run_facts facts_with(std::int64_t split_ms, std::uint64_t split_packages) {
        hdf5_run_facts facts = some_facts(0);
        facts.start_ns = START_NS;
        facts.split_ms = split_ms;
        facts.split_packages = split_packages;
        facts.new_part = &requests;
        return facts;
    }
    static constexpr std::int64_t START_NS = 1797364156011261622;
    static constexpr std::int64_t MS = 1000000;
    test_support::temp_dir dir;
    std::unique_ptr<decoded_work> work = std::make_unique<decoded_work>(0);
    std::atomic<std::uint32_t> requests{0};
    hdf5_parts output;
};

// Every N packages written; a rejected one goes where it comes and does not
// count. A finished part is closed at once: an ordinary reader opens it
// while the run goes on.
TEST_F(hdf5_parts_test, split_packages_starts_a_part_after_every_n_written) {
    ASSERT_TRUE(output.create(dir.path(), facts_with(0, 2)));
    EXPECT_EQ(parts(), (std::vector<std::string>{hdf5_file_name(START_NS, 0), hdf5_file_name(START_NS, 1)}))
        << "the next part is made ahead";
    std::vector<std::string> files;
    files.push_back(put(0, 0));
    files.push_back(put(1, 1, false));
    files.push_back(put(2, 2));
    files.push_back(put(3, 3));
    const hdf5_run first = test_support::read_hdf5_run(dir / hdf5_file_name(START_NS, 0), false);
    ASSERT_TRUE(first.opened) << "a finished part is closed";
    EXPECT_EQ(first.package, (std::vector<std::int32_t>{0, 2}));
    files.push_back(put(4, 4));
    files.push_back(put(5, 5));
    files.push_back(put(6, 6, false));
    EXPECT_EQ(files, (std::vector<std::string>{hdf5_file_name(START_NS, 0), hdf5_file_name(START_NS, 0),
                                               hdf5_file_name(START_NS, 0), hdf5_file_name(START_NS, 1),
                                               hdf5_file_name(START_NS, 1), hdf5_file_name(START_NS, 2),
                                               hdf5_file_name(START_NS, 2)}));
    ASSERT_TRUE(output.finish(run_ending{}));
    EXPECT_EQ(read_parts(), (std::vector<part_rows>{{{0, 2}, {1}}, {{3, 4}, {}}, {{5}, {6}}}))
        << "the part made ahead is gone";
}

// Every TIME from the run's start, by the packages' times: a quiet stretch
// of several periods makes no empty parts, and the numbers go on.
TEST_F(hdf5_parts_test, split_starts_a_part_at_every_multiple_of_time_from_the_start) {
    ASSERT_TRUE(output.create(dir.path(), facts_with(1000, 0)));
    put(0, 100 * MS);
    put(1, 999 * MS);
    put(2, 1000 * MS);
    put(3, 3500 * MS);
    put(4, 3999 * MS);
    put(5, 4000 * MS, false);
    ASSERT_TRUE(output.finish(run_ending{}));
    EXPECT_EQ(read_parts(), (std::vector<part_rows>{{{0, 1}, {}}, {{2}, {}}, {{3, 4}, {}}, {{}, {5}}}));
}

// A request (SIGHUP's count) starts a part with the next package, in a run
// that does not split otherwise; requests while a part is still empty make
// no empty part. After the first split the next part is kept ready.
TEST_F(hdf5_parts_test, a_request_starts_a_part_with_the_next_package) {
    ASSERT_TRUE(output.create(dir.path(), facts_with(0, 0)));
    EXPECT_EQ(parts(), std::vector<std::string>{hdf5_file_name(START_NS, 0)}) << "no part ahead of a run that splits not";
    requests = 1;  // before any package: nothing to split
    put(0, 0);
    put(1, 1);
    requests = 2;
    EXPECT_EQ(put(2, 2), hdf5_file_name(START_NS, 1));
    put(3, 3);
    EXPECT_EQ(parts().size(), 3u) << "the package after a split makes the next part ready";
    requests = 4;  // two at once: one split
    EXPECT_EQ(put(4, 4), hdf5_file_name(START_NS, 2));
    ASSERT_TRUE(output.finish(run_ending{}));
    EXPECT_EQ(read_parts(), (std::vector<part_rows>{{{0, 1}, {}}, {{2, 3}, {}}, {{4}, {}}}));
}

}  // namespace
