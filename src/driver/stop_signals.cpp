#include "stop_signals.h"

#include <csignal>

namespace {

// Lock-free, so that a handler may store into it.
std::atomic<int> stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void note_signal(int signal) {
    int none = 0;
    stop_signal.compare_exchange_strong(none, signal);
    // A second one ends the program at once, should the run not end.
    std::signal(signal, SIG_DFL);
}

}  // namespace

const std::atomic<int> &catch_stop_signals() {
    std::signal(SIGINT, note_signal);
    std::signal(SIGTERM, note_signal);
    return stop_signal;
}
