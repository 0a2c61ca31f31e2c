// A run recorded from the scripted fake device: the record holds every byte
// the device delivered, the bytes read ahead of the receiver included, while
// the receiver's calls stay one-byte reads.
#include "receiver_fixture.h"
#include "record_source.h"

using fake_device::call_id;

namespace {

TEST_F(receiver_test, a_record_holds_every_byte_delivered_and_the_receiver_reads_one_at_a_time) {
    // Stray bytes, two packages, the short one and a byte after it arrive
    // together; the run ends after the first package, long before the
    // receiver took the rest.
    std::vector<std::uint8_t> bytes = {0x00, 0xFF, 0x13};
    for (int seed : {1, 2}) {
        const std::vector<std::uint8_t> package = package_of(exact_samples(seed));
        bytes.insert(bytes.end(), package.begin(), package.end());
    }
    bytes.insert(bytes.end(), {0xF0, 0xFF, 0x42});
    fake_device::feed(bytes);

    record_source record;
    ASSERT_TRUE(record.create(dir / "rec.bin"));
    byte_source source = record.source(&handle);
    run_limits limits;
    limits.packages = 1;
    run_tally tally;
    ::testing::internal::CaptureStdout();
    const run_end end = run_packages(source, limits, nullptr, 0, tally);
    out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(end, run_end::as_asked);
    EXPECT_EQ(tally.written, 1u);
    EXPECT_EQ(out, announced(1, PACKAGE_SIZE));

    const std::size_t calls_of_the_run = fake_device::calls().size();
    for (std::size_t n = 1; n < calls_of_the_run; ++n)
        if (fake_device::calls()[n].id == call_id::read) {
            EXPECT_EQ(fake_device::calls()[n].args[0], 1u) << n;
        }

    ASSERT_TRUE(record.finish());
    EXPECT_TRUE(test_support::read_binary_file(dir / "rec.bin") == std::string(bytes.begin(), bytes.end()));
    // The rest came after one look at what the device counted as waiting,
    // in reads of many bytes.
    const auto &calls = fake_device::calls();
    ASSERT_GT(calls.size(), calls_of_the_run + 1);
    EXPECT_EQ(calls[calls_of_the_run].id, call_id::get_status);
    std::uint64_t drained = 0;
    for (std::size_t n = calls_of_the_run + 1; n < calls.size(); ++n) {
        EXPECT_EQ(calls[n].id, call_id::read);
        drained += calls[n].args[0];
    }
    EXPECT_EQ(drained, bytes.size() - 3 - PACKAGE_SIZE);
}

}  // namespace
