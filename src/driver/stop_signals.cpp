#include "driver/stop_signals.h"

#include <csignal>

namespace {

// Lock-free, so that a handler may store into it.
std::atomic<int> stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<unsigned> status_requests{0};
static_assert(std::atomic<unsigned>::is_always_lock_free);

#if defined(_WIN32)
constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM};
#else
constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
#endif

extern "C" void note_signal(int signal) {
    int none = 0;
    stop_signal.compare_exchange_strong(none, signal);
    // A second one, whichever, ends the program at once, should the run
    // not end.
#if defined(_WIN32)
    for (int s : STOP_SIGNALS) std::signal(s, SIG_DFL);
#else
    struct sigaction by_default {};
    by_default.sa_handler = SIG_DFL;
    sigemptyset(&by_default.sa_mask);
    for (int s : STOP_SIGNALS) sigaction(s, &by_default, nullptr);
#endif
}

#if !defined(_WIN32)
extern "C" void note_status_request(int) { status_requests.fetch_add(1, std::memory_order_relaxed); }
#endif

}  // namespace

const std::atomic<int> &catch_stop_signals() {
#if defined(_WIN32)
    for (int s : STOP_SIGNALS) std::signal(s, note_signal);
#else
    struct sigaction noting {};
    noting.sa_handler = note_signal;
    sigemptyset(&noting.sa_mask);
    for (int s : STOP_SIGNALS) sigaddset(&noting.sa_mask, s);  // one handler at a time
    noting.sa_flags = SA_RESTART;
    for (int s : STOP_SIGNALS) sigaction(s, &noting, nullptr);
#endif
    return stop_signal;
}

const std::atomic<unsigned> &catch_status_signal() {
#if !defined(_WIN32)
    struct sigaction counting {};
    counting.sa_handler = note_status_request;
    sigemptyset(&counting.sa_mask);
    counting.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &counting, nullptr);
#endif
    return status_requests;
}
