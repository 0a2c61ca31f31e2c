/*
 * Collects the facts of the run, loads the HTTP module at run time and lets its entry function
 * create the output, which the caller then owns. A failure to load and a failure to create share
 * one error string and one message, and both return null.
 */
#include "driver/run_http.h"

#include <cstdio>

#if defined(UIACQ_HAVE_HTTP)
#include "output/http_module.h"
#include "platform/plugin.h"
#endif

std::unique_ptr<package_output> open_http_output(const run_options &options, const std::string &folder,
                                                 const run_status *status, std::int64_t started_utc_ns) {
#if defined(UIACQ_HAVE_HTTP)
    http_run_facts facts;
    if (!parse_http_address(options.http, &facts.address, &facts.port)) return nullptr;  // checked before
    facts.status = status;
    facts.started_utc_ns = started_utc_ns;
    // A replay is named by its record; an empty device option is shown as 0, the device it stands
    // for.
    facts.device = !options.replay.empty() ? options.replay : options.device.empty() ? "0" : options.device;
    facts.format = options.hdf5 ? "hdf5" : "text";
    facts.data = folder;
    std::string error;
    // Taking the type from the declared function keeps this call in step with the header.
    auto *const create = reinterpret_cast<decltype(&uiacq_http_output_create)>(
        plugin_symbol(HTTP_MODULE_FILE, HTTP_MODULE_ENTRY, &error));
    if (create == nullptr) error += " (the live page comes in the package uiacq-http)";
    package_output *const output = create == nullptr ? nullptr : create(&facts, &error);
    if (output == nullptr) {
        std::fprintf(stderr, "uiacq: --http %s: %s\n", options.http.c_str(), error.c_str());
        std::fflush(stderr);
    }
    return std::unique_ptr<package_output>(output);
#else
    // The command line refuses --http in a build without the server.
    (void)options;
    (void)folder;
    (void)status;
    (void)started_utc_ns;
    return nullptr;
#endif
}
