// The console keyboard on Windows.
//
// Standard input is one of three kinds, decided once by keyboard_open:
//   console  GetConsoleMode succeeds: _kbhit tests, _getch reads without
//            echo (an extended key gives two bytes, 0 or 0xE0 and its code).
//   pipe     GetConsoleMode fails and GetFileType says pipe: PeekNamedPipe
//            tells whether a byte is waiting without taking it; a failing
//            peek means the writing end is gone (end of input).
//   stream   anything else: a disk file, NUL, another character device.
//            GetFileType alone can't tell NUL from a console, which is why
//            GetConsoleMode decides. The test reads one byte and keeps it
//            in a one-byte pushback until keyboard_read_key takes it; a
//            read of a file or NUL answers at once.
// End of input sticks: from then on a key is always waiting and every read
// returns KEYBOARD_END_OF_INPUT.
#include "platform/console/keyboard.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <conio.h>

namespace {

enum class input_kind { console, pipe, stream };

// The key test's pause when nothing is waiting: short to a person, long
// enough that a prompt polled in a loop costs no CPU.
constexpr DWORD KEY_WAIT_MS = 20;

HANDLE input = INVALID_HANDLE_VALUE;
input_kind kind = input_kind::stream;
int pushback = -1;  // a byte taken by the test of a stream, or -1
bool at_end = false;

// A handle that is missing or no longer open.
bool unusable(HANDLE h) {
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return true;
    SetLastError(NO_ERROR);
    return GetFileType(h) == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR;
}

// One byte from a pipe or stream; false at end of input or on failure.
bool read_byte(unsigned char &byte) {
    DWORD got = 0;
    return ReadFile(input, &byte, 1, &got, nullptr) && got == 1;
}

}  // namespace

void keyboard_open() {
    input = GetStdHandle(STD_INPUT_HANDLE);
    if (unusable(input)) {
        input = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
        SetStdHandle(STD_INPUT_HANDLE, input);
    }
    pushback = -1;
    at_end = input == INVALID_HANDLE_VALUE;

    DWORD mode = 0;
    if (GetConsoleMode(input, &mode))
        kind = input_kind::console;
    else if (GetFileType(input) == FILE_TYPE_PIPE)
        kind = input_kind::pipe;
    else
        kind = input_kind::stream;
}

bool keyboard_key_waiting() {
    if (pushback >= 0 || at_end) return true;
    switch (kind) {
    case input_kind::console:
        if (_kbhit()) return true;
        break;
    case input_kind::pipe: {
        DWORD available = 0;
        if (!PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr)) {
            at_end = true;  // ERROR_BROKEN_PIPE: the writer has closed its end
            return true;
        }
        if (available > 0) return true;
        break;
    }
    case input_kind::stream: {
        unsigned char byte = 0;
        if (read_byte(byte))
            pushback = byte;
        else
            at_end = true;
        return true;
    }
    }
    Sleep(KEY_WAIT_MS);
    return false;
}

int keyboard_read_key() {
    if (pushback >= 0) {
        const int key = pushback;
        pushback = -1;
        return key;
    }
    if (at_end) return KEYBOARD_END_OF_INPUT;
    if (kind == input_kind::console) return _getch() & 0xFF;
    unsigned char byte = 0;
    if (read_byte(byte)) return byte;
    at_end = true;
    return KEYBOARD_END_OF_INPUT;
}
