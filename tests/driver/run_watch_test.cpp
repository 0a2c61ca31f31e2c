// The run's watcher and its messages to the service manager, on a socket of
// the test's own: the datagrams reach a path and an abstract name, the
// watchdog's pings follow the receiver's heartbeat, the statuses keep
// coming, and the end is said.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <unistd.h>

#include "driver/run_watch.h"
#include "notify_listener.h"
#include "platform/service_notify.h"
#include "test_support.h"

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

namespace {

TEST(service_notify, reaches_a_socket_by_its_path_and_by_an_abstract_name) {
    test_support::temp_dir dir;
    const std::string addresses[] = {dir / "notify", "@uiacq-test-" + std::to_string(getpid())};
    for (const std::string &address : addresses) {
        test_support::notify_listener listener(address);
        ASSERT_TRUE(listener.bound()) << address;
        EXPECT_TRUE(service_notify(address, "READY=1\nSTATUS=up")) << address;
        EXPECT_TRUE(test_support::eventually([&] { return !listener.messages().empty(); })) << address;
        EXPECT_EQ(listener.messages().at(0).text, "READY=1\nSTATUS=up") << address;
    }
}

TEST(service_notify, fails_quietly_where_no_manager_listens) {
    test_support::temp_dir dir;
    for (const std::string &address : {std::string(), std::string("relative/notify"), std::string("@"),
                                      dir / "nobody", "/" + std::string(200, 'x')}) {
        EXPECT_FALSE(service_notify(address, "READY=1")) << address;
    }
}

TEST(run_status_line, says_the_counts_the_rate_and_the_last_package) {
    run_status_snapshot now;
    EXPECT_EQ(run_status_line(now, 0.0), "0 packages written, 0 rejected, 0.0 s, 0.00 packages/s, no package yet");
    now.written = 1;
    now.rejected = 2;
    now.has_last = true;
    now.last.number = 2;
    now.last.start_ns = 1'797'000'000'123'456'789;  // 2026-12-11T14:40:00.123456Z
    now.last.status = package_status::wrong_length;
    EXPECT_EQ(run_status_line(now, 4.0), "1 package written, 2 rejected, 4.0 s, 0.25 packages/s, "
                                         "last package 2 at 2026-12-11T14:40:00.123456Z (wrong length)");
}

// A receiver's heartbeat, bumped every few milliseconds while it beats.
class heart {
public:
    ~heart() { pause(); }
    void beat() {
        pause();
        beating_ = true;
        thread_ = std::thread([this] {
            while (beating_) {
                count.fetch_add(1);
                std::this_thread::sleep_for(3ms);
            }
        });
    }
    void pause() {
        beating_ = false;
        if (thread_.joinable()) thread_.join();
    }
    std::atomic<std::uint64_t> count{0};

private:
    std::atomic<bool> beating_{false};
    std::thread thread_;
};

std::size_t since(const std::vector<test_support::notify_message> &messages, steady::time_point t) {
    std::size_t n = 0;
    for (const auto &m : messages) n += m.at > t;
    return n;
}

TEST(run_watch, pings_while_the_receiver_lives_and_stops_when_it_is_stuck) {
    test_support::temp_dir dir;
    test_support::notify_listener listener(dir / "notify");
    ASSERT_TRUE(listener.bound());
    constexpr auto PING = 150ms;  // half the watchdog's period
    run_watch_settings settings;
    settings.notify_socket = dir / "notify";
    settings.watchdog = 2 * PING;
    settings.status_every = 200ms;
    settings.stuck_after = 0ms;  // the heart beats every 3 ms
    run_status progress;
    heart receiver;
    run_watch watch(progress, receiver.count, settings);
    const auto pings = [&] { return listener.starting("WATCHDOG=1"); };

    // Before the receiver runs the program's own waits keep it alive.
    ASSERT_TRUE(test_support::eventually([&] { return pings().size() >= 2; }));
    watch.ready(steady::now());
    ASSERT_TRUE(test_support::eventually([&] { return !listener.starting("READY=1").empty(); }));

    progress.set_state(run_state::receiving);
    receiver.beat();
    const steady::time_point beating = steady::now();
    ASSERT_TRUE(test_support::eventually([&] { return since(pings(), beating) >= 4; }));

    // Stuck: at most the ping for the beats just before; the statuses go on.
    receiver.pause();
    const steady::time_point stuck = steady::now();
    ASSERT_TRUE(test_support::eventually([&] { return since(listener.starting("STATUS="), stuck) >= 4; }));
    std::this_thread::sleep_for(4 * PING);
    EXPECT_LE(since(pings(), stuck), 1u);

    receiver.beat();
    const steady::time_point again = steady::now();
    EXPECT_TRUE(test_support::eventually([&] { return since(pings(), again) >= 2; }));
    receiver.pause();
    watch.stop();

    ASSERT_TRUE(test_support::eventually([&] { return !listener.starting("STOPPING=1").empty(); }));
    const std::vector<test_support::notify_message> all = listener.messages();
    EXPECT_EQ(all.back().text.rfind("STOPPING=1\nSTATUS=0 packages written, 0 rejected, ", 0), 0u) << all.back().text;
    // Never faster than the pace asked for (the next ping is due a whole
    // half period after the last).
    const std::vector<test_support::notify_message> p = pings();
    for (std::size_t k = 1; k < p.size(); ++k) EXPECT_GE(p[k].at - p[k - 1].at, PING - 10ms) << "ping " << k;
}

}  // namespace
