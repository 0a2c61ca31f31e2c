// uiacq as a service runs it and as a user watches it: under a service
// manager (its notification socket, the test's own, in NOTIFY_SOCKET, with
// a watchdog) the run says it is ready, how it goes, that it lives and that
// it stops; and SIGUSR1 prints one status line while the run goes on.
#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <string>
#include <vector>

#include "console_texts.h"
#include "notify_listener.h"
#include "test_support.h"

using namespace std::chrono_literals;

namespace {

const std::string INDEX_HEADER = "package,start_utc,stop_utc,bytes,skipped,status,malformed,file\n";

std::size_t index_rows(const test_support::temp_dir &dir) {
    const std::string path = dir / "out/index.csv";
    if (!test_support::file_exists(path)) return 0;
    const std::string text = test_support::read_file(path);
    return text.rfind(INDEX_HEADER, 0) == 0 ? test_support::split_lines(text).size() - 1 : 0;
}

// uiacq-emulate sending packages at the wire pace on a pseudo-terminal of
// its own (once the reader purged it), and uiacq taking them from it.
struct emulated_run {
    test_support::temp_dir dir;
    test_support::child_process emulator;
    test_support::child_process uiacq;

    bool start(int packages, const std::vector<std::string> &env) {
        emulator = test_support::spawn({UIACQ_EMULATE, "--wait-purge", "--packages", std::to_string(packages)},
                                       dir.path(), {}, dir.path());
        std::string slave;
        if (!test_support::eventually([&] {
                const std::string out = emulator.out();
                if (out.find('\n') == std::string::npos) return false;
                slave = out.substr(0, out.find('\n'));
                return true;
            }))
            return false;
        std::vector<std::string> with_port = env;
        with_port.push_back("UIACQ_PORTS=" + slave);
        uiacq = test_support::spawn({UIACQ_BINARY, "--data", "out", "--packages", std::to_string(packages)},
                                    dir.path(), with_port, dir.path());
        return true;
    }
};

TEST(service_manager, hears_ready_statuses_pings_at_half_the_watchdog_and_stopping) {
    constexpr int PACKAGES = 12;  // about 3 s at the wire pace
    emulated_run run;
    const std::string socket = run.dir / "notify";
    test_support::notify_listener listener(socket);
    ASSERT_TRUE(listener.bound());
    ASSERT_TRUE(run.start(PACKAGES, {"NOTIFY_SOCKET=" + socket, "WATCHDOG_USEC=600000", "WATCHDOG_PID"}));
    ASSERT_TRUE(run.uiacq.wait(120s)) << "uiacq did not end";
    ASSERT_TRUE(run.emulator.wait(60s));
    EXPECT_EQ(run.uiacq.exit_status, 0) << run.uiacq.err();
    EXPECT_EQ(index_rows(run.dir), static_cast<std::size_t>(PACKAGES));
    ASSERT_TRUE(test_support::eventually([&] { return !listener.starting("STOPPING=1").empty(); }));

    const std::vector<test_support::notify_message> all = listener.messages();
    ASSERT_GE(all.size(), 2u);
    // Ready before the first package, stopping after the last.
    EXPECT_EQ(all.front().text.rfind("READY=1\nSTATUS=0 packages written, 0 rejected, ", 0), 0u) << all.front().text;
    EXPECT_EQ(all.back().text.rfind("STOPPING=1\nSTATUS=12 packages written, 0 rejected, ", 0), 0u) << all.back().text;
    EXPECT_EQ(listener.starting("READY=1").size(), 1u);
    EXPECT_EQ(listener.starting("STOPPING=1").size(), 1u);
    const std::regex line(R"(\d+ packages? written, 0 rejected, \d+\.\d s, \d+\.\d\d packages/s, )"
                          R"((no package yet|last package \d+ at \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z))");
    const std::vector<std::string> statuses = listener.statuses();
    EXPECT_GE(statuses.size(), 3u);  // ready, every 2 s, stopping
    for (const std::string &s : statuses) EXPECT_TRUE(std::regex_match(s, line)) << s;
    EXPECT_NE(statuses.back().find("last package 11 at "), std::string::npos) << statuses.back();

    // Every 0.3 s while the receiver runs: never faster, and not one missed
    // over the whole run (a generous bound for a loaded machine).
    const std::vector<test_support::notify_message> pings = listener.starting("WATCHDOG=1");
    ASSERT_GE(pings.size(), 4u);
    for (std::size_t k = 1; k < pings.size(); ++k) {
        EXPECT_GE(pings[k].at - pings[k - 1].at, 290ms) << "ping " << k;
        EXPECT_LT(pings[k].at - pings[k - 1].at, 600ms) << "ping " << k;
    }
}

TEST(status_signal, prints_one_status_line_and_the_run_goes_on) {
    constexpr int PACKAGES = 8;
    emulated_run run;
    ASSERT_TRUE(run.start(PACKAGES, {"NOTIFY_SOCKET"}));
    ASSERT_TRUE(test_support::eventually([&] { return index_rows(run.dir) >= 2; }, 60s)) << run.uiacq.err();
    ASSERT_EQ(kill(run.uiacq.pid, SIGUSR1), 0);
    const std::regex status_line(R"(uiacq: [2-7] packages written, 0 rejected, \d+\.\d s, \d+\.\d\d packages/s, )"
                                 R"(last package [1-6] at \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z\n)");
    ASSERT_TRUE(run.uiacq.wait(120s)) << "uiacq did not end";
    ASSERT_TRUE(run.emulator.wait(60s));

    const std::string err = run.uiacq.err();
    EXPECT_EQ(run.uiacq.exit_status, 0) << err;
    EXPECT_EQ(index_rows(run.dir), static_cast<std::size_t>(PACKAGES));
    // One status line, before the summary (the emulator's end of the line
    // may be said between them).
    const std::vector<std::string> lines = test_support::split_lines(err);
    std::size_t status_lines = 0;
    for (const std::string &l : lines) status_lines += std::regex_match(l + "\n", status_line);
    EXPECT_EQ(status_lines, 1u) << err;
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(std::regex_match(lines[0] + "\n", status_line)) << err;
    EXPECT_NE(err.find("\nuiacq: 8 packages written, 0 rejected (wrong length)\n"), std::string::npos) << err;
}

}  // namespace
