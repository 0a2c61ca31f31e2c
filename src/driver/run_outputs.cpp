/*
 * Turns the run options into the objects that take a run's packages: the package files and, if
 * asked for, a publisher. Build macros decide whether the HDF5 and ZeroMQ parts exist, and whether
 * their create functions are linked in or looked up in a module at run time. The publisher is
 * opened without a device, so the run's start and device reach it later, through
 * name_published_run(). A module that can't be loaded gives one line on standard error and a null
 * result.
 */
#include "driver/run_outputs.h"

#include <cstdint>
#include <cstdio>

#include "driver/device_setup.h"
#include "driver/exit_status.h"
#include "output/index_output.h"
#include "output/text_output.h"
#include "platform/ftd2xx/port_facts.h"
#include "platform/plugin.h"

#if defined(UIACQ_HAVE_HDF5)
#include "driver/stop_signals.h"
#include "output/hdf5_module.h"
#endif

std::unique_ptr<package_output> open_package_output(const run_options &options, const run_folder &folder,
                                                    FT_HANDLE device, std::int64_t start_ns) {
#if defined(UIACQ_HAVE_HDF5)
    if (options.hdf5) {
        hdf5_run_facts facts;
        facts.program = std::string("uiacq ") + UIACQ_VERSION;
        // A replay's device is its record. What is not known of a device
        // stays empty.
        if (options.replay.empty()) port_description(device, &facts.device_port, &facts.device_serial);
        else facts.device_port = options.replay;
        // Recorded for a replay too, where no device was set to it.
        facts.baud_rate = BAUD_RATE;
        facts.start_ns = start_ns;
        facts.compress_level = options.compress_level;
        facts.split_ms = options.split_ms;
        facts.split_packages = options.split_packages;
        // The address of the counter goes in, not its value, so that requests made during the run
        // can be seen through it.
        facts.new_part = &new_part_requests();
        facts.meta = options.meta;
#if defined(UIACQ_HDF5_LINKED)
        return std::unique_ptr<package_output>(uiacq_hdf5_output_create(&folder.path(), &facts));
#else
        // HDF5 lives in a module of its own, so that a run without it does
        // not load HDF5's library and the dozens it pulls in.
        std::string error;
        // The pointer's type is taken from the declaration that the linked build calls, so both
        // builds pass the same arguments. The cast is unchecked: the module has to be built from
        // that same declaration.
        auto *const create = reinterpret_cast<decltype(&uiacq_hdf5_output_create)>(
            plugin_symbol(HDF5_MODULE_FILE, HDF5_MODULE_ENTRY, &error));
        if (create == nullptr) {
#if defined(_WIN32)
            constexpr const char *COMES_WITH = "the zip has it beside uiacq.exe, with libhdf5.dll";
#else
            constexpr const char *COMES_WITH = "HDF5 support comes in the package uiacq-hdf5";
#endif
            std::fprintf(stderr, "uiacq: --format hdf5: cannot load the HDF5 output: %s (%s)\n", error.c_str(),
                         COMES_WITH);
            std::fflush(stderr);
            return nullptr;
        }
        return std::unique_ptr<package_output>(create(&folder.path(), &facts));
#endif
    }
#else
    (void)options;
    (void)device;
    (void)start_ns;
#endif
    // About 125 KB of lines, once for the run.
    return std::make_unique<text_output>(folder);
}

std::unique_ptr<publish_output> open_publisher(const run_options &options, int *status) {
    // Null alone does not mean failure: here *status is left as it was, so the caller has to set
    // it beforehand and look at it afterwards.
    if (options.publish.empty()) return nullptr;
#if defined(UIACQ_HAVE_ZMQ)
    publish_failure failure = publish_failure::none;
#if defined(UIACQ_ZMQ_LINKED)
    publish_output *const publisher = uiacq_zmq_publisher_create(&options.publish, options.hwm, &failure);
#else
    // ZeroMQ lives in a module of its own, loaded only by a run that
    // publishes.
    std::string error;
    auto *const create = reinterpret_cast<decltype(&uiacq_zmq_publisher_create)>(
        plugin_symbol(ZMQ_MODULE_FILE, ZMQ_MODULE_ENTRY, &error));
    if (create == nullptr) {
        std::fprintf(stderr,
                     "uiacq: --publish: cannot load the ZeroMQ publisher: %s (it comes in the package uiacq-zmq)\n",
                     error.c_str());
        std::fflush(stderr);
        *status = EXIT_OUTPUT;
        return nullptr;
    }
    publish_output *const publisher = create(&options.publish, options.hwm, &failure);
#endif
    // Only a malformed endpoint counts as a usage error; a null publisher for another reason gives
    // EXIT_OUTPUT.
    if (publisher == nullptr) *status = failure == publish_failure::malformed ? EXIT_USAGE : EXIT_OUTPUT;
    return std::unique_ptr<publish_output>(publisher);
#else
    // The command line refuses --publish in such a build.
    *status = EXIT_USAGE;
    return nullptr;
#endif
}

void name_published_run(publish_output &publisher, const run_options &options, FT_HANDLE device,
                        std::int64_t start_ns) {
    publish_run_facts facts;
    facts.program = std::string("uiacq ") + UIACQ_VERSION;
    if (options.replay.empty()) port_description(device, &facts.device_port, &facts.device_serial);
    else facts.device_port = options.replay;
    // Falls back to the device as named in the options when the port is not known.
    facts.device = facts.device_port.empty() ? options.device : facts.device_port;
    facts.baud_rate = BAUD_RATE;
    facts.start_ns = start_ns;
    char start_text[UTC_TEXT_SIZE];
    format_utc(start_ns, start_text);
    // For example "2026-12-19T21:07:42.123456Z COM3", for a run on COM3.
    facts.run = std::string(start_text) + " " + facts.device;
    publisher.name_run(facts);
}
