// The module of --http (uiacq-http.so, loaded through plugin.h only by a run
// that asks for it): a read-only HTTP server for the run's whole length, and
// an output behind package_output that feeds it. It serves
//   GET /                     the live page (its scripts and style embedded)
//   GET /api/status           the run's state and counts (application/json)
//   GET /api/packages/latest  the latest written package's four arrays, 404 before
//   GET /events               text/event-stream: an event "package" per package
//   GET /metrics              the counts in Prometheus' text format
// and 404 for anything else. The receiver's thread only copies a package
// into fixed buffers: one for the latest package and a small one per /events
// viewer; a viewer whose buffer is full loses the event (counted), it never
// holds the receiver up. The page has no login.
#pragma once

#include <cstdint>
#include <string>

#include "acquisition/package_output.h"
#include "output/run_status.h"

struct http_run_facts {
    std::string address = "127.0.0.1";  // where to listen
    int port = 0;                       // 1..65535
    const run_status *status = nullptr; // the run's counts and state, outlives the output
    std::int64_t started_utc_ns = 0;    // the run's start (ns since 1970, UTC)
    std::string device;                 // the device as given (or the replayed record)
    std::string format;                 // "text" or "hdf5"
    std::string data;                   // the run's folder
};

constexpr const char *HTTP_MODULE_FILE = "uiacq-http.so";
constexpr const char *HTTP_MODULE_ENTRY = "uiacq_http_output_create";

// Starts the server (listening when it returns) and returns its output, to
// be deleted by the caller, which stops the server. Null with the reason in
// *error when it can't listen.
extern "C" package_output *uiacq_http_output_create(const http_run_facts *facts, std::string *error);
