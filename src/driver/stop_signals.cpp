#include "driver/stop_signals.h"

#include <csignal>
#include <cstdint>

namespace {

// Lock-free, so that a handler may store into it.
std::atomic<int> stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);
// The requests for a new part: SIGHUPs counted, once they start parts.
std::atomic<std::uint32_t> new_parts{0};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
#if !defined(_WIN32)
// Set (before the handler is installed) once SIGHUP starts a part.
volatile std::sig_atomic_t hangup_starts_parts = 0;
#endif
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
    for (int s : STOP_SIGNALS) {
        if (s == SIGHUP && hangup_starts_parts != 0) continue;  // never ends the program
        sigaction(s, &by_default, nullptr);
    }
#endif
}

#if !defined(_WIN32)
extern "C" void note_new_part(int) { new_parts.fetch_add(1, std::memory_order_relaxed); }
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

const std::atomic<std::uint32_t> &new_part_requests() { return new_parts; }

void catch_hangup_as_new_part() {
#if !defined(_WIN32)
    hangup_starts_parts = 1;
    struct sigaction counting {};
    counting.sa_handler = note_new_part;
    sigemptyset(&counting.sa_mask);
    for (int s : STOP_SIGNALS) sigaddset(&counting.sa_mask, s);
    counting.sa_flags = SA_RESTART;
    sigaction(SIGHUP, &counting, nullptr);
#endif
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
