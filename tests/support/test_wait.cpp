// Waiting for a condition, for the tests that watch another thread or process.
#include "test_support.h"

#include <thread>

namespace test_support {

bool eventually(const std::function<bool()> &condition, std::chrono::milliseconds limit,
                std::chrono::milliseconds interval) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(interval);
    }
}

}  // namespace test_support
