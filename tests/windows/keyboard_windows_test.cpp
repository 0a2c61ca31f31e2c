// The Windows console keyboard with standard input that is not a console: a
// disk file, NUL, an anonymous pipe, or no handle at all. (A real console
// can't be driven from a test; that path is _kbhit and _getch.)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console/keyboard.h"
#include "test_support.h"

namespace {

constexpr int END = KEYBOARD_END_OF_INPUT;

class keyboard_test : public ::testing::Test {
protected:
    void SetUp() override { saved_input = GetStdHandle(STD_INPUT_HANDLE); }
    void TearDown() override {
        SetStdHandle(STD_INPUT_HANDLE, saved_input);
        for (HANDLE h : handles) CloseHandle(h);
    }

    // Standard input becomes h (closed by the fixture).
    void use_input(HANDLE h) {
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        handles.push_back(h);
        SetStdHandle(STD_INPUT_HANDLE, h);
    }

    void use_file(const std::string &content) {
        const std::string path = dir / ("keys-" + std::to_string(++files) + ".txt");
        test_support::write_file(path, content);
        use_input(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    }

    // The keys a final wait would see: every read after a test that said
    // "waiting", up to and including the first end of input.
    static std::vector<int> keys_until_end() {
        std::vector<int> keys;
        for (int n = 0; n < 16; ++n) {
            if (!keyboard_key_waiting()) {
                ADD_FAILURE() << "no key waiting after " << keys.size() << " keys";
                break;
            }
            EXPECT_TRUE(keyboard_key_waiting()) << "the test must leave the key waiting";
            keys.push_back(keyboard_read_key());
            if (keys.back() == END) break;
        }
        return keys;
    }

    test_support::temp_dir dir;  // goes after TearDown has closed the files' handles
    int files = 0;
    HANDLE saved_input = nullptr;
    std::vector<HANDLE> handles;
};

TEST_F(keyboard_test, a_file_gives_its_bytes_then_end_of_input_for_good) {
    const struct {
        std::string content;
        std::vector<int> keys;
    } cases[] = {
        {"", {END}},
        {"a", {'a', END}},
        {std::string("x\0\xFF\r\n", 5), {'x', 0, 255, '\r', '\n', END}},
    };
    for (const auto &c : cases) {
        use_file(c.content);
        keyboard_open();
        EXPECT_EQ(keys_until_end(), c.keys) << "content of " << c.content.size() << " bytes";
        // End of input stays: a final wait that began after it still ends.
        EXPECT_TRUE(keyboard_key_waiting());
        EXPECT_EQ(keyboard_read_key(), END);
    }
}

TEST_F(keyboard_test, nul_and_a_missing_handle_are_end_of_input) {
    use_input(CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr));
    keyboard_open();
    EXPECT_EQ(keys_until_end(), std::vector<int>{END});

    SetStdHandle(STD_INPUT_HANDLE, nullptr);
    keyboard_open();
    EXPECT_EQ(keys_until_end(), std::vector<int>{END});
    const HANDLE replaced = GetStdHandle(STD_INPUT_HANDLE);
    EXPECT_NE(replaced, nullptr) << "keyboard_open puts the null device in its place";
    EXPECT_NE(replaced, INVALID_HANDLE_VALUE);
    if (replaced != nullptr && replaced != INVALID_HANDLE_VALUE) handles.push_back(replaced);
}

TEST_F(keyboard_test, a_pipe_waits_for_its_writer_and_ends_when_it_closes) {
    HANDLE read_end = nullptr, write_end = nullptr;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
    use_input(read_end);
    keyboard_open();

    EXPECT_FALSE(keyboard_key_waiting()) << "an open, empty pipe has no key";
    EXPECT_FALSE(keyboard_key_waiting());

    DWORD written = 0;
    ASSERT_TRUE(WriteFile(write_end, "k\xE0", 2, &written, nullptr));
    EXPECT_TRUE(keyboard_key_waiting());
    EXPECT_TRUE(keyboard_key_waiting()) << "the test leaves the byte in the pipe";
    EXPECT_EQ(keyboard_read_key(), 'k');
    EXPECT_TRUE(keyboard_key_waiting());
    EXPECT_EQ(keyboard_read_key(), 0xE0);
    EXPECT_FALSE(keyboard_key_waiting());

    ASSERT_TRUE(WriteFile(write_end, "z", 1, &written, nullptr));
    CloseHandle(write_end);
    EXPECT_EQ(keys_until_end(), (std::vector<int>{'z', END}))
        << "bytes written before the close still come first";
    EXPECT_TRUE(keyboard_key_waiting());
}

}  // namespace
