// A run recorded from the scripted fake device: the record holds exactly the
// bytes the receiver took, in order, while the receiver's calls stay
// one-byte reads; the bytes the driver read ahead of it are left out.
#include "receiver_fixture.h"
#include "acquisition/record_source.h"

using fake_device::call_id;

namespace {

TEST_F(receiver_test, a_record_holds_the_bytes_the_receiver_took_and_no_more) {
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
    ASSERT_EQ(record.create(dir / "rec.bin"), record_open::opened);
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
    EXPECT_EQ(fake_device::calls().size(), calls_of_the_run);  // finishing asks the device nothing
    const std::string taken(bytes.begin(), bytes.begin() + 3 + PACKAGE_SIZE);
    EXPECT_TRUE(test_support::read_binary_file(dir / "rec.bin") == taken);
}

}  // namespace
