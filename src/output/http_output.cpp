// The module of --http: the server and the output that feeds it
// (http_module.h).

#include <httplib.h>

#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "output/http_module.h"
#include "output/http_page.h"
#include "output/index_output.h"
#include "platform/error_text.h"
#include "platform/module_entry.h"

#ifndef UIACQ_VERSION
#error "UIACQ_VERSION: the project's version, set by the build"
#endif

namespace {

// Serves a run's packages and counts over HTTP from a thread pool while the receiver's thread
// feeds them in. Each package passed to put goes into the buffer of every active /events viewer
// with room, and a decoded one also replaces the latest package; the handlers turn these copies
// into JSON on their own threads, outside the locks. The run's counts do not pass through put but
// are read from the shared run_status at each request. The server must be stopped and its threads
// joined before the output's members go, as the handlers use them; the destructor sees to that.
constexpr int VIEWERS_MAX = 4;       // /events connections at once (the pool keeps threads for the rest)
constexpr int VIEWER_EVENTS = 4;     // events a viewer may lag behind before it loses them
constexpr auto KEEPALIVE = std::chrono::seconds(1);  // a comment on an idle stream, to find closed ones
constexpr auto DRAIN_TIME = std::chrono::milliseconds(1000);  // at the end, for the viewers' last events
// Used for reads, for writes and for idle kept-alive connections, so that none of them holds a
// pool thread without end.
constexpr time_t SOCKET_TIMEOUT_S = 5;
constexpr std::size_t THREADS = 8;               // the server's pool: a flood of connections queues
constexpr std::size_t PAYLOAD_MAX = 1024;        // a GET has no body: anything larger is refused
// The kernel's send buffer of a connection: a viewer that stops reading
// holds no more than this and its VIEWER_EVENTS before it loses events.
constexpr int SEND_BUFFER = 64 * 1024;

// One package as the receiver handed it over.
struct package_copy {
    package_facts facts{};
    // False for a package of the wrong length, and in a fresh copy that holds no package yet.
    bool decoded = false;
    sample_array u{}, i{}, u_old{}, i_old{};
};

// The copy goes into storage that exists already, so the receiver's thread allocates nothing for
// the samples.
void copy_package(package_copy &to, const package_facts &facts, const decoded_package *decoded) {
    to.facts = facts;
    to.decoded = decoded != nullptr;
    // The arrays keep the samples of an earlier package here, so a reader has to look at decoded
    // before it uses them.
    if (decoded == nullptr) return;
    std::memcpy(to.u, decoded->u, sizeof to.u);
    std::memcpy(to.i, decoded->i, sizeof to.i);
    std::memcpy(to.u_old, decoded->u_old, sizeof to.u_old);
    std::memcpy(to.i_old, decoded->i_old, sizeof to.i_old);
}

// One /events connection's buffer: the receiver fills slots at tail, the
// connection's thread reads them at head; each index moves under the lock,
// the slots are copied without it (a slot between head and tail is the
// reader's alone, one past tail the writer's).
struct viewer {
    // Claims the buffer for one connection, without the lock. It is set before active and cleared
    // after it, so a claimed buffer may not be ready for events yet.
    std::atomic<bool> in_use{false};
    std::mutex lock;
    std::condition_variable changed;
    // Under the lock: whether put may add events. It becomes true only once head and tail are
    // reset.
    bool active = false;
    // It moves when a connection takes the buffer and again when it leaves: 1 during the first
    // connection, 2 after it, 3 during the second. A put that began under one value can so tell
    // that its connection has gone.
    std::uint64_t generation = 0;  // one more for each connection that takes the buffer
    // Both indexes only grow during a connection and are reduced modulo VIEWER_EVENTS to find a
    // slot. tail - head is the number of waiting events, from 0 to VIEWER_EVENTS.
    std::uint64_t head = 0;
    std::uint64_t tail = 0;
    std::array<package_copy, VIEWER_EVENTS> slots;
    std::string event;  // the connection's thread's: the event being sent, its room kept
};

void append_number(std::string &out, std::int64_t value) {
    // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
    // room and its error code is not looked at.
    char text[24];
    auto *const end = std::to_chars(text, text + sizeof text, value).ptr;
    out.append(text, end);
}

void append_utc(std::string &out, std::int64_t utc_ns) {
    char text[UTC_TEXT_SIZE];
    format_utc(utc_ns, text);
    out += '"';
    out += text;
    out += '"';
}

// Starts with a comma, so it must follow another member of the object: samples 5, -3, ... give
// ,"u":[5,-3,...].
void append_array(std::string &out, const char *name, const sample_array &samples) {
    out += ",\"";
    out += name;
    out += "\":[";
    // Eleven characters at most a sample ("-2147483648"), and its comma.
    char text[SAMPLE_COUNT * 12];
    char *at = text;
    for (int k = 0; k < SAMPLE_COUNT; ++k) {
        if (k > 0) *at++ = ',';
        at = std::to_chars(at, at + 11, samples[k]).ptr;
    }
    out.append(text, at);
    out += ']';
}

// A JSON string: the text with its quotes, backslashes and control bytes escaped.
void append_string(std::string &out, const std::string &text) {
    out += '"';
    for (const char c : text) {
        // Where char is signed, a byte from 0x80 up would be negative and pass for a control byte
        // below. As unsigned it goes out unchanged, which keeps UTF-8 text whole.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    out += '"';
}

// {"number":..,"status":..,"start_utc":..,"stop_utc":..[, the arrays]},
// after what out holds.
void append_package_json(std::string &out, const package_copy &p, bool with_status) {
    out += "{\"number\":";
    append_number(out, p.facts.number);
    // The viewers of /events get packages of both kinds and need the status to tell them apart;
    // /api/packages/latest only ever holds written ones and leaves it out.
    if (with_status) out += p.decoded ? ",\"status\":\"written\"" : ",\"status\":\"wrong_length\"";
    out += ",\"start_utc\":";
    append_utc(out, p.facts.start_ns);
    out += ",\"stop_utc\":";
    append_utc(out, p.facts.stop_ns);
    if (p.decoded) {
        append_array(out, "u", p.u);
        append_array(out, "i", p.i);
        append_array(out, "u_old", p.u_old);
        append_array(out, "i_old", p.i_old);
    }
    out += '}';
}

std::string package_json(const package_copy &p, bool with_status) {
    std::string out;
    // Room for four arrays at twelve characters a sample, and 200 for the rest, so that the text
    // is not moved again and again as it grows.
    out.reserve(p.decoded ? 4 * SAMPLE_COUNT * 12 + 200 : 200);
    append_package_json(out, p, with_status);
    return out;
}

const char *state_name(run_state state) {
    switch (state) {
    case run_state::waiting: return "waiting";
    case run_state::receiving: return "receiving";
    case run_state::ended: return "ended";
    }
    // Reached only by a value outside the enumerators. With no default in the switch, a compiler
    // can warn when a new state is not handled.
    return "waiting";
}

class http_output final : public package_output {
public:
    explicit http_output(const http_run_facts &facts) : facts_(facts) {}
    ~http_output() override { stop(); }
    http_output(const http_output &) = delete;
    http_output &operator=(const http_output &) = delete;

    bool start(std::string *error);
    // Must be called from one thread at a time: the slot is chosen under the lock but filled
    // outside it, so two calls at once would write the same slot. It returns true even when
    // viewers lose events, so a slow page never fails the run.
    bool put(const package_facts &facts, const decoded_package *decoded) override;

private:
    void stop();
    void route();
    std::string status_json();
    std::string metrics_text();
    void stream_events(httplib::Response &res);

    http_run_facts facts_;
    httplib::Server server_;
    std::thread listener_;
    std::atomic<bool> stopping_{false};
    // Summed over all viewers for the run's whole length; a package that two full viewers miss
    // counts twice.
    std::atomic<std::uint64_t> events_dropped_{0};

    // Guards has_latest_ and latest_, which put writes and the pool's threads read.
    std::mutex latest_lock_;
    bool has_latest_ = false;
    package_copy latest_;

    std::array<viewer, VIEWERS_MAX> viewers_;
};

bool http_output::put(const package_facts &facts, const decoded_package *decoded) {
    // A package of the wrong length leaves the latest one in place, so /api/packages/latest goes
    // on serving the last that was decoded.
    if (decoded != nullptr) {
        const std::lock_guard<std::mutex> hold(latest_lock_);
        copy_package(latest_, facts, decoded);
        has_latest_ = true;
    }
    for (viewer &v : viewers_) {
        // A look without the lock that passes over free buffers cheaply; active, read under the
        // lock, decides.
        if (!v.in_use.load(std::memory_order_acquire)) continue;
        std::uint64_t slot = 0;
        std::uint64_t generation = 0;
        {
            const std::lock_guard<std::mutex> hold(v.lock);
            if (!v.active) continue;
            // With head 3 and tail 7 all four slots wait to be read, and slot 7 % 4 = 3 is the
            // very one the reader is at, so the new event is dropped. Once head is 4, that slot
            // may be filled again.
            if (v.tail - v.head == VIEWER_EVENTS) {
                events_dropped_.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            slot = v.tail;
            generation = v.generation;
        }
        // Outside the lock, so that the connection's thread is not held up by the copy. The reader
        // does not touch this slot until tail has moved past it.
        copy_package(v.slots[slot % VIEWER_EVENTS], facts, decoded);
        {
            const std::lock_guard<std::mutex> hold(v.lock);
            // Not for a connection that took the buffer meanwhile.
            if (v.active && v.generation == generation) ++v.tail;
        }
        v.changed.notify_one();
    }
    return true;
}

std::string http_output::status_json() {
    const run_status_snapshot now = facts_.status->snapshot();
    std::uint64_t lost = 0;
    // False when the port's driver gives no such count; the JSON then says null, so that unknown
    // is not taken for zero.
    const bool lost_known = facts_.status->bytes_lost(&lost);
    std::string out = "{\"state\":\"";
    out += state_name(now.state);
    out += "\",\"packages_written\":";
    append_number(out, static_cast<std::int64_t>(now.written));
    out += ",\"packages_rejected\":";
    append_number(out, static_cast<std::int64_t>(now.rejected));
    out += ",\"bytes_skipped\":";
    append_number(out, static_cast<std::int64_t>(now.skipped));
    out += ",\"bytes_lost\":";
    if (lost_known) append_number(out, static_cast<std::int64_t>(lost));
    else out += "null";
    out += ",\"events_dropped\":";
    append_number(out, static_cast<std::int64_t>(events_dropped_.load()));
    out += ",\"last_package\":";
    if (now.has_last) {
        out += "{\"number\":";
        append_number(out, now.last.number);
        out += ",\"status\":";
        out += now.last.status == package_status::written ? "\"written\"" : "\"wrong_length\"";
        out += ",\"start_utc\":";
        append_utc(out, now.last.start_ns);
        out += ",\"stop_utc\":";
        append_utc(out, now.last.stop_ns);
        out += ",\"age_s\":";
        // Both times are from the steady clock, so setting the system's clock does not shift the
        // age. 1250000000 ns gives 1.250.
        const auto age_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count() -
                            now.last_put_steady_ns;
        char age[32];
        std::snprintf(age, sizeof age, "%.3f", static_cast<double>(age_ns) / 1e9);
        out += age;
        out += '}';
    } else {
        out += "null";
    }
    out += ",\"started_utc\":";
    append_utc(out, facts_.started_utc_ns);
    out += ",\"device\":";
    append_string(out, facts_.device);
    out += ",\"format\":";
    append_string(out, facts_.format);
    out += ",\"data\":";
    append_string(out, facts_.data);
    out += ",\"version\":";
    append_string(out, UIACQ_VERSION);
    out += "}\n";
    return out;
}

std::string http_output::metrics_text() {
    const run_status_snapshot now = facts_.status->snapshot();
    std::uint64_t lost = 0;
    const bool lost_known = facts_.status->bytes_lost(&lost);
    std::string out;
    // Writes one counter as its HELP line, its TYPE line and its value, each ended by a newline as
    // the format requires.
    const auto counter = [&](const char *name, const char *help, std::uint64_t value) {
        out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " counter\n" + name + " ";
        append_number(out, static_cast<std::int64_t>(value));
        out += '\n';
    };
    counter("uiacq_packages_written_total", "Packages of the right length written.", now.written);
    counter("uiacq_packages_rejected_total", "Packages of the wrong length rejected.", now.rejected);
    counter("uiacq_bytes_skipped_total", "Bytes dropped between packages.", now.skipped);
    if (lost_known) counter("uiacq_bytes_lost_total", "Bytes the driver lost.", lost);
    else out += "# HELP uiacq_bytes_lost_total Bytes the driver lost (not known for this port).\n"
                "# TYPE uiacq_bytes_lost_total counter\nuiacq_bytes_lost_total NaN\n";
    counter("uiacq_http_events_dropped_total", "Events a slow /events viewer lost.", events_dropped_.load());
    out += "# HELP uiacq_last_package_timestamp_seconds When the last package's start byte came (Unix time).\n"
           "# TYPE uiacq_last_package_timestamp_seconds gauge\nuiacq_last_package_timestamp_seconds ";
    if (now.has_last) {
        char seconds[40];
        // Whole seconds, then microseconds padded to six digits: a remainder of 5000000 ns is 5000
        // microseconds and must read .005000, not .5000.
        std::snprintf(seconds, sizeof seconds, "%lld.%06lld", static_cast<long long>(now.last.start_ns / 1000000000),
                      static_cast<long long>(now.last.start_ns % 1000000000 / 1000));
        out += seconds;
    } else {
        out += '0';
    }
    out += "\n# HELP uiacq_up 1 while the device is set up and the receiver runs.\n# TYPE uiacq_up gauge\nuiacq_up ";
    // Waiting and ended both give 0.
    out += now.state == run_state::receiving ? "1\n" : "0\n";
    return out;
}

void http_output::stream_events(httplib::Response &res) {
    viewer *mine = nullptr;
    for (viewer &v : viewers_) {
        // Set anew for each buffer, because a failed exchange writes the value it found into it.
        // The exchange lets only one of two simultaneous connections have a buffer.
        bool free = false;
        if (v.in_use.compare_exchange_strong(free, true)) {
            mine = &v;
            break;
        }
    }
    if (mine == nullptr) {
        res.status = 503;
        res.set_content("too many /events viewers\n", "text/plain");
        return;
    }
    mine->event.reserve(4 * SAMPLE_COUNT * 12 + 256);
    {
        const std::lock_guard<std::mutex> hold(mine->lock);
        // A new viewer starts empty and gets only the packages that come from now on. The reset,
        // the new generation and active change under one lock, so put sees all of them or none.
        mine->head = mine->tail = 0;
        ++mine->generation;
        mine->active = true;
    }
    res.set_header("Cache-Control", "no-cache");
    // Not chunked: the stream is the connection's to its end, and each
    // event goes out as it is, with no copy into a chunk.
    res.set_header("Connection", "close");
    // The library calls the first function again and again until it reports done or returns false,
    // and each call sends one event or one idle comment. The second runs when the response is
    // over, however it ended, and gives the buffer back.
    res.set_content_provider(
        "text/event-stream",
        [this, mine](std::size_t, httplib::DataSink &sink) {
            std::unique_lock<std::mutex> hold(mine->lock);
            // Wakes for an event, for the end of the run or after KEEPALIVE. The result is not
            // needed, as the checks below tell the three apart.
            mine->changed.wait_for(hold, KEEPALIVE,
                                   [&] { return mine->tail != mine->head || stopping_.load(); });
            // At the end, the events still buffered first.
            if (mine->tail == mine->head && stopping_.load()) {
                hold.unlock();
                sink.done();
                return true;
            }
            if (mine->tail == mine->head) {
                hold.unlock();
                static const char COMMENT[] = ": idle\n\n";
                // A line that starts with a colon is ignored by event stream readers. The write
                // fails once the viewer has gone, which ends the stream and frees its buffer even
                // when no packages come.
                return sink.write(COMMENT, sizeof COMMENT - 1);
            }
            // The slot is read without the lock; put cannot reuse it as long as head has not moved
            // past it.
            const package_copy &p = mine->slots[mine->head % VIEWER_EVENTS];
            hold.unlock();
            std::string &event = mine->event;
            event.assign("event: package\ndata: ");
            append_package_json(event, p, true);
            event += "\n\n";
            hold.lock();
            // The slot is given back before the send, so a write that blocks holds up only the
            // text in event, while all the slots can still fill.
            ++mine->head;
            hold.unlock();
            return sink.write(event.data(), event.size());
        },
        [mine](bool) {
            const std::lock_guard<std::mutex> hold(mine->lock);
            mine->active = false;
            ++mine->generation;
            // Comes last: from here on another connection may claim the buffer, and stop() takes
            // this viewer for finished.
            mine->in_use.store(false, std::memory_order_release);
        });
}

void http_output::route() {
    server_.Get("/", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(HTTP_PAGE_HTML, HTTP_PAGE_HTML_SIZE, "text/html; charset=utf-8");
    });
    server_.Get("/uPlot.iife.min.js", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(HTTP_PAGE_UPLOT_JS, HTTP_PAGE_UPLOT_JS_SIZE, "text/javascript; charset=utf-8");
    });
    server_.Get("/uPlot.min.css", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(HTTP_PAGE_UPLOT_CSS, HTTP_PAGE_UPLOT_CSS_SIZE, "text/css; charset=utf-8");
    });
    server_.Get("/api/status", [this](const httplib::Request &, httplib::Response &res) {
        res.set_header("Cache-Control", "no-cache");
        res.set_content(status_json(), "application/json");
    });
    server_.Get("/metrics", [this](const httplib::Request &, httplib::Response &res) {
        res.set_content(metrics_text(), "text/plain; version=0.0.4");
    });
    server_.Get("/api/packages/latest", [this](const httplib::Request &, httplib::Response &res) {
        // On the heap, as the four arrays are large for a thread's stack. The JSON is made from
        // this copy after the lock is released, so put waits for one copy at most.
        auto copy = std::make_unique<package_copy>();
        {
            const std::lock_guard<std::mutex> hold(latest_lock_);
            if (has_latest_) *copy = latest_;
        }
        res.set_header("Cache-Control", "no-cache");
        // Still false when nothing was copied above, that is, before the first decoded package.
        if (!copy->decoded) {
            res.status = 404;
            res.set_content("{\"error\":\"no package yet\"}\n", "application/json");
            return;
        }
        res.set_content(package_json(*copy, false) + "\n", "application/json");
    });
    server_.Get("/events", [this](const httplib::Request &, httplib::Response &res) { stream_events(res); });
    server_.set_error_handler([](const httplib::Request &, httplib::Response &res) {
        // Gives a bare error, such as the 404 of an unknown path, its number as the body; the
        // handlers' own error texts stay.
        if (res.body.empty()) res.set_content(std::to_string(res.status) + "\n", "text/plain");
    });
}

bool http_output::start(std::string *error) {
    // The handlers are registered before the listening thread starts, so no request meets a
    // half-filled table.
    route();
    server_.new_task_queue = [] { return new httplib::ThreadPool(THREADS); };
    server_.set_read_timeout(SOCKET_TIMEOUT_S, 0);
    server_.set_write_timeout(SOCKET_TIMEOUT_S, 0);
    server_.set_keep_alive_timeout(SOCKET_TIMEOUT_S);
    server_.set_payload_max_length(PAYLOAD_MAX);
    // Not SO_REUSEPORT, which would let a second run take the same port
    // and half of the requests. Accepted connections inherit the buffer.
    server_.set_socket_options([](socket_t sock) {
        const int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &SEND_BUFFER, sizeof SEND_BUFFER);
    });
    // Bound on the caller's thread, so that a port in use is reported here and not lost in the
    // listening thread.
    if (!server_.bind_to_port(facts_.address, facts_.port)) {
        *error = "cannot listen on " + facts_.address + ":" + std::to_string(facts_.port) + ": " +
                 error_text(errno).text;
        return false;
    }
    listener_ = std::thread([this] { server_.listen_after_bind(); });
    return true;
}

void http_output::stop() {
    stopping_.store(true);
    for (viewer &v : viewers_) {
        { const std::lock_guard<std::mutex> hold(v.lock); }
        v.changed.notify_all();
    }
    // The viewers take their last events, for a short while at most (one
    // that stopped reading does not hold the run's end up).
    const auto until = std::chrono::steady_clock::now() + DRAIN_TIME;
    for (viewer &v : viewers_) {
        while (v.in_use.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Only after the drain, as stopping the server earlier could cut the streams before their last
    // events.
    server_.stop();
    if (listener_.joinable()) listener_.join();
}

}  // namespace

extern "C" UIACQ_MODULE_ENTRY package_output *uiacq_http_output_create(const http_run_facts *facts,
                                                                        std::string *error) {
    // The facts are copied, so the caller's struct need not outlive the call; only what status
    // points to is shared. If the start fails, the unique_ptr deletes the output, whose stop()
    // finds no thread to join.
    auto output = std::make_unique<http_output>(*facts);
    if (!output->start(error)) return nullptr;
    return output.release();
}
