// When each byte is due on the wire.
#include <gtest/gtest.h>

#include "pacing.h"

namespace {

TEST(EmulatePacing, ByteDeadlineIsTheWireTimeOfTheBytesBefore) {
    struct row {
        std::uint64_t n;
        std::uint32_t baud;
        std::int64_t ns;
    };
    const row rows[] = {
        {0, 950000, 0},
        {1, 950000, 10526},                // 10526.3 ns, rounded down
        {95000, 950000, 1000000000},       // one second of the wire
        {24002, 950000, 252652631},        // one package: 252.65 ms
        {960, 9600, 1000000000},
        {1, 115200, 86805},                // 86805.6 ns
        {2000000000, 950000, 21052631578947},     // past where n * 10^10 overflows
        {1000000000000, 950000, 10526315789473684},  // four months of streaming
        {MAX_BAUD - 1, MAX_BAUD, 9999999900},
    };
    for (const auto &r : rows) EXPECT_EQ(byte_deadline_ns(r.n, r.baud), r.ns) << r.n << " bytes at " << r.baud;
}

TEST(EmulatePacing, WholeSecondsComeOutExactlyHoweverLongTheStream) {
    // No drift: after k seconds' worth of bytes the deadline is k seconds to
    // the nanosecond, for rates that don't divide 10^10 evenly too.
    for (std::uint32_t baud : {950000u, 115200u, 3000000u, 7u}) {
        const std::uint64_t bytes_per_second_x10 = baud;  // 10 s of wire
        for (std::uint64_t k : {1ull, 360ull, 100000ull})
            EXPECT_EQ(byte_deadline_ns(k * bytes_per_second_x10, baud), static_cast<std::int64_t>(k) * 10 * NS_PER_SECOND)
                << baud << " baud, " << k * 10 << " s";
    }
}

TEST(EmulatePacing, StepsBetweenBytesAreTheByteTimeRoundedEitherWay) {
    for (std::uint32_t baud : {950000u, 115200u, 9600u}) {
        const std::int64_t lo = WIRE_BITS_PER_BYTE * NS_PER_SECOND / baud;
        const std::uint64_t start = 5000000000ull;  // deep into a stream
        std::int64_t previous = byte_deadline_ns(start, baud);
        for (std::uint64_t n = start + 1; n < start + 200000; ++n) {
            const std::int64_t d = byte_deadline_ns(n, baud);
            ASSERT_TRUE(d - previous == lo || d - previous == lo + 1) << "byte " << n << " at " << baud;
            previous = d;
        }
    }
}

TEST(EmulatePacing, PausesPushEveryLaterDeadlineBack) {
    EXPECT_EQ(send_deadline_ns(24002, 950000, 0, 500000000), 252652631);
    EXPECT_EQ(send_deadline_ns(24002, 950000, 2, 500000000), 252652631 + 1000000000);
}

TEST(EmulatePacing, ChunksAreAboutAMillisecondOfTheWire) {
    struct row {
        std::uint32_t baud;
        int bytes;
    };
    const row rows[] = {{950000, 95}, {115200, 11}, {9600, 1}, {300, 1}, {MAX_BAUD, MAX_CHUNK_BYTES}};
    for (const auto &r : rows) EXPECT_EQ(chunk_bytes(r.baud), r.bytes) << r.baud;
}

}  // namespace
