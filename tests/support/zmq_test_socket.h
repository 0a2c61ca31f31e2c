// ZeroMQ sockets for the tests of --publish and uiacq-collect: a subscriber
// that knows when its handshake with the publisher is done (from then on
// every message sent reaches it), and a whole message received as its
// frames.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>
#include <zmq.h>

namespace test_support {

class zmq_test_socket {
public:
    // A socket of type (ZMQ_SUB subscribes to everything), its receive
    // high-water mark rcvhwm (0: ZeroMQ's default).
    explicit zmq_test_socket(int type, int rcvhwm = 0) {
        context_ = zmq_ctx_new();
        socket_ = zmq_socket(context_, type);
        const int linger = 0;
        zmq_setsockopt(socket_, ZMQ_LINGER, &linger, sizeof linger);
        const int reconnect_ms = 10;
        zmq_setsockopt(socket_, ZMQ_RECONNECT_IVL, &reconnect_ms, sizeof reconnect_ms);
        if (rcvhwm > 0) zmq_setsockopt(socket_, ZMQ_RCVHWM, &rcvhwm, sizeof rcvhwm);
        if (type == ZMQ_SUB) zmq_setsockopt(socket_, ZMQ_SUBSCRIBE, "", 0);
        static int monitors = 0;
        const std::string name = "inproc://test-monitor-" + std::to_string(monitors++);
        zmq_socket_monitor(socket_, name.c_str(), ZMQ_EVENT_HANDSHAKE_SUCCEEDED);
        monitor_ = zmq_socket(context_, ZMQ_PAIR);
        zmq_connect(monitor_, name.c_str());
    }
    ~zmq_test_socket() {
        zmq_close(monitor_);
        zmq_close(socket_);
        zmq_ctx_term(context_);
    }
    zmq_test_socket(const zmq_test_socket &) = delete;
    zmq_test_socket &operator=(const zmq_test_socket &) = delete;

    void *socket() const { return socket_; }
    bool connect(const std::string &endpoint) { return zmq_connect(socket_, endpoint.c_str()) == 0; }
    bool bind(const std::string &endpoint) { return zmq_bind(socket_, endpoint.c_str()) == 0; }

    // Waits until a handshake with a peer is done; false after limit.
    bool wait_for_handshake(std::chrono::milliseconds limit) {
        zmq_pollitem_t item{monitor_, 0, ZMQ_POLLIN, 0};
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (zmq_poll(&item, 1, 100) <= 0) continue;
            zmq_msg_t event;
            zmq_msg_init(&event);
            zmq_msg_recv(&event, monitor_, 0);
            std::uint16_t kind = 0;
            std::memcpy(&kind, zmq_msg_data(&event), sizeof kind);
            const bool more = zmq_msg_more(&event) != 0;
            zmq_msg_close(&event);
            if (more) {
                zmq_msg_t address;
                zmq_msg_init(&address);
                zmq_msg_recv(&address, monitor_, 0);
                zmq_msg_close(&address);
            }
            if (kind == ZMQ_EVENT_HANDSHAKE_SUCCEEDED) return true;
        }
        return false;
    }

    // The frames of the next message; empty when none came within limit.
    std::vector<std::string> receive(std::chrono::milliseconds limit) {
        std::vector<std::string> frames;
        zmq_pollitem_t item{socket_, 0, ZMQ_POLLIN, 0};
        if (zmq_poll(&item, 1, static_cast<long>(limit.count())) <= 0) return frames;
        int more = 1;
        while (more != 0) {
            zmq_msg_t part;
            zmq_msg_init(&part);
            if (zmq_msg_recv(&part, socket_, 0) < 0) {
                zmq_msg_close(&part);
                break;
            }
            frames.emplace_back(static_cast<const char *>(zmq_msg_data(&part)), zmq_msg_size(&part));
            more = zmq_msg_more(&part);
            zmq_msg_close(&part);
        }
        return frames;
    }

    // Sends frames as one message.
    bool send(const std::vector<std::string> &frames) {
        for (std::size_t k = 0; k < frames.size(); ++k) {
            const int flags = k + 1 < frames.size() ? ZMQ_SNDMORE : 0;
            if (zmq_send(socket_, frames[k].data(), frames[k].size(), flags) < 0) return false;
        }
        return true;
    }

private:
    void *context_ = nullptr;
    void *socket_ = nullptr;
    void *monitor_ = nullptr;
};

}  // namespace test_support
