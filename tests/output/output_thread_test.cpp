// The writer thread (output_thread.h): the chain gets every package in
// order, as it was when queued, though the receiver reuses its arrays and
// queues more than there are slots; a failure stops the chain, reaches the
// receiver and drain(), and the counts are the packages the chain took.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "output/output_thread.h"

namespace {

// Keeps what it got: each package's number, whether it was decoded, and
// its first u sample; fails at the package numbered fail_at; slow_ms each.
struct recording_output final : package_output {
    std::vector<std::int32_t> numbers;
    std::vector<std::int32_t> first_u;
    std::vector<bool> decoded;
    std::int32_t fail_at = -1;
    int slow_ms = 0;
    bool put(const package_facts &facts, const decoded_package *d) override {
        if (slow_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(slow_ms));
        if (facts.number == fail_at) return false;
        numbers.push_back(facts.number);
        decoded.push_back(d != nullptr);
        first_u.push_back(d != nullptr ? d->u[0] + d->i_old[SAMPLE_COUNT - 1] : -1);
        return true;
    }
};

// The receiver's arrays, reused for every package as it reuses its own.
struct receiver_arrays {
    sample_array u{}, i{}, u_old{}, i_old{};
    decoded_package decoded{u, i, u_old, i_old};
};

TEST(output_thread, the_chain_gets_every_package_in_order_as_it_was_queued) {
    constexpr int PACKAGES = 3 * output_thread::SLOTS + 5;
    recording_output first, second;
    first.slow_ms = 1;  // the queue fills
    package_output *const chain[] = {&first, &second};
    receiver_arrays arrays;
    {
        output_thread writer(chain, 2);
        for (int n = 0; n < PACKAGES; ++n) {
            package_facts facts;
            facts.number = n;
            const bool right_length = n % 7 != 3;
            arrays.u[0] = 1000 * n;
            arrays.i_old[SAMPLE_COUNT - 1] = n;
            ASSERT_TRUE(writer.put(facts, right_length ? &arrays.decoded : nullptr));
        }
        ASSERT_TRUE(writer.drain());
        EXPECT_EQ(writer.written() + writer.rejected(), static_cast<std::uint64_t>(PACKAGES));
        EXPECT_EQ(writer.rejected(), static_cast<std::uint64_t>((PACKAGES + 3) / 7));
    }
    for (const recording_output *output : {&first, &second}) {
        ASSERT_EQ(output->numbers.size(), static_cast<std::size_t>(PACKAGES));
        for (int n = 0; n < PACKAGES; ++n) {
            SCOPED_TRACE("package " + std::to_string(n));
            EXPECT_EQ(output->numbers[n], n);
            EXPECT_EQ(output->decoded[n], n % 7 != 3);
            if (output->decoded[n]) {
                EXPECT_EQ(output->first_u[n], 1001 * n);
            }
        }
    }
}

// An output that fails: the outputs after it in the chain do not get that
// package, none gets a later one, the receiver's next puts say so (within
// the queue's length) and so does drain(); the counts stop before it.
TEST(output_thread, a_failure_stops_the_chain_and_reaches_the_receiver_and_finish) {
    for (const int slow_ms : {0, 2}) {
        SCOPED_TRACE("slow_ms " + std::to_string(slow_ms));
        recording_output first, second;
        first.fail_at = 5;
        first.slow_ms = slow_ms;
        package_output *const chain[] = {&first, &second};
        receiver_arrays arrays;
        output_thread writer(chain, 2);
        int refused = -1;
        for (int n = 0; n < 200 && refused < 0; ++n) {
            package_facts facts;
            facts.number = n;
            if (!writer.put(facts, &arrays.decoded)) refused = n;
        }
        // Packages 5 to 4 + SLOTS fill the queue: the next put waits for
        // the chain, which fails.
        EXPECT_GT(refused, 5);
        EXPECT_LE(refused, 5 + output_thread::SLOTS);
        EXPECT_FALSE(writer.drain());
        EXPECT_FALSE(writer.drain());
        EXPECT_EQ(first.numbers, (std::vector<std::int32_t>{0, 1, 2, 3, 4}));
        EXPECT_EQ(second.numbers, first.numbers);
        EXPECT_EQ(writer.written(), 5u);
    }
}

}  // namespace
