// The module of --publish (uiacq-zmq.so; on Linux the program loads it only
// for such a run): the ZeroMQ PUB socket behind publish_output.h.
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>
#include <zmq.h>

#include "output/publish_header.h"
#include "output/publish_output.h"
#include "platform/module_entry.h"

namespace {

// At the end the socket waits this long at most for what is still queued.
constexpr int LINGER_MS = 1000;
constexpr int SAMPLE_SETS = 4;  // u, i, u_old, i_old

class zmq_publisher final : public publish_output {
public:
    zmq_publisher() = default;
    ~zmq_publisher() override {
        if (socket_ != nullptr) zmq_close(socket_);
        if (context_ != nullptr) zmq_ctx_term(context_);  // waits out the linger
    }
    zmq_publisher(const zmq_publisher &) = delete;
    zmq_publisher &operator=(const zmq_publisher &) = delete;

    publish_failure bind(const std::string &endpoint, int hwm) {
        context_ = zmq_ctx_new();
        socket_ = context_ != nullptr ? zmq_socket(context_, ZMQ_PUB) : nullptr;
        const int linger = LINGER_MS;
        if (socket_ == nullptr || zmq_setsockopt(socket_, ZMQ_SNDHWM, &hwm, sizeof hwm) != 0 ||
            zmq_setsockopt(socket_, ZMQ_LINGER, &linger, sizeof linger) != 0) {
            return say("cannot set ZeroMQ up", zmq_errno(), publish_failure::unavailable);
        }
        if (zmq_bind(socket_, endpoint.c_str()) != 0) {
            const int error = zmq_errno();
            const bool malformed = error == EINVAL || error == EPROTONOSUPPORT || error == ENOCOMPATPROTO;
            std::string what = "--publish " + endpoint + ": ";
            what += malformed ? "not a ZeroMQ endpoint" : "cannot bind";
            return say(what.c_str(), error, malformed ? publish_failure::malformed : publish_failure::unavailable);
        }
        return publish_failure::none;
    }

    void name_run(const publish_run_facts &facts) override {
        run_fields_ = publish_run_fields(facts);
        header_.assign(run_fields_.size() + PUBLISH_PACKAGE_FIELDS_SIZE, '\0');
    }

    // Never fails the run: a message ZeroMQ has no room for is dropped, and
    // its seq is gone with it.
    bool put(const package_facts &facts, const decoded_package *decoded) override {
        if (header_.empty()) name_run({});
        const std::size_t length = format_publish_header(header_.data(), header_.size(), seq_++, facts, run_fields_);
        if (decoded == nullptr) {
            zmq_send(socket_, header_.data(), length, ZMQ_DONTWAIT);
            return true;
        }
        if (zmq_send(socket_, header_.data(), length, ZMQ_DONTWAIT | ZMQ_SNDMORE) < 0) return true;
        const std::int32_t *const sets[SAMPLE_SETS] = {decoded->u, decoded->i, decoded->u_old, decoded->i_old};
        for (int n = 0; n < SAMPLE_SETS; ++n) {
            const int more = n + 1 < SAMPLE_SETS ? ZMQ_SNDMORE : 0;
            if (zmq_send(socket_, little_endian(sets[n]), SAMPLE_COUNT * sizeof(std::int32_t),
                         ZMQ_DONTWAIT | more) < 0) {
                return true;
            }
        }
        return true;
    }

private:
    publish_failure say(const char *what, int error, publish_failure failure) {
        std::fprintf(stderr, "uiacq: %s: %s\n", what, zmq_strerror(error));
        std::fflush(stderr);
        return failure;
    }
    // The samples as little-endian int32: as they are on a little-endian
    // processor, else swapped into a buffer of the publisher's.
    const void *little_endian(const std::int32_t *samples) {
        if constexpr (std::endian::native == std::endian::little) {
            return samples;
        } else {
            for (int k = 0; k < SAMPLE_COUNT; ++k) {
                const auto v = static_cast<std::uint32_t>(samples[k]);
                swapped_[k] = (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
            }
            return swapped_;
        }
    }
    void *context_ = nullptr;
    void *socket_ = nullptr;
    std::uint64_t seq_ = 0;
    std::string run_fields_;
    std::vector<char> header_;
    std::uint32_t swapped_[SAMPLE_COUNT] = {};
};

}  // namespace

extern "C" UIACQ_MODULE_ENTRY publish_output *uiacq_zmq_publisher_create(const std::string *endpoint, int hwm,
                                                                       publish_failure *failure) {
    auto publisher = std::make_unique<zmq_publisher>();
    *failure = publisher->bind(*endpoint, hwm);
    if (*failure != publish_failure::none) return nullptr;
    return publisher.release();
}
