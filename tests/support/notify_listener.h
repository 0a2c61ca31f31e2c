// A service manager's notification socket of a test's own: an AF_UNIX
// datagram socket bound to a path or an abstract name ("@name"), with a
// thread that keeps every message and when it came.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace test_support {

struct notify_message {
    std::chrono::steady_clock::time_point at;
    std::string text;
};

// The constructor starts the thread only when the bind succeeded, so bound() tells whether
// messages can arrive. The thread appends to messages_ under mutex_, and readers work on copies.
class notify_listener {
public:
    explicit notify_listener(const std::string &address) : address_(address) {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un at{};
        at.sun_family = AF_UNIX;
        std::memcpy(at.sun_path, address.data(), address.size());
        const bool abstract = address[0] == '@';
        if (abstract) at.sun_path[0] = '\0';
        // An abstract name is exactly the bytes counted, so a final null would become part of it;
        // a path counts its null. "@abc" adds 4 to the offset, "/tmp/n" adds 7.
        const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size() + (abstract ? 0 : 1));
        bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<const sockaddr *>(&at), size) == 0;
        if (bound_) thread_ = std::thread([this] { listen(); });
    }
    // The order matters: the thread sees stop_ after at most one poll timeout, and the descriptor
    // is closed only after the join, so the thread never polls a closed or reused one. Only a path
    // leaves a file to remove.
    ~notify_listener() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) close(fd_);
        if (bound_ && address_[0] == '/') unlink(address_.c_str());
    }
    notify_listener(const notify_listener &) = delete;
    notify_listener &operator=(const notify_listener &) = delete;

    bool bound() const { return bound_; }
    std::vector<notify_message> messages() const {
        const std::lock_guard<std::mutex> hold(mutex_);
        return messages_;
    }
    // The messages that begin with prefix ("WATCHDOG=1", "STATUS=").
    std::vector<notify_message> starting(const std::string &prefix) const {
        std::vector<notify_message> found;
        for (const notify_message &m : messages())
            if (m.text.rfind(prefix, 0) == 0) found.push_back(m);
        return found;
    }
    // Every "STATUS=" line, those sent with other lines included.
    std::vector<std::string> statuses() const {
        std::vector<std::string> found;
        for (const notify_message &m : messages()) {
            // The line counts only at the start of the text or after a newline. In
            // "READY=1\nSTATUS=up" at is 7, the next '=' is at 14 and the status begins at 15. One
            // status is taken per message.
            const std::size_t at = m.text.rfind("STATUS=", 0) == 0 ? 0 : m.text.find("\nSTATUS=");
            if (at == std::string::npos) continue;
            const std::size_t from = m.text.find('=', at) + 1;
            // Without a later newline the length is huge, and substr stops at the end of the text.
            found.push_back(m.text.substr(from, m.text.find('\n', from) - from));
        }
        return found;
    }

private:
    void listen() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The 20 ms timeout keeps the loop returning to stop_ when nothing arrives.
            if (poll(&p, 1, 20) <= 0) continue;
            char text[4096];
            const ssize_t n = recv(fd_, text, sizeof text, 0);
            if (n < 0) continue;
            // Locked only after recv, so waiting for a message never holds up messages().
            const std::lock_guard<std::mutex> hold(mutex_);
            // The length comes from recv, as a datagram carries no final null; bytes past 4096 are
            // cut off.
            messages_.push_back({std::chrono::steady_clock::now(), std::string(text, static_cast<std::size_t>(n))});
        }
    }
    std::string address_;
    int fd_ = -1;
    bool bound_ = false;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<notify_message> messages_;
    std::thread thread_;
};

}  // namespace test_support
