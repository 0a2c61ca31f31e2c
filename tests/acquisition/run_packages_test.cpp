// The receiver of an unattended run, against the fake device: what it hands
// its outputs, when it ends, and what it says.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "receiver_fixture.h"

namespace {

// What an output was handed: one entry per package.
struct handed {
    package_facts facts;
    std::int32_t first_u = 0;  // the first direct u sample, for a decoded package
};

class recording_output final : public package_output {
public:
    bool put(const package_facts &facts, const decoded_package *decoded) override {
        if (packages.empty() && at_first_put) at_first_put();
        packages.push_back({facts, decoded != nullptr ? decoded->u[0] : 0});
        decoded_flags.push_back(decoded != nullptr);
        return fail_at < 0 || static_cast<int>(packages.size()) < fail_at;
    }
    std::vector<handed> packages;
    std::vector<bool> decoded_flags;
    int fail_at = -1;  // the put that fails, counted from 1 (below 0: none)
    std::function<void()> at_first_put;  // runs as the first package is handed over
};

class run_test : public receiver_test {
protected:
    run_end run_it(const run_limits &l) {
        package_output *const outputs[] = {&first, &second};
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        run_end end = run_end::as_asked;
        try {
            end = run_packages(&handle, l, outputs, 2, tally);
        } catch (const fake_device::script_exhausted &) {
            ADD_FAILURE() << "the run did not end";
        }
        out = ::testing::internal::GetCapturedStdout();
        err = ::testing::internal::GetCapturedStderr();
        return end;
    }
    run_limits limits;
    run_tally tally;
    recording_output first, second;
    std::atomic<int> stop_signal{0};
};

TEST_F(run_test, hands_every_package_with_its_facts_and_ends_at_one_of_the_wrong_length) {
    const sample_set a = exact_samples(1), b = exact_samples(2);
    fake_device::feed({0x00, 0xFF, 0x12});  // before the first start byte
    fake_device::feed(package_of(a));
    fake_device::feed({0x33, 0x44});
    // Three malformed groups in b (a payload byte with bit 7 set): frame 0's
    // u group, its i group (twice, counted once) and frame 2399's i group.
    std::vector<std::uint8_t> b_malformed = package_of(b);
    for (const int at : {frame_start(0) + 1, frame_start(0) + GROUP_SIZE + 2, frame_start(0) + GROUP_SIZE + 4,
                         frame_start(SAMPLE_COUNT - 1) + GROUP_SIZE + 3}) {
        b_malformed[static_cast<std::size_t>(at)] = 0x81;
    }
    fake_device::feed(b_malformed);
    fake_device::feed(SHORT_PACKAGE);
    fake_device::feed(package_of(a));  // after the end: never read as a package

    EXPECT_EQ(run_it(limits), run_end::as_asked);
    EXPECT_EQ(out, announced(1, PACKAGE_SIZE) + announced(2, PACKAGE_SIZE) + announced(3, 2));
    EXPECT_EQ(err, "") << "the end package is no fault";
    ASSERT_EQ(first.packages.size(), 3u);
    ASSERT_EQ(second.packages.size(), 3u) << "every output gets every package";

    // The n-th byte delivered came off the port at byte_time_ns(n).
    const std::uint64_t p0_start = 4, p1_start = p0_start + PACKAGE_SIZE + 2;
    const struct {
        std::int32_t number;
        std::uint32_t bytes;
        std::uint64_t skipped;
        package_status status;
        std::uint64_t start_byte, stop_byte;
        bool decoded;
        std::uint32_t malformed;
    } expected[] = {
        {0, PACKAGE_SIZE, 3, package_status::written, p0_start, p0_start + PACKAGE_SIZE - 1, true, 0},
        {1, PACKAGE_SIZE, 2, package_status::written, p1_start, p1_start + PACKAGE_SIZE - 1, true, 3},
        {2, 2, 0, package_status::wrong_length, p1_start + PACKAGE_SIZE, p1_start + PACKAGE_SIZE + 1, false, 0},
    };
    for (std::size_t k = 0; k < 3; ++k) {
        const package_facts &f = first.packages[k].facts;
        SCOPED_TRACE("package " + std::to_string(k));
        EXPECT_EQ(f.number, expected[k].number);
        EXPECT_EQ(f.bytes, expected[k].bytes);
        EXPECT_EQ(f.skipped, expected[k].skipped);
        EXPECT_EQ(f.status, expected[k].status);
        EXPECT_EQ(f.start_ns, fake_device::byte_time_ns(expected[k].start_byte));
        EXPECT_EQ(f.stop_ns, fake_device::byte_time_ns(expected[k].stop_byte));
        EXPECT_EQ(first.decoded_flags[k], expected[k].decoded);
        EXPECT_EQ(f.malformed, expected[k].malformed);
    }
    EXPECT_EQ(first.packages[0].first_u, a.u[0]);
    EXPECT_EQ(tally.written, 2u);
    EXPECT_EQ(tally.rejected, 1u);
    EXPECT_EQ(tally.skipped, 5u);
    EXPECT_FALSE(tally.dropped);
    EXPECT_FALSE(data_exists("u02.txt")) << "the outputs make the files, not the receiver";
}

TEST_F(run_test, keep_going_says_so_for_a_rejected_package_and_hunts_on_with_the_numbering) {
    limits.keep_going = true;
    limits.packages = 2;
    std::vector<std::uint8_t> cut = package_of(exact_samples(1));
    cut[500] = STOP_BYTE;  // a 0xFF among the frames ends it at 501 bytes
    fake_device::feed(cut);
    fake_device::feed({START_BYTE, 0x00, STOP_BYTE});
    fake_device::feed(package_of(exact_samples(2)));
    fake_device::feed(package_of(exact_samples(3)));
    fake_device::feed(package_of(exact_samples(4)));

    EXPECT_EQ(run_it(limits), run_end::as_asked);
    EXPECT_EQ(out, announced(1, 501) + announced(2, 3) + announced(3, PACKAGE_SIZE) + announced(4, PACKAGE_SIZE))
        << "ends once two packages are written: rejected ones don't count";
    // Standard error names them by their file numbers, as the index does.
    EXPECT_EQ(err,
              "uiacq: package number 0: 501 bytes, not 24002: no files; receiving on\n"
              "uiacq: package number 1: 3 bytes, not 24002: no files; receiving on\n");
    ASSERT_EQ(first.packages.size(), 4u);
    EXPECT_EQ(first.packages[0].facts.status, package_status::wrong_length);
    EXPECT_EQ(first.packages[2].facts.number, 2);
    EXPECT_EQ(first.packages[2].facts.status, package_status::written);
    // The rest of the cut package (after its 0xFF) was skipped while hunting.
    EXPECT_EQ(first.packages[1].facts.skipped, static_cast<std::uint64_t>(PACKAGE_SIZE - 501));
    EXPECT_EQ(tally.written, 2u);
    EXPECT_EQ(tally.rejected, 2u);
}

TEST_F(run_test, the_end_package_ends_a_run_with_keep_going_too) {
    limits.keep_going = true;
    fake_device::feed(package_of(exact_samples(1)));
    fake_device::feed(SHORT_PACKAGE);
    fake_device::feed(package_of(exact_samples(2)));  // after the end: never read as a package

    EXPECT_EQ(run_it(limits), run_end::as_asked);
    EXPECT_EQ(out, announced(1, PACKAGE_SIZE) + announced(2, 2));
    EXPECT_EQ(err, "") << "the end package is no fault";
    ASSERT_EQ(first.packages.size(), 2u);
    EXPECT_EQ(first.packages[1].facts.status, package_status::wrong_length);
    EXPECT_EQ(tally.written, 1u);
    EXPECT_EQ(tally.rejected, 1u);
}

// An output that keeps the four sample arrays of every decoded package.
class sample_output final : public package_output {
public:
    bool put(const package_facts &, const decoded_package *decoded) override {
        if (decoded != nullptr)
            packages.push_back({{std::begin(decoded->u), std::end(decoded->u)},
                                {std::begin(decoded->i), std::end(decoded->i)},
                                {std::begin(decoded->u_old), std::end(decoded->u_old)},
                                {std::begin(decoded->i_old), std::end(decoded->i_old)}});
        return true;
    }
    std::vector<reference_packages::expected_package> packages;  // as u_direct, i_direct, u_old, i_old
};

// The reference packages hold frames where the two decoders differ
// (malformed groups, the old decoder's rounding): every output gets both
// decodings of each package, the old one exact.
TEST_F(run_test, hands_every_output_both_decodings_of_each_package) {
    std::vector<reference_packages::expected_package> expected(2);
    for (int p = 0; p < 2; ++p) fake_device::feed(reference_packages::package(p, expected[p]));
    fake_device::feed(SHORT_PACKAGE);
    sample_output a, b;
    package_output *const outputs[] = {&a, &b};
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(run_packages(&handle, limits, outputs, 2, tally), run_end::as_asked);
    ::testing::internal::GetCapturedStdout();
    for (const sample_output *output : {&a, &b}) {
        ASSERT_EQ(output->packages.size(), 2u);
        for (int p = 0; p < 2; ++p) {
            const reference_packages::expected_package &got = output->packages[p];
            EXPECT_EQ(got.u_direct, expected[p].u_direct) << "package " << p;
            EXPECT_EQ(got.i_direct, expected[p].i_direct) << "package " << p;
            EXPECT_EQ(got.u_old, expected[p].u_old) << "package " << p;
            EXPECT_EQ(got.i_old, expected[p].i_old) << "package " << p;
        }
    }
    EXPECT_NE(expected[0].u_old, expected[0].u_direct) << "the package shows no difference of the decoders";
}

TEST_F(run_test, a_package_too_long_is_rejected_without_storing_past_the_buffer) {
    limits.keep_going = true;
    limits.packages = 1;
    std::vector<std::uint8_t> longer = package_of(exact_samples(1));
    longer.back() = 0x00;  // no stop byte where it belongs ...
    longer.push_back(0x01);
    longer.push_back(STOP_BYTE);  // ... but two bytes later
    fake_device::feed(longer);
    fake_device::feed(package_of(exact_samples(2)));
    EXPECT_EQ(run_it(limits), run_end::as_asked);
    ASSERT_EQ(first.packages.size(), 2u);
    EXPECT_EQ(first.packages[0].facts.bytes, static_cast<std::uint32_t>(PACKAGE_SIZE + 1));
    EXPECT_EQ(first.packages[0].facts.status, package_status::wrong_length);
    EXPECT_EQ(first.packages[1].facts.status, package_status::written);
    EXPECT_EQ(first.packages[1].first_u, exact_samples(2).u[0]);
}

struct stop_case {
    const char *name;
    bool while_collecting;  // else while hunting, between packages
    bool by_signal;         // else by the deadline
};

class run_stop : public run_test, public ::testing::WithParamInterface<stop_case> {};

TEST_P(run_stop, finishes_the_package_written_and_drops_the_one_being_collected) {
    const stop_case &c = GetParam();
    limits.stop_signal = &stop_signal;
    limits.has_deadline = !c.by_signal;
    limits.deadline = std::chrono::steady_clock::now() + std::chrono::hours(1);
    fake_device::feed(package_of(exact_samples(1)));
    std::vector<std::uint8_t> next = package_of(exact_samples(2));
    if (c.while_collecting) fake_device::feed(std::vector<std::uint8_t>(next.begin(), next.begin() + 1000));
    fake_device::feed_action([&] {
        if (c.by_signal) stop_signal = SIGTERM;
        else limits.deadline = std::chrono::steady_clock::now();
    });
    fake_device::feed(next);  // never taken

    const run_end end = run_it(limits);
    EXPECT_EQ(end, c.by_signal ? run_end::signal : run_end::as_asked);
    EXPECT_EQ(tally.signal, c.by_signal ? SIGTERM : 0);
    EXPECT_EQ(tally.dropped, c.while_collecting);
    EXPECT_EQ(tally.written, 1u);
    ASSERT_EQ(first.packages.size(), 1u) << "the dropped package reaches no output";
    EXPECT_EQ(out, announced(1, PACKAGE_SIZE) + (c.while_collecting ? "start_byte = 0xF0\n" : ""));
}

INSTANTIATE_TEST_SUITE_P(
    ends, run_stop,
    ::testing::Values(stop_case{"signal_while_collecting", true, true}, stop_case{"signal_between_packages", false, true},
                      stop_case{"deadline_while_collecting", true, false},
                      stop_case{"deadline_between_packages", false, false}),
    [](const auto &info) { return std::string(info.param.name); });

// The end comes (a signal, the deadline) while more packages have come in
// than the receiver has taken: those it took in before are written, the one
// they leave unfinished is dropped, and nothing that came later is taken.
struct late_end_case {
    const char *name;
    bool by_signal;                  // else by the deadline
    std::vector<std::uint8_t> tail;  // what came in after packages 0 to 2
    std::uint64_t packages;          // --packages, 0: none
    std::uint64_t written, rejected;
    bool dropped;
};
void PrintTo(const late_end_case &c, std::ostream *os) { *os << c.name; }

class run_late_end : public run_test, public ::testing::WithParamInterface<late_end_case> {};

TEST_P(run_late_end, writes_every_package_that_had_come_in_and_drops_only_the_one_unfinished) {
    const late_end_case &c = GetParam();
    limits.stop_signal = &stop_signal;
    limits.has_deadline = true;
    limits.deadline = std::chrono::steady_clock::now() + std::chrono::hours(1);
    limits.packages = c.packages;
    limits.keep_going = true;
    first.at_first_put = [&] {
        if (c.by_signal) stop_signal = SIGINT;
        else limits.deadline = std::chrono::steady_clock::now();
    };
    std::vector<std::uint8_t> arrived;
    for (int k = 0; k < 3; ++k) {
        const std::vector<std::uint8_t> p = package_of(exact_samples(k));
        arrived.insert(arrived.end(), p.begin(), p.end());
    }
    arrived.insert(arrived.end(), c.tail.begin(), c.tail.end());
    fake_device::feed(arrived);  // all there when the end comes, at the first package handed over
    fake_device::feed_empty_polls(1);
    fake_device::feed(package_of(exact_samples(5)));  // comes later: never taken

    const run_end end = run_it(limits);
    EXPECT_EQ(end, c.by_signal ? run_end::signal : run_end::as_asked);
    EXPECT_EQ(tally.written, c.written);
    EXPECT_EQ(tally.rejected, c.rejected);
    EXPECT_EQ(tally.dropped, c.dropped);
    ASSERT_EQ(first.packages.size(), c.written + c.rejected);
    ASSERT_GE(first.packages.size(), 1u);
    for (std::size_t k = 0; k < c.written; ++k) {
        EXPECT_EQ(first.packages[k].facts.status, package_status::written);
        EXPECT_EQ(first.packages[k].first_u, exact_samples(static_cast<int>(k)).u[0]) << "package " << k;
    }
    EXPECT_EQ(out.find(announced(5, PACKAGE_SIZE)), std::string::npos) << out;
}

const std::vector<std::uint8_t> PART_PACKAGE = [] {
    std::vector<std::uint8_t> p = package_of(exact_samples(3));
    p.resize(1000);
    return p;
}();

INSTANTIATE_TEST_SUITE_P(
    ends, run_late_end,
    ::testing::Values(late_end_case{"signal_with_a_package_unfinished", true, PART_PACKAGE, 0, 3, 0, true},
                      late_end_case{"deadline_with_a_package_unfinished", false, PART_PACKAGE, 0, 3, 0, true},
                      late_end_case{"signal_at_the_end_of_a_package", true, {}, 0, 3, 0, false},
                      late_end_case{"deadline_between_packages", false, {0x00, 0x11}, 0, 3, 0, false},
                      late_end_case{"the_packages_asked_for_come_first", true, PART_PACKAGE, 2, 2, 0, false},
                      late_end_case{"the_end_package_comes_first", false, {START_BYTE, STOP_BYTE, START_BYTE}, 0, 3, 1,
                                    false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(run_test, a_failed_output_ends_the_run_before_the_outputs_after_it) {
    first.fail_at = 2;
    fake_device::feed(package_of(exact_samples(1)));
    fake_device::feed(package_of(exact_samples(2)));
    fake_device::feed(package_of(exact_samples(3)));
    EXPECT_EQ(run_it(limits), run_end::output_failed);
    EXPECT_EQ(first.packages.size(), 2u);
    EXPECT_EQ(second.packages.size(), 1u) << "the index gets no row for a package whose files failed";
    EXPECT_EQ(out, announced(1, PACKAGE_SIZE) + announced(2, PACKAGE_SIZE));
}

TEST_F(run_test, a_quiet_device_does_not_keep_a_signal_waiting) {
    // The limits are looked at on every poll that finds nothing.
    limits.stop_signal = &stop_signal;
    fake_device::feed_empty_polls(5);
    fake_device::feed_action([&] { stop_signal = SIGINT; });
    EXPECT_EQ(run_it(limits), run_end::signal);
    EXPECT_EQ(tally.signal, SIGINT);
    EXPECT_EQ(out, "");
}

}  // namespace
