// Each fault does what its option says, to the package it names and to no
// other, and nothing else of the package changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "frame_encoder.h"
#include "injections.h"
#include "signal_generator.h"

namespace {

// The package's first and last bytes are not payload, nor is the first byte of each group; groups
// are counted from index 1, so indices 1 and 1 + GROUP_SIZE are both refused.
bool is_payload_index(int index) { return index >= 1 && index <= PACKAGE_SIZE - 2 && (index - 1) % GROUP_SIZE != 0; }

// What was done to one package. Positions count in the clean package, so a dropped byte does not
// move the expected position of another fault; -1 means the fault is absent.
struct effect {
    int length = PACKAGE_SIZE;
    int malformed = 0;   // payload bytes with bit 7 newly set
    int stop_at = -1;    // index (in the clean package) turned into 0xFF
    int dropped_at = -1; // index (in the clean package) left out
};

// Compares the injected package with the clean one byte by byte and tells
// what was done to it; a change that is none of the known faults fails.
effect effect_of(const package_buffer &clean, const package_buffer &injected, int length) {
    effect e;
    e.length = length;
    if (length == PACKAGE_SIZE - 1) {
        // The dropped byte: the first place from which the injected package
        // is the clean one shifted by one.
        for (int d = 0; d < PACKAGE_SIZE; ++d) {
            bool shifted = true;
            // Bytes before d are left to the comparison further down. For d = PACKAGE_SIZE - 1 the
            // loop has nothing to compare, which is how a missing last byte is recognised.
            for (int n = d; n < PACKAGE_SIZE - 1 && shifted; ++n) {
                const std::uint8_t a = injected[n], b = clean[n + 1];
                // Other faults may sit in the shifted part, so a marked payload byte or a 0xFF
                // counts as a match here too; otherwise a package with several faults would hide
                // its dropped byte.
                shifted = a == b || (a == (b | 0x80) && is_payload_index(n + 1)) || a == STOP_BYTE;
            }
            if (shifted) {
                // The lowest fitting index wins: if two equal neighbours lose one, either reading
                // gives the same bytes and the first is reported.
                e.dropped_at = d;
                break;
            }
        }
        if (e.dropped_at < 0) ADD_FAILURE() << "one byte short, but no single byte was left out";
    }
    for (int n = 0; n < length; ++n) {
        // Maps an injected index back to the clean package: with byte 50 dropped, 49 stays 49 and
        // 50 becomes 51.
        const int c = e.dropped_at >= 0 && n >= e.dropped_at ? n + 1 : n;
        const std::uint8_t a = injected[n], b = clean[c];
        if (a == b) continue;
        // A payload byte of 0x7F with bit 7 set is 0xFF, which is counted as a stop byte and not
        // as a malformed one.
        if (a == (b | 0x80) && is_payload_index(c) && a != STOP_BYTE) {
            ++e.malformed;
        } else if (a == STOP_BYTE && e.stop_at < 0) {
            // Holds a single position, so a second 0xFF is reported as a failure; the test with
            // repeated faults does its own comparison for that reason.
            e.stop_at = c;
        } else {
            ADD_FAILURE() << "byte " << c << " changed from " << int(b) << " to " << int(a);
        }
    }
    return e;
}

// The result refers to one static buffer that the next call overwrites: use or copy it before
// asking for another package.
package_buffer &clean_package(std::uint64_t p) {
    static package_buffer package;
    static sample_array u, i;
    generate_samples(signal_settings{}, p, u, i);
    frame_encoder::encode_package(u, i, package);
    return package;
}

struct injection_case {
    const char *name;
    injection_settings settings;
    std::uint64_t package;
    effect expected;
};

// NO_PACKAGE leaves that fault's list empty, and the position given with it is then ignored.
injection_settings with(int malformed, std::int64_t stop_pkg, int stop_at, std::int64_t drop_pkg, int drop_at) {
    injection_settings s;
    s.malformed = malformed;
    if (stop_pkg != NO_PACKAGE) s.stop_inside.push_back({stop_pkg, stop_at});
    if (drop_pkg != NO_PACKAGE) s.drop_byte.push_back({drop_pkg, drop_at});
    return s;
}

TEST(EmulateInjections, DoWhatTheySayToThePackageTheyName) {
    const int MID = MIDDLE_INDEX;
    // The positions include the extremes: 1 and PACKAGE_SIZE - 2 for the 0xFF, 0 and PACKAGE_SIZE
    // - 1 for the drop. The last case also shows that the faults do not disturb each other: the
    // drop at 200 still counts in clean positions, and all three malformed bytes survive.
    const injection_case cases[] = {
        {"nothing asked", with(0, NO_PACKAGE, MID, NO_PACKAGE, MID), 0, {PACKAGE_SIZE, 0, -1, -1}},
        {"malformed bytes, first package", with(5, NO_PACKAGE, MID, NO_PACKAGE, MID), 0, {PACKAGE_SIZE, 5, -1, -1}},
        {"malformed bytes, every package", with(5, NO_PACKAGE, MID, NO_PACKAGE, MID), 9, {PACKAGE_SIZE, 5, -1, -1}},
        {"0xFF in the middle", with(0, 2, MID, NO_PACKAGE, MID), 2, {PACKAGE_SIZE, 0, MID, -1}},
        {"0xFF at the first frame byte", with(0, 2, 1, NO_PACKAGE, MID), 2, {PACKAGE_SIZE, 0, 1, -1}},
        {"0xFF at the last frame byte", with(0, 2, PACKAGE_SIZE - 2, NO_PACKAGE, MID), 2,
         {PACKAGE_SIZE, 0, PACKAGE_SIZE - 2, -1}},
        {"0xFF meant for another package", with(0, 2, MID, NO_PACKAGE, MID), 3, {PACKAGE_SIZE, 0, -1, -1}},
        {"byte dropped in the middle", with(0, NO_PACKAGE, MID, 4, MID), 4, {PACKAGE_SIZE - 1, 0, -1, MID}},
        {"start byte dropped", with(0, NO_PACKAGE, MID, 4, 0), 4, {PACKAGE_SIZE - 1, 0, -1, 0}},
        {"stop byte dropped", with(0, NO_PACKAGE, MID, 4, PACKAGE_SIZE - 1), 4,
         {PACKAGE_SIZE - 1, 0, -1, PACKAGE_SIZE - 1}},
        {"drop meant for another package", with(0, NO_PACKAGE, MID, 4, MID), 5, {PACKAGE_SIZE, 0, -1, -1}},
        {"all three in one package", with(3, 6, 100, 6, 200), 6, {PACKAGE_SIZE - 1, 3, 100, 200}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const package_buffer &clean = clean_package(c.package);
        static package_buffer injected;
        // apply_injections changes the package in place, so it works on a copy and the clean one
        // stays for comparison.
        std::memcpy(injected, clean, sizeof injected);
        const int length = apply_injections(c.settings, c.package, injected);
        const effect e = effect_of(clean, injected, length);
        EXPECT_EQ(e.length, c.expected.length);
        EXPECT_EQ(e.malformed, c.expected.malformed);
        EXPECT_EQ(e.stop_at, c.expected.stop_at);
        EXPECT_EQ(e.dropped_at, c.expected.dropped_at);
    }
}

TEST(EmulateInjections, FaultsGivenMoreThanOnceGoIntoEachPackageNamed) {
    injection_settings s;
    // The two entries for package 3 stand on either side of one for package 20, so a lookup that
    // ended at its first match would miss the 0xFF at 300.
    s.stop_inside = {{3, 100}, {20, 200}, {3, 300}};
    s.drop_byte = {{20, 50}, {7, 0}};
    struct expected_package {
        std::uint64_t package;
        int length;
        std::vector<int> stops;  // indices in the clean package turned into 0xFF
        int dropped_at;
    };
    const expected_package packages[] = {
        {3, PACKAGE_SIZE, {100, 300}, -1},
        {7, PACKAGE_SIZE - 1, {}, 0},
        {20, PACKAGE_SIZE - 1, {200}, 50},
        {4, PACKAGE_SIZE, {}, -1},
    };
    for (const auto &want : packages) {
        SCOPED_TRACE("package " + std::to_string(want.package));
        const package_buffer &clean = clean_package(want.package);
        static package_buffer injected;
        std::memcpy(injected, clean, sizeof injected);
        const int length = apply_injections(s, want.package, injected);
        // Must hold before the loop: a full-length package where a drop is expected would make the
        // index below run one past the end of clean.
        ASSERT_EQ(length, want.length);
        // Taken from the expectation, not searched for: if another byte had been left out, the
        // bytes between the two places would be compared out of step and show up as differences.
        const int dropped = want.dropped_at;
        std::vector<int> stops;
        for (int n = 0; n < length; ++n) {
            const int c = dropped >= 0 && n >= dropped ? n + 1 : n;
            if (injected[n] == clean[c]) continue;
            EXPECT_EQ(injected[n], STOP_BYTE) << "byte " << c;
            stops.push_back(c);
        }
        // Positions were gathered in rising order, so the expected lists have to be written that
        // way too.
        EXPECT_EQ(stops, want.stops);
    }
}

TEST(EmulateInjections, MalformedBytesNeverBecomeAStopByte) {
    // A package of -1 samples has nothing but 0x7F payload bytes, which bit
    // 7 would turn into 0xFF; only the four payload bytes of the one 0
    // sample may be marked, however many are asked for.
    static package_buffer clean, injected;
    static sample_array u, i;
    std::fill(std::begin(u), std::end(u), -1);
    std::fill(std::begin(i), std::end(i), -1);
    i[777] = 0;
    frame_encoder::encode_package(u, i, clean);
    std::memcpy(injected, clean, sizeof injected);
    injection_settings s;
    s.malformed = 10;
    ASSERT_EQ(apply_injections(s, 0, injected), PACKAGE_SIZE);
    // The range ends before the package's own stop byte, which would otherwise be counted.
    EXPECT_EQ(std::count(&injected[1], &injected[PACKAGE_SIZE - 1], STOP_BYTE), 0);
    const effect e = effect_of(clean, injected, PACKAGE_SIZE);
    EXPECT_EQ(e.malformed, 4);
}

TEST(EmulateInjections, MalformedPositionsFollowSeedAndPackage) {
    static package_buffer clean;
    std::memcpy(clean, clean_package(0), sizeof clean);
    auto positions = [](std::uint64_t seed, std::uint64_t p) {
        // Starts from the same clean bytes whatever p is, so a difference in the marked positions
        // can come only from the seed or the package number, not from other samples.
        static package_buffer injected;
        std::memcpy(injected, clean, sizeof injected);
        injection_settings s;
        s.malformed = 20;
        s.seed = seed;
        apply_injections(s, p, injected);
        std::string marked;
        for (int n = 1; n < PACKAGE_SIZE - 1; ++n)
            if (injected[n] != clean[n]) marked += std::to_string(n) + " ";
        return marked;
    };
    EXPECT_EQ(positions(1, 3), positions(1, 3));
    // Each of these two changes one input and keeps the other, so neither can be ignored
    // unnoticed.
    EXPECT_NE(positions(1, 3), positions(2, 3));
    EXPECT_NE(positions(1, 3), positions(1, 4));
}

}  // namespace
