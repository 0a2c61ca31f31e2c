/*
 * Checks the running totals and last package that a status keeps while packages are put into it.
 * One test puts a written, a rejected and another written package and reads the snapshot; the
 * other reads snapshots on a second thread while 20000 packages go in.
 */
#include "output/run_status.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

#include "decoding/frame_layout.h"

namespace {

// stop is start plus 500 for each number, a relation the reader thread can check without knowing
// which package it sees.
package_facts facts_of(std::int32_t number, std::uint64_t skipped) {
    package_facts facts;
    facts.number = number;
    facts.start_ns = 1000 * number;
    facts.stop_ns = 1000 * number + 500;
    facts.skipped = skipped;
    return facts;
}

}  // namespace

TEST(run_status, counts_written_and_rejected_packages_and_keeps_the_last) {
    static sample_array samples{};
    const decoded_package decoded{samples, samples, samples, samples};
    run_status status;
    EXPECT_FALSE(status.snapshot().has_last);
    EXPECT_EQ(status.snapshot().state, run_state::waiting);
    status.set_state(run_state::receiving);
    status.put(facts_of(0, 3), &decoded);
    package_facts rejected = facts_of(1, 0);
    rejected.status = package_status::wrong_length;
    status.put(rejected, nullptr);
    status.put(facts_of(2, 4), &decoded);
    const run_status_snapshot seen = status.snapshot();
    EXPECT_EQ(seen.state, run_state::receiving);
    EXPECT_EQ(seen.written, 2u);
    EXPECT_EQ(seen.rejected, 1u);
    // 3 + 0 + 4: the sum over the packages, not the last one's count.
    EXPECT_EQ(seen.skipped, 7u);
    ASSERT_TRUE(seen.has_last);
    EXPECT_EQ(seen.last.number, 2);
    EXPECT_EQ(seen.last.stop_ns, 2500);
    EXPECT_GT(seen.last_put_steady_ns, 0);
}

// A reader on another thread never sees a view torn between two packages.
TEST(run_status, a_snapshot_from_another_thread_is_one_consistent_view) {
    static sample_array samples{};
    const decoded_package decoded{samples, samples, samples, samples};
    run_status status;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done.load()) {
            const run_status_snapshot seen = status.snapshot();
            if (!seen.has_last) continue;
            // Numbers start at 0 and each package skips one byte, so after package n both totals
            // must be n + 1. A failed ASSERT leaves only this lambda; the main thread still goes
            // on to join.
            ASSERT_EQ(seen.written, static_cast<std::uint64_t>(seen.last.number) + 1);
            ASSERT_EQ(seen.skipped, seen.written);
            ASSERT_EQ(seen.last.stop_ns, seen.last.start_ns + 500);
        }
    });
    for (std::int32_t n = 0; n < 20000; ++n) status.put(facts_of(n, 1), &decoded);
    done = true;
    reader.join();
    EXPECT_EQ(status.snapshot().written, 20000u);
}
