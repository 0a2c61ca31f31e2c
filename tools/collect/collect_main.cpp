// uiacq-collect: subscribes to the packages of one or more uiacq --publish
// runs and writes each run it hears into a folder of its own
// (collected_run.h).
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include <zmq.h>

#include "cli_error_text.h"
#include "collect_options.h"
#include "collected_run.h"
#include "driver/stop_signals.h"
#include "message_header.h"
#include "output/run_folder.h"
#include "platform/error_text.h"

namespace {

constexpr int EXIT_OK = 0;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_OUTPUT = 4;
// A run ended by a signal returns this plus the signal's number, so signal 2 gives 130.
constexpr int EXIT_SIGNAL_BASE = 128;
// How often the loop looks at the signals and the deadline, at least.
constexpr long POLL_MS = 100;
constexpr int SAMPLE_SETS = 4;
// The exact size a sample frame must have. handle() checks it before read_samples() copies that
// many bytes.
constexpr std::size_t SAMPLE_BYTES = SAMPLE_COUNT * sizeof(std::int32_t);

using steady = std::chrono::steady_clock;

// One publisher: its socket, and the run it is on.
struct publisher {
    std::string endpoint;
    void *socket = nullptr;
    void *monitor = nullptr;  // its connections as they come and go
    // Null until the first well-formed package message is heard, and replaced when a header names
    // another run.
    std::unique_ptr<collected_run> run;
    // The seq expected next in the current run, one past the last one accepted. It means nothing
    // while run is null.
    std::uint64_t next_seq = 0;
};

void say(const std::string &text) {
    std::fprintf(stderr, "uiacq-collect: %s\n", text.c_str());
    std::fflush(stderr);
}

// The frames of one message, taken whole (ZeroMQ delivers all its parts
// together). The number of frames, at most frames.size() kept.
int receive_message(void *socket, std::array<zmq_msg_t, 1 + SAMPLE_SETS> &frames, bool *too_many) {
    int count = 0;
    *too_many = false;
    int more = 1;
    while (more != 0) {
        zmq_msg_t part;
        zmq_msg_init(&part);
        // Only the first part may find nothing there. Once it has arrived the rest of the message
        // is there too, so the later parts are received without ZMQ_DONTWAIT.
        if (zmq_msg_recv(&part, socket, count == 0 ? ZMQ_DONTWAIT : 0) < 0) {
            zmq_msg_close(&part);
            return count == 0 ? -1 : count;
        }
        more = zmq_msg_more(&part);
        if (count < static_cast<int>(frames.size())) {
            // The content now belongs to the array, so part is not closed on this branch.
            frames[static_cast<std::size_t>(count)] = part;
            ++count;
        } else {
            *too_many = true;
            // Surplus parts are still received and dropped, otherwise the next call would start in
            // the middle of this message.
            zmq_msg_close(&part);
        }
    }
    return count;
}

// The samples from a frame's little-endian int32.
void read_samples(const zmq_msg_t &frame, sample_array &samples) {
    std::memcpy(samples, zmq_msg_data(const_cast<zmq_msg_t *>(&frame)), SAMPLE_BYTES);
    if constexpr (std::endian::native != std::endian::little) {
        for (std::int32_t &s : samples) {
            const auto v = static_cast<std::uint32_t>(s);
            // Reverses the four bytes on a big-endian host: 0x11223344 becomes 0x44332211. The
            // work is done unsigned so that the right shifts bring in zeros, not copies of the
            // sign bit.
            s = static_cast<std::int32_t>((v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24));
        }
    }
}

// The monitor's events of p, one line each.
void say_event(publisher &p) {
    for (;;) {
        zmq_msg_t event;
        zmq_msg_init(&event);
        if (zmq_msg_recv(&event, p.monitor, ZMQ_DONTWAIT) < 0) {
            zmq_msg_close(&event);
            return;
        }
        // An event's first frame begins with its 16-bit number. A shorter frame leaves 0, which
        // matches neither event below.
        std::uint16_t kind = 0;
        if (zmq_msg_size(&event) >= sizeof kind) std::memcpy(&kind, zmq_msg_data(&event), sizeof kind);
        const bool more = zmq_msg_more(&event) != 0;
        zmq_msg_close(&event);
        if (more) {  // the address, which is the endpoint's
            // The second frame must be taken even though it is not used, or the next round would
            // read it as an event number.
            zmq_msg_t address;
            zmq_msg_init(&address);
            zmq_msg_recv(&address, p.monitor, 0);
            zmq_msg_close(&address);
        }
        if (kind == ZMQ_EVENT_HANDSHAKE_SUCCEEDED) say(p.endpoint + ": connected");
        else if (kind == ZMQ_EVENT_DISCONNECTED) say(p.endpoint + ": disconnected");
    }
}

struct collector {
    collect_options options;
    std::vector<publisher> publishers;
    std::uint64_t written = 0;
    // One buffer shared by all publishers. handle() fills all the sets before each put() that
    // passes them.
    std::array<sample_array, SAMPLE_SETS> samples{};

    // One message from p. False when a file could not be written.
    bool take(publisher &p) {
        std::array<zmq_msg_t, 1 + SAMPLE_SETS> frames;
        bool too_many = false;
        const int count = receive_message(p.socket, frames, &too_many);
        if (count <= 0) return true;
        // The result is kept so that the frames are closed whether or not the write worked.
        bool ok = handle(p, frames, count, too_many);
        for (int n = 0; n < count; ++n) zmq_msg_close(&frames[static_cast<std::size_t>(n)]);
        return ok;
    }

    // False only when a run could not be created or a package not put. A malformed or repeated
    // message is reported and passed over with true, so it does not end the collecting.
    bool handle(publisher &p, std::array<zmq_msg_t, 1 + SAMPLE_SETS> &frames, int count, bool too_many) {
        message_header header;
        std::string error;
        zmq_msg_t *const first = frames.data();
        if (!parse_message_header(static_cast<const char *>(zmq_msg_data(first)), zmq_msg_size(first), &header,
                                  &error)) {
            say(p.endpoint + ": a message that is no package (" + error + "): passed over");
            return true;
        }
        const bool written_package = header.facts.status == package_status::written;
        // A written package is its header and four sample frames, five in all; any other status is
        // the header alone. A message of six frames also arrives here with count 5, and only
        // too_many tells it apart.
        bool frames_right = written_package ? count == 1 + SAMPLE_SETS && !too_many : count == 1;
        for (int n = 1; frames_right && n < count; ++n)
            frames_right = zmq_msg_size(&frames[static_cast<std::size_t>(n)]) == SAMPLE_BYTES;
        if (!frames_right) {
            say(p.endpoint + ": seq " + std::to_string(header.seq) + " of " + header.run +
                ": not the frames of a package: passed over");
            return true;
        }
        if (p.run == nullptr || p.run->run() != header.run) {
            // A new run on this publisher: the one before is over.
            p.run.reset();
            // p.run is set only after create() has worked, so a failure leaves it null and not
            // half made.
            auto run = std::make_unique<collected_run>();
            if (!run->create(options.data, p.endpoint, header)) return false;
            p.run = std::move(run);
            if (header.seq != 0) {
                say(p.endpoint + ": " + header.run + ": " + std::to_string(header.seq) +
                    " messages lost before the first heard (seq 0 to " + std::to_string(header.seq - 1) + ")");
            }
        } else if (header.seq > p.next_seq) {
            // With next_seq 5 and a message of seq 8, this reports 3 messages lost, seq 5 to 7.
            // The message itself is still kept.
            say(p.endpoint + ": " + header.run + ": " + std::to_string(header.seq - p.next_seq) +
                " messages lost (seq " + std::to_string(p.next_seq) + " to " + std::to_string(header.seq - 1) + ")");
        } else if (header.seq < p.next_seq) {
            // A repeated or late message leaves next_seq as it was, so the gap count that follows
            // stays right.
            say(p.endpoint + ": " + header.run + ": seq " + std::to_string(header.seq) + " after " +
                std::to_string(p.next_seq - 1) + ": passed over");
            return true;
        }
        p.next_seq = header.seq + 1;
        // A package that was not written is recorded by its header alone and does not count
        // towards the package limit.
        if (!written_package) return p.run->put(header, nullptr);
        for (int n = 0; n < SAMPLE_SETS; ++n)
            read_samples(frames[static_cast<std::size_t>(n) + 1], samples[static_cast<std::size_t>(n)]);
        if (!p.run->put(header, &samples)) return false;
        ++written;
        return true;
    }
};

}  // namespace

int main(int argc, char **argv) {
    collector c;
    std::string error;
    if (!parse_collect_options(argc, argv, &c.options, &error)) {
        std::fputs(usage_line("uiacq-collect", error).c_str(), stderr);
        return EXIT_USAGE;
    }
    if (c.options.help) {
        const std::string help = collect_help_text();
        return std::fputs(help.c_str(), stdout) < 0 || std::fflush(stdout) != 0 ? 1 : EXIT_OK;
    }
    if (c.options.version) {
        return std::printf("uiacq-collect %s\n", UIACQ_VERSION) < 0 || std::fflush(stdout) != 0 ? 1 : EXIT_OK;
    }
    const std::atomic<int> &stop_signal = catch_stop_signals();

    int folder_error = 0;
    // A folder that is already there is fine, so several collections can share it.
    if (!run_folder::make(c.options.data, &folder_error) && folder_error != EEXIST) {
        say(c.options.data + ": cannot create the folder: " + error_text(folder_error).text);
        return EXIT_OUTPUT;
    }

    void *context = zmq_ctx_new();
    int status = EXIT_OK;
    for (const std::string &endpoint : c.options.endpoints) {
        publisher p;
        p.endpoint = endpoint;
        p.socket = context != nullptr ? zmq_socket(context, ZMQ_SUB) : nullptr;
        const int linger = 0;
        if (p.socket == nullptr || zmq_setsockopt(p.socket, ZMQ_RCVHWM, &c.options.hwm, sizeof c.options.hwm) != 0 ||
            zmq_setsockopt(p.socket, ZMQ_LINGER, &linger, sizeof linger) != 0 ||
            zmq_setsockopt(p.socket, ZMQ_SUBSCRIBE, "", 0) != 0) {
            say(std::string("cannot set ZeroMQ up: ") + zmq_strerror(zmq_errno()));
            status = EXIT_OUTPUT;
            break;
        }
        if (zmq_connect(p.socket, endpoint.c_str()) != 0) {
            const int e = zmq_errno();
            say(endpoint + ": cannot connect: " + zmq_strerror(e));
            // An endpoint ZeroMQ cannot parse or has no transport for is a usage error; other
            // failures count as output errors.
            status = e == EINVAL || e == EPROTONOSUPPORT || e == ENOCOMPATPROTO ? EXIT_USAGE : EXIT_OUTPUT;
            // p is not yet in c.publishers, so the closing loop at the end would not reach this
            // socket.
            zmq_close(p.socket);
            break;
        }
        // "connected" once ZeroMQ's handshake with the publisher is done:
        // from then on its messages come.
        const std::string monitor_name = "inproc://monitor-" + std::to_string(c.publishers.size());
        p.monitor = zmq_socket(context, ZMQ_PAIR);
        if (zmq_socket_monitor(p.socket, monitor_name.c_str(),
                               ZMQ_EVENT_HANDSHAKE_SUCCEEDED | ZMQ_EVENT_DISCONNECTED) != 0 ||
            p.monitor == nullptr || zmq_connect(p.monitor, monitor_name.c_str()) != 0) {
            say(std::string("cannot set ZeroMQ up: ") + zmq_strerror(zmq_errno()));
            status = EXIT_OUTPUT;
        }
        // Added even when the monitor failed, so that the closing loop releases its sockets.
        c.publishers.push_back(std::move(p));
        if (status != EXIT_OK) break;
    }

    const steady::time_point deadline = steady::now() + std::chrono::milliseconds(c.options.duration_ms);
    std::vector<zmq_pollitem_t> items;
    // All the message sockets come first, then all the monitors, in the same order. With two
    // publishers, item 3 is the monitor of publisher 1, hence k - sockets below.
    for (const publisher &p : c.publishers) items.push_back({p.socket, 0, ZMQ_POLLIN, 0});
    for (const publisher &p : c.publishers) items.push_back({p.monitor, 0, ZMQ_POLLIN, 0});
    const std::size_t sockets = c.publishers.size();
    while (status == EXIT_OK) {
        if (stop_signal.load() != 0) {
            status = EXIT_SIGNAL_BASE + stop_signal.load();
            break;
        }
        // A limit of 0 means no limit.
        if (c.options.packages != 0 && c.written >= c.options.packages) break;
        long wait_ms = POLL_MS;
        if (c.options.duration_ms > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now()).count();
            if (left <= 0) break;
            // Shortens the last wait: with 40 ms left it polls for 40, not 100.
            if (left < wait_ms) wait_ms = static_cast<long>(left);
        }
        if (zmq_poll(items.data(), static_cast<int>(items.size()), wait_ms) < 0) {
            // A signal can interrupt the wait; going round again lets the check at the top see it.
            if (zmq_errno() == EINTR) continue;
            say(std::string("cannot wait for messages: ") + zmq_strerror(zmq_errno()));
            status = EXIT_OUTPUT;
            break;
        }
        // Connection events go first, so "connected" is said before anything about the messages
        // that came with it.
        for (std::size_t k = sockets; k < items.size(); ++k) {
            if ((items[k].revents & ZMQ_POLLIN) != 0) say_event(c.publishers[k - sockets]);
        }
        for (std::size_t k = 0; k < sockets && status == EXIT_OK; ++k) {
            if ((items[k].revents & ZMQ_POLLIN) == 0) continue;
            // What is queued, a message at a time, up to the limit.
            while (status == EXIT_OK && (c.options.packages == 0 || c.written < c.options.packages)) {
                int events = 0;
                std::size_t size = sizeof events;
                // Asked again before each message, because take() returns true when nothing is
                // waiting and could not end this loop itself.
                if (zmq_getsockopt(items[k].socket, ZMQ_EVENTS, &events, &size) != 0 || (events & ZMQ_POLLIN) == 0)
                    break;
                if (!c.take(c.publishers[k])) status = EXIT_OUTPUT;
                // Leaves only this publisher's queue. Each other ready publisher may still take
                // one message before the outer loop sees the signal.
                if (stop_signal.load() != 0) break;
            }
        }
    }
    // Every run's file closed whole.
    for (publisher &p : c.publishers) {
        p.run.reset();
        zmq_close(p.socket);
        if (p.monitor != nullptr) zmq_close(p.monitor);
    }
    // Waits until every socket of the context is closed, so it has to come after the loop above.
    if (context != nullptr) zmq_ctx_term(context);
    std::fprintf(stderr, "uiacq-collect: %" PRIu64 " package%s written\n", c.written, c.written == 1 ? "" : "s");
    return status;
}
