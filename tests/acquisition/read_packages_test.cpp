#include <algorithm>
#include <filesystem>
#include <unistd.h>

#include "receiver_fixture.h"

using fake_device::call_id;

namespace {

std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> all;
    for (const auto &p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST_F(receiver_test, receives_decodes_and_writes_packages_until_a_short_one) {
    const sample_set first = exact_samples(1);
    const sample_set second = exact_samples(2);
    // Bytes before the first start byte, a stop byte among them, are dropped.
    fake_device::feed({0x00, 0xFF, 0x13, 0x7F});
    fake_device::feed(package_of(first));
    fake_device::feed(package_of(second));
    fake_device::feed(SHORT_PACKAGE);

    EXPECT_EQ(run(), READ_PACKAGES_WRONG_LENGTH);
    EXPECT_EQ(out, announced(1, PACKAGE_SIZE) + announced(2, PACKAGE_SIZE) + announced(3, 2));
    EXPECT_EQ(err, "");
    EXPECT_TRUE(test_support::same_text(data_file("u00.txt"), direct_lines(first.u, "\n")));
    EXPECT_TRUE(test_support::same_text(data_file("i00.txt"), direct_lines(first.i, "\n")));
    EXPECT_TRUE(test_support::same_text(data_file("u00_old.txt"), old_lines(first.u, "\n")));
    EXPECT_TRUE(test_support::same_text(data_file("i00_old.txt"), old_lines(first.i, "\n")));
    EXPECT_TRUE(test_support::same_text(data_file("u01.txt"), direct_lines(second.u, "\n")));
    EXPECT_TRUE(test_support::same_text(data_file("i01_old.txt"), old_lines(second.i, "\n")));
    // The short package's direct files exist and are empty; no old files.
    EXPECT_TRUE(data_exists("u02.txt"));
    EXPECT_EQ(data_file("u02.txt"), "");
    EXPECT_EQ(data_file("i02.txt"), "");
    EXPECT_FALSE(data_exists("u02_old.txt"));
    EXPECT_FALSE(data_exists("i02_old.txt"));
}

std::string repeated(const std::string &line, int count) {
    std::string text;
    for (int n = 0; n < count; ++n) text += line;
    return text;
}

// The longest lines there are, in every line of a package: a saturated
// negative u channel fills the direct file's buffer to the last character
// ("-2147483648 \n" 2400 times), and both old files get their longest line
// (a saturated positive sample comes out of the old decoder as -2147483648).
TEST_F(receiver_test, saturated_samples_give_every_line_of_every_file) {
    sample_set s{std::vector<std::int32_t>(SAMPLE_COUNT, INT32_MIN), std::vector<std::int32_t>(SAMPLE_COUNT, INT32_MAX)};
    fake_device::feed(package_of(s));
    fake_device::feed(SHORT_PACKAGE);

    EXPECT_EQ(run(), READ_PACKAGES_WRONG_LENGTH);
    EXPECT_EQ(out, announced(1, PACKAGE_SIZE) + announced(2, 2));
    EXPECT_EQ(err, "");
    EXPECT_TRUE(test_support::same_text(data_file("u00.txt"), repeated("-2147483648 \n", SAMPLE_COUNT)));
    EXPECT_TRUE(test_support::same_text(data_file("i00.txt"), repeated("2147483647 \n", SAMPLE_COUNT)));
    EXPECT_TRUE(test_support::same_text(data_file("u00_old.txt"), repeated("-2147483648\n", SAMPLE_COUNT)));
    EXPECT_TRUE(test_support::same_text(data_file("i00_old.txt"), repeated("-2147483648\n", SAMPLE_COUNT)));
}

// Hunting reads a byte at a time; collecting takes what the last status
// reported with one read, up to the room left in the package.
TEST_F(receiver_test, hunts_a_byte_per_read_and_collects_what_the_status_reported) {
    fake_device::feed({0x01, START_BYTE, 0x10, 0x20, 0x30, STOP_BYTE});
    EXPECT_EQ(run(), READ_PACKAGES_WRONG_LENGTH);
    const auto &calls = fake_device::calls();
    // FT_Open from the fixture, then the receiver's calls.
    ASSERT_GE(calls.size(), 2u);
    std::vector<std::uint64_t> read_sizes;
    for (std::size_t n = 1; n < calls.size(); ++n) {
        const auto &c = calls[n];
        EXPECT_EQ(c.handle, handle) << n;
        if (c.id == call_id::read) {
            read_sizes.push_back(c.args[0]);
            EXPECT_EQ(calls[n - 1].id, call_id::get_status) << "every read follows a status call";
        } else {
            EXPECT_EQ(c.id, call_id::get_status) << fake_device::call_name(c.id);
        }
    }
    // 0x01 and the start byte one by one, then the other four at once.
    EXPECT_EQ(read_sizes, (std::vector<std::uint64_t>{1, 1, 4}));
}

// Collections that end with the wrong length: each is announced, gets its two
// direct files (left empty), no old files, and ends the run with 0.
// What follows the bytes of a collection.
enum class then { nothing, read_nothing, read_fails_keeping_count };

struct wrong_length_case {
    const char *name;
    std::vector<std::uint8_t> bytes;  // fed after a start byte
    then next;                        // a read that delivers no byte may follow
    int reported_length;
    unsigned stop_message_byte;
};
// Named in test listings by its name, not by its bytes.
void PrintTo(const wrong_length_case &c, std::ostream *os) { *os << c.name; }

class wrong_length_test : public receiver_test, public ::testing::WithParamInterface<wrong_length_case> {};

TEST_P(wrong_length_test, is_announced_leaves_empty_direct_files_and_ends_the_run) {
    const wrong_length_case &c = GetParam();
    // Old files of number 00 from an earlier run stay as they were.
    test_support::write_file(dir / "data/u00_old.txt", "earlier\n");
    fake_device::feed(concat({{START_BYTE}, c.bytes}));
    if (c.next == then::read_nothing) fake_device::feed_read_nothing();
    if (c.next == then::read_fails_keeping_count) fake_device::feed_read_fails_keeping_count();
    fake_device::feed(SHORT_PACKAGE);  // never reached

    EXPECT_EQ(run(), READ_PACKAGES_WRONG_LENGTH);
    EXPECT_EQ(out, announced(1, c.reported_length, c.stop_message_byte));
    EXPECT_EQ(data_file("u00.txt"), "");
    EXPECT_EQ(data_file("i00.txt"), "");
    EXPECT_EQ(data_file("u00_old.txt"), "earlier\n");
    EXPECT_FALSE(data_exists("i00_old.txt"));
}

std::vector<std::uint8_t> frame_bytes(std::size_t count, std::uint8_t value = 0x11) {
    return std::vector<std::uint8_t>(count, value);
}

INSTANTIATE_TEST_SUITE_P(
    endings, wrong_length_test,
    ::testing::Values(
        wrong_length_case{"stop_right_after_start", {STOP_BYTE}, then::nothing, 2, 0xFF},
        wrong_length_case{"stop_byte_inside_the_frames", concat({frame_bytes(500), {STOP_BYTE}, frame_bytes(23500), {STOP_BYTE}}), then::nothing, 502, 0xFF},
        wrong_length_case{"read_delivers_nothing_mid_package", frame_bytes(99, 0x2A), then::read_nothing, 100, 0x2A},
        // A failed read that leaves the caller's count alone is no byte: the
        // last byte is not stored twice.
        wrong_length_case{"read_fails_keeping_the_count_mid_package", frame_bytes(99, 0x2A), then::read_fails_keeping_count, 100, 0x2A},
        wrong_length_case{"read_fails_keeping_the_count_after_the_start_byte", {}, then::read_fails_keeping_count, 1, 0xF0},
        wrong_length_case{"one_byte_too_many", concat({frame_bytes(24001), {0x42}}), then::nothing, 24003, 0x42},
        wrong_length_case{"far_too_many", frame_bytes(30000), then::nothing, 24003, 0x11}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(receiver_test, full_length_ended_by_a_read_of_nothing_is_decoded) {
    sample_set s = exact_samples(3);
    std::vector<std::uint8_t> package = package_of(s);
    package.back() = 0x33;  // no stop byte: the read of nothing ends it
    fake_device::feed(package);
    fake_device::feed_read_nothing();
    fake_device::feed(SHORT_PACKAGE);

    EXPECT_EQ(run(), READ_PACKAGES_WRONG_LENGTH);
    EXPECT_EQ(out, announced(1, PACKAGE_SIZE, 0x33) + announced(2, 2));
    EXPECT_TRUE(test_support::same_text(data_file("u00.txt"), direct_lines(s.u, "\n")));
    EXPECT_TRUE(test_support::same_text(data_file("i00_old.txt"), old_lines(s.i, "\n")));
}

TEST_F(receiver_test, start_byte_inside_a_package_is_data) {
    const sample_set s = exact_samples(4);
    std::vector<std::uint8_t> package = package_of(s);
    // Header bits 7..4 carry nothing: these header bytes become 0xF0..0xFE
    // without changing any sample (bits 3..0 never are all set here).
    for (int k : {0, 5, 2399}) {
        package[frame_start(k)] = static_cast<std::uint8_t>(package[frame_start(k)] | 0xF0);
        package[frame_start(k) + GROUP_SIZE] = static_cast<std::uint8_t>(package[frame_start(k) + GROUP_SIZE] | 0xF0);
    }
    package[frame_start(7)] = 0xF0;
    const sample_set expected = [&] {
        sample_set e = s;
        e.u[7] = 0;  // header 0xF0: no top bits
        for (int j = 1; j <= 4; ++j) e.u[7] |= package[frame_start(7) + j] << (8 * (4 - j));
        return e;
    }();
    fake_device::feed(package);
    fake_device::feed(SHORT_PACKAGE);

    EXPECT_EQ(run(), READ_PACKAGES_WRONG_LENGTH);
    EXPECT_EQ(out, announced(1, PACKAGE_SIZE) + announced(2, 2));
    EXPECT_TRUE(test_support::same_text(data_file("u00.txt"), direct_lines(expected.u, "\n")));
    EXPECT_TRUE(test_support::same_text(data_file("i00.txt"), direct_lines(expected.i, "\n")));
}

// A read that delivers a byte with a failure status: while hunting the byte
// is dropped (a start byte too), while collecting it is stored.
TEST_F(receiver_test, failed_or_empty_status_neither_ends_a_collection_nor_leaves_hunting) {
    const sample_set s = exact_samples(5);
    const std::vector<std::uint8_t> package = package_of(s);
    fake_device::feed_status_failure();
    fake_device::feed_empty_polls(3);
    fake_device::feed_read_nothing(FT_IO_ERROR);  // while hunting: polled again
    fake_device::feed({START_BYTE}, FT_IO_ERROR);  // while hunting: dropped
    fake_device::feed_read_fails_keeping_count();  // while hunting: no second start byte
    fake_device::feed({0x55});
    // The package arrives in pieces, with failures and empty polls between;
    // one byte of it comes with a failure status.
    std::size_t at = 0;
    const struct {
        std::size_t size;
        FT_STATUS read_status;
    } pieces[] = {{1, FT_OK}, {9, FT_OK}, {1, FT_IO_ERROR}, {5000, FT_OK}, {13000, FT_OK}};
    for (const auto &piece : pieces) {
        fake_device::feed(std::vector<std::uint8_t>(package.begin() + at, package.begin() + at + piece.size),
                          piece.read_status);
        at += piece.size;
        fake_device::feed_status_failure();
        fake_device::feed_empty_polls(2);
    }
    fake_device::feed(std::vector<std::uint8_t>(package.begin() + at, package.end()));
    fake_device::feed(SHORT_PACKAGE);

    EXPECT_EQ(run(), READ_PACKAGES_WRONG_LENGTH);
    EXPECT_EQ(out, announced(1, PACKAGE_SIZE) + announced(2, 2));
    EXPECT_TRUE(test_support::same_text(data_file("u00.txt"), direct_lines(s.u, "\n")));
}

TEST_F(receiver_test, a_silent_device_keeps_it_polling) {
    fake_device::feed({START_BYTE, 0x01, 0x02});
    fake_device::set_idle_limit(100000);
    EXPECT_EQ(run(), -1) << "still collecting when the script ran out";
    EXPECT_EQ(out, "start_byte = 0xF0\n");
}

TEST_F(receiver_test, file_numbers_count_on_across_packages) {
    fake_device::record_io(false);
    const std::vector<std::uint8_t> package = package_of(exact_samples(6));
    for (int n = 0; n < 101; ++n) fake_device::feed(package);
    fake_device::feed(SHORT_PACKAGE);
    EXPECT_EQ(run(), READ_PACKAGES_WRONG_LENGTH);
    for (const char *name : {"u99.txt", "u100.txt", "i100.txt", "u100_old.txt", "i100_old.txt"})
        EXPECT_EQ(test_support::split_lines(data_file(name)).size(), static_cast<std::size_t>(SAMPLE_COUNT)) << name;
    EXPECT_EQ(data_file("u101.txt"), "");
    EXPECT_NE(out.find("Package number = 102: 2 bytes was readed\n"), std::string::npos);
}

TEST_F(receiver_test, a_second_run_replaces_files_number_by_number) {
    const sample_set a = exact_samples(7), b = exact_samples(8);
    fake_device::feed(package_of(a));
    fake_device::feed(package_of(a));
    fake_device::feed(SHORT_PACKAGE);
    ASSERT_EQ(run(), READ_PACKAGES_WRONG_LENGTH);

    fake_device::feed(package_of(b));
    fake_device::feed(SHORT_PACKAGE);
    ASSERT_EQ(run(), READ_PACKAGES_WRONG_LENGTH);
    EXPECT_EQ(out, announced(1, PACKAGE_SIZE) + announced(2, 2)) << "a new call counts from 1 again";
    EXPECT_TRUE(test_support::same_text(data_file("u00.txt"), direct_lines(b.u, "\n")));
    EXPECT_TRUE(test_support::same_text(data_file("u00_old.txt"), old_lines(b.u, "\n")));
    EXPECT_EQ(data_file("u01.txt"), "") << "the short package of the second run";
    EXPECT_TRUE(test_support::same_text(data_file("u01_old.txt"), old_lines(a.u, "\n"))) << "left from the first run";
}

// Output files that can't be created or written end the run with 100,
// after the package's messages, with one line on standard error.
struct file_failure_case {
    const char *name;
    const char *blocked;     // data/<blocked> is made a directory, or linked to /dev/full
    bool full_device;        // a link to /dev/full (the writes fail) instead of a directory
    const char *empty_files; // files left empty
};
// Named in test listings by its name, not by its bytes.
void PrintTo(const file_failure_case &c, std::ostream *os) { *os << c.name; }

class file_failure_test : public receiver_test, public ::testing::WithParamInterface<file_failure_case> {};

TEST_P(file_failure_test, ends_the_run_with_100_and_says_why) {
    const file_failure_case &c = GetParam();
    const std::string blocked = dir / (std::string("data/") + c.blocked);
    if (c.full_device) {
#ifdef _WIN32
        GTEST_SKIP() << "no /dev/full on Windows";
#else
        ASSERT_EQ(symlink("/dev/full", blocked.c_str()), 0);
#endif
    } else {
        ASSERT_TRUE(std::filesystem::create_directory(blocked));
    }
    fake_device::feed(package_of(exact_samples(9)));
    fake_device::feed(package_of(exact_samples(10)));

    EXPECT_EQ(run(), READ_PACKAGES_FILE_ERROR);
    EXPECT_EQ(out, announced(1, PACKAGE_SIZE)) << "nothing after the failing package";
    const std::string expected = std::string("./data/") + c.blocked + ": ";
    EXPECT_NE(err.find(expected), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    for (const std::string &name : test_support::split_lines(c.empty_files))
        EXPECT_EQ(data_file(name), "") << name;
    EXPECT_FALSE(data_exists("u01.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    failures, file_failure_test,
    ::testing::Values(
        file_failure_case{"direct_i_cannot_be_created", "i00.txt", false, "u00.txt"},
        file_failure_case{"old_u_cannot_be_created", "u00_old.txt", false, "u00.txt\ni00.txt"},
        file_failure_case{"old_i_cannot_be_created", "i00_old.txt", false, "u00.txt\ni00.txt\nu00_old.txt"},
        file_failure_case{"old_file_fills_the_disk", "u00_old.txt", true, "u00.txt\ni00.txt"},
        file_failure_case{"direct_file_fills_the_disk", "i00.txt", true, ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(receiver_test, without_a_data_folder_the_first_package_ends_the_run_with_100) {
    std::filesystem::remove(dir / "data");
    fake_device::feed(SHORT_PACKAGE);  // a wrong length too: the files come first
    EXPECT_EQ(run(), READ_PACKAGES_FILE_ERROR);
    EXPECT_EQ(out, announced(1, 2));
    EXPECT_EQ(err, "uiacq: cannot create ./data/u00.txt: No such file or directory\n");
    EXPECT_FALSE(test_support::file_exists(dir / "data"));
}

}  // namespace
