/*
 * Answers the program's key tests and key reads from counters the test sets beforehand, logging
 * each with the output position so that tests can check the order of prompts and key handling.
 */
#include <cstdio>

#include "fake_device.h"
#include "platform/console/keyboard.h"

namespace fake_keyboard {
namespace {

struct keyboard_state {
    int waiting = 0;
    int idle_tests_before_late_key = -1;  // -1: no late key
    int idle_tests = 0;
    bool end_of_input = false;
    std::vector<event> events;
};

keyboard_state state;

// Flushes first so that buffered text counts; ftell gives -1 when standard output cannot seek,
// such as a pipe.
long stdout_position() {
    std::fflush(stdout);
    return std::ftell(stdout);
}

}  // namespace

void reset() { state = keyboard_state{}; }
void press_now(int count) { state.waiting += count; }
void press_after_idle_tests(int tests) { state.idle_tests_before_late_key = tests; }
void end_input() { state.end_of_input = true; }
const std::vector<event> &events() { return state.events; }

}  // namespace fake_keyboard

using namespace fake_keyboard;

void keyboard_open() {}

bool keyboard_key_waiting() {
    if (state.waiting == 0 && state.idle_tests_before_late_key >= 0) {
        // With press_after_idle_tests(2), two tests answer no and the third finds the key.
        if (state.idle_tests == state.idle_tests_before_late_key) {
            state.waiting = 1;
            state.idle_tests_before_late_key = -1;
        }
    }
    bool answer = state.waiting > 0 || state.end_of_input;
    if (state.waiting == 0) ++state.idle_tests;
    else state.idle_tests = 0;
    state.events.push_back(event{false, answer ? 1 : 0, stdout_position()});
    return answer;
}

int keyboard_read_key() {
    // Returned at once when no key waits, even without end_input().
    int key = KEYBOARD_END_OF_INPUT;
    if (state.waiting > 0) {
        --state.waiting;
        key = 'k';
    }
    state.events.push_back(event{true, key, stdout_position()});
    return key;
}
