// How the emulator's waits learn that they should stop: a signal came, or
// the program started with --run ended.
#pragma once

// Asked between chunks and while waiting: false stops the wait.
struct stop_check {
    bool (*keep_going)(void *context) = nullptr;
    void *context = nullptr;
    bool operator()() const { return keep_going == nullptr || keep_going(context); }
};
