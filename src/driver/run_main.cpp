#include "driver/run_main.h"

#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "driver/device_choice.h"
#include "driver/device_list.h"
#include "driver/device_setup.h"
#include "driver/exit_status.h"
#include "platform/error_text.h"
#include "platform/ftd2xx/ftd2xx.h"
#include "output/index_output.h"
#include "output/output_files.h"
#include "output/output_folder.h"
#include "platform/ftd2xx/port_facts.h"
#include "driver/printable_text.h"
#include "platform/console/quiet_output.h"
#include "output/read_packages.h"
#include "output/run_status.h"
#include "output/run_json.h"
#include "driver/run_http.h"
#include "driver/run_outputs.h"
#include "output/output_thread.h"
#include "driver/run_watch.h"
#include "acquisition/record_source.h"
#include "acquisition/replay_source.h"
#include "driver/stop_signals.h"

namespace {

using steady = std::chrono::steady_clock;

// Prints "uiacq: " + text as one line on standard error.
void complain(const std::string &text) {
    std::fprintf(stderr, "uiacq: %s\n", text.c_str());
    std::fflush(stderr);
}

// The fields of the time now: in UTC, or in the local time zone.
std::tm now_fields(bool utc) {
    const std::time_t now = std::time(nullptr);
    std::tm fields{};
#if defined(_WIN32)
    if (utc) gmtime_s(&fields, &now);
    else localtime_s(&fields, &now);
#else
    if (utc) gmtime_r(&now, &fields);
    else localtime_r(&now, &fields);
#endif
    return fields;
}

// The folder the run writes into, expanded and checked, and what it was;
// false (said) when it is refused.
bool choose_folder(const run_options &options, std::string *folder, folder_found *found) {
    std::string error;
    if (!expand_folder_name(options.data, now_fields(options.utc), folder, &error)) {
        complain("--data " + options.data + ": " + error);
        return false;
    }
    if (folder->size() > static_cast<std::size_t>(OUTPUT_FOLDER_SIZE_MAX)) {
        complain("--data: the folder name is longer than " + std::to_string(OUTPUT_FOLDER_SIZE_MAX) + " characters");
        return false;
    }
    if (!output_folder_is_free(*folder, &error, found)) {
        complain(*folder + ": " + error);
        return false;
    }
    return true;
}

// Opens and configures the device, with the stop byte as the event
// character when packages go on at once (prompt); false (said) when it can't be.
bool open_device_for_run(const device_id &id, std::uint32_t device_count, bool prompt, FT_HANDLE *handle) {
    const FT_STATUS opened = open_device(id, device_count, handle);
    if (opened == FT_DEVICE_NOT_FOUND) {
        // The ID as given, with any control bytes shown as such.
        complain(printable_text(device_id_text(id)) + " not found; " + device_summary());
        return false;
    }
    if (opened != FT_OK) {
        complain("cannot open " + device_id_text(id) + " (status " + std::to_string(opened) + ")");
        return false;
    }
    const char *failed_call = "";
    const FT_STATUS configured = configure_run_device(*handle, prompt, &failed_call);
    if (configured != FT_OK) {
        complain("cannot set " + device_id_text(id) + " up: " + failed_call + " failed (status " +
                 std::to_string(configured) + ")");
        return false;
    }
    return true;
}

// The bytes the driver lost, for run_status: context is the open device's
// handle.
bool count_bytes_lost(void *context, std::uint64_t *lost) {
    return port_bytes_lost(*static_cast<FT_HANDLE *>(context), lost) == FT_OK;
}

// handle: null in a replay, which has no driver to ask.
void print_summary(const run_tally &tally, FT_HANDLE handle, steady::duration elapsed) {
    std::fprintf(stderr, "uiacq: %" PRIu64 " package%s written, %" PRIu64 " rejected (wrong length)%s\n",
                 tally.written, tally.written == 1 ? "" : "s", tally.rejected,
                 tally.dropped ? ", 1 dropped while it was being collected when the run ended" : "");
    std::uint64_t lost = 0;
    const bool lost_known = handle != nullptr && port_bytes_lost(handle, &lost) == FT_OK;
    std::fprintf(stderr, "uiacq: %" PRIu64 " byte%s skipped between packages; bytes the driver lost: %s\n",
                 tally.skipped, tally.skipped == 1 ? "" : "s",
                 lost_known ? std::to_string(lost).c_str()
                 : handle == nullptr ? "not known (a replay)"
                                     : "not known (the port keeps no count)");
    const double seconds = std::chrono::duration<double>(elapsed).count();
    std::fprintf(stderr, "uiacq: %.1f s, %.2f packages/s\n", seconds,
                 seconds > 0 ? static_cast<double>(tally.written) / seconds : 0.0);
    std::fflush(stderr);
}

// Whether the source failed because the device's port went for good (the
// device's end), rather than the record (the output's).
bool device_gone_for_good(FT_HANDLE handle) {
    bool gone = false;
    return port_gone_for_good(handle, &gone) == FT_OK && gone;
}

}  // namespace

namespace {

// What run.json says of the run's start.
run_start_facts start_facts(const run_options &options, const std::vector<std::string> &arguments, FT_HANDLE handle,
                            std::int64_t started_utc_ns) {
    run_start_facts facts;
    facts.program = "uiacq";
    facts.version = UIACQ_VERSION;
    if (!options.replay.empty()) facts.device_port = options.replay;
    else port_description(handle, &facts.device_port, &facts.device_serial);
    facts.started_ns = started_utc_ns;
    facts.host = host_name();
    facts.options = arguments;
    facts.meta = options.meta;
    facts.clock = read_clock_state();
    return facts;
}

// How the run ended, in run.json's words.
const char *end_name(run_end end, int status) {
    switch (end) {
    case run_end::as_asked: return status == EXIT_RUN_OK ? "as asked" : "failed output";
    case run_end::signal: return "signal";
    case run_end::output_failed: return "failed output";
    case run_end::source_failed: return status == EXIT_DEVICE ? "device" : "failed output";
    }
    return "";
}

}  // namespace

int uiacq_run(const run_options &options, const std::vector<std::string> &arguments) {
    const std::atomic<int> &stop_signal = catch_stop_signals();
    if (options.hdf5) catch_hangup_as_new_part();
    const std::atomic<unsigned> &status_requests = catch_status_signal();
    if (options.quiet && !discard_standard_output()) {
        complain("--quiet: the null device can't be opened");
        return EXIT_OUTPUT;
    }

    device_id id;
    std::string error;
    if (!parse_device_id(options.device, &id, &error)) {
        complain(error);
        return EXIT_DEVICE;
    }
    std::string folder;
    folder_found found = folder_found::missing;
    if (!choose_folder(options, &folder, &found)) return EXIT_OUTPUT;
    // The record is refused as the folder is, before anything is touched;
    // it is created once the outputs are set up.
    const bool recording = !options.record.empty();
    if (recording && !record_source::path_is_free(options.record)) return EXIT_OUTPUT;
    // --publish binds its socket before the device is touched.
    int publish_status = EXIT_RUN_OK;
    const std::unique_ptr<publish_output> publisher = open_publisher(options, &publish_status);
    if (publish_status != EXIT_RUN_OK) return publish_status;

    // A replay makes no FT_* call: the record stands for the one device.
    const bool replaying = !options.replay.empty();
    replay_source replay;
    std::uint32_t device_count = 0;
    if (replaying) {
        if (!replay.open(options.replay)) return EXIT_DEVICE;
        device_count = 1;
    } else if (FT_ListDevices(&device_count, nullptr, FT_LIST_NUMBER_ONLY) != FT_OK) {
        std::fputs(" No devices are connected= \n", stdout);
        std::fflush(stdout);
        complain("the driver cannot list the devices");
        return EXIT_DEVICE;
    }
    std::printf(" The number of devices = %d \n", static_cast<int>(devices_counted(id, device_count)));
    std::fflush(stdout);
    // What the run has taken in so far, for those who ask while it runs.
    run_status progress;
    // Tells the service manager and SIGUSR1 how the run goes; the receiver's
    // heartbeat shows it is not stuck.
    std::atomic<std::uint64_t> heartbeat{0};
    run_watch watch(progress, heartbeat, run_watch_from_environment(&status_requests));

    // The run's start, before the device is set up: its purge leaves only
    // bytes that come after it, so no package's time is earlier.
    const std::int64_t started_utc_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // The live page, up before the device is opened: it answers while the
    // run waits for it.
    std::unique_ptr<package_output> http;
    if (!options.http.empty()) {
        http = open_http_output(options, folder, &progress, started_utc_ns);
        if (http == nullptr) return EXIT_OUTPUT;
    }
    FT_HANDLE handle = nullptr;
    const bool prompt = !options.publish.empty() || !options.http.empty();
    if (!replaying && !open_device_for_run(id, device_count, prompt, &handle)) {
        FT_Close(handle);
        return EXIT_DEVICE;
    }
    if (publisher != nullptr) name_published_run(*publisher, options, handle, started_utc_ns);
    if (!replaying) progress.set_lost_counter(count_bytes_lost, &handle);
    record_source record;
    byte_source source = replaying ? replay.source() : recording ? record.source(&handle) : device_byte_source(&handle);
    const steady::time_point started = steady::now();
    watch.ready(started);
    const steady::time_point deadline = started + std::chrono::milliseconds(options.duration_ms);

    int status = EXIT_RUN_OK;
    run_tally tally;
    // The record first: a FIFO waits for its reader here. A new record file
    // goes again when the run does not start.
    const record_open record_opened =
        !recording ? record_open::opened
                   : record.create(options.record, &stop_signal,
                                   options.duration_ms > 0 ? deadline : steady::time_point::max());
    // The folder is claimed only now, after the device: a run refused
    // before has not touched it. A run that ends before its first package,
    // because its outputs can't be set up or its source can't be read,
    // leaves it as it found it.
    claimed_folder claimed;
    run_start_facts run_facts;
    bool set_up = false;
    bool own_files = false;  // the run created its index.csv: the folder's run files are its own
    run_end end = run_end::as_asked;
    if (record_opened == record_open::failed || record_opened == record_open::no_reader) {
        status = EXIT_OUTPUT;
    } else if (record_opened == record_open::stopped) {
        tally.signal = stop_signal.load();
        status = EXIT_SIGNAL_BASE + tally.signal;
    } else if (!claim_output_folder(folder, found, &claimed, &error)) {
        complain(error);
        status = EXIT_OUTPUT;
    } else {
        index_output index;
        const bool indexed = index.create(claimed.folder);
        own_files = index.created();
        bool described = false;
        if (indexed) {
            run_facts = start_facts(options, arguments, handle, started_utc_ns);
            int json_error = 0;
            described = create_run_json(claimed.folder, run_facts, &json_error);
            if (!described) complain(claimed.folder.path() + "/" + RUN_JSON_NAME + ": cannot write it: " + error_text(json_error).text);
        }
        const std::unique_ptr<package_output> packages =
            described ? open_package_output(options, claimed.folder, handle, started_utc_ns) : nullptr;
        if (packages == nullptr) {
            status = EXIT_OUTPUT;
        } else {
            set_up = true;
            index.take_file_names_from(packages.get());
            run_limits limits;
            limits.packages = options.packages;
            limits.has_deadline = options.duration_ms > 0;
            limits.deadline = deadline;
            limits.keep_going = options.keep_going;
            limits.stop_signal = &stop_signal;
            limits.heartbeat = &heartbeat;
            // HDF5's writes and flushes (and the index after them) on a
            // thread of their own: the receiver does not wait on them.
            package_output *const files[] = {packages.get(), &index};
            std::unique_ptr<output_thread> writer;
            if (options.hdf5) writer = std::make_unique<output_thread>(files, 2);
            // The publisher first (a subscriber gets the package before its
            // files are written), the files (the index last of them).
            package_output *outputs[8] = {};
            int output_count = 0;
            if (publisher) outputs[output_count++] = publisher.get();
            if (writer) {
                outputs[output_count++] = writer.get();
            } else {
                outputs[output_count++] = packages.get();
                outputs[output_count++] = &index;
            }
            outputs[output_count++] = &progress;
            // The live page's output last, when there is one.
            if (http) outputs[output_count++] = http.get();
            progress.set_state(run_state::receiving);
            end = run_packages(source, limits, outputs, output_count, tally);
            if (writer) {
                if (!writer->drain()) end = run_end::output_failed;
                tally.written = writer->written();
                tally.rejected = writer->rejected();
            }
            switch (end) {
            case run_end::as_asked: break;
            case run_end::output_failed: status = EXIT_OUTPUT; break;
            case run_end::signal: status = EXIT_SIGNAL_BASE + tally.signal; break;
            case run_end::source_failed:
                status = replaying || device_gone_for_good(handle) ? EXIT_DEVICE : EXIT_OUTPUT;
                break;
            }
            // The end goes into what the output keeps of the run (the last
            // HDF5 part); an end it can't write fails a run that went well.
            run_ending ending;
            ending.how = end == run_end::signal          ? "signal"
                         : status == EXIT_OUTPUT         ? "output_failed"
                         : end == run_end::source_failed ? "device"
                                                         : "as_asked";
            ending.signal = tally.signal;
            ending.ended_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
            ending.written = tally.written;
            ending.rejected = tally.rejected;
            ending.skipped = tally.skipped;
            ending.dropped = tally.dropped;
            if (!packages->finish(ending) && status == EXIT_RUN_OK) status = EXIT_OUTPUT;
        }
    }
    progress.set_state(run_state::ended);
    watch.stop();
    // A file that ended without a package is no record, or an empty one.
    if (replaying && end == run_end::as_asked && set_up && tally.written == 0 && tally.rejected == 0 &&
        !tally.dropped && source.state(source) == source_state::ended) {
        complain("no package in " + options.replay + ": is it a record made with --record?");
    }
    // A source that can't be read: a replay's file, or a port gone for
    // good. A live run's source fails otherwise only by its record, an
    // output that could not be written, which is kept as a full disk is.
    const bool source_unreadable = end == run_end::source_failed && status == EXIT_DEVICE;
    const bool released = (!set_up || source_unreadable) && tally.written == 0 && tally.rejected == 0;
    if (released) release_output_folder(claimed, own_files);
    // The record ends with the last byte the receiver took.
    if (!set_up) record.discard();
    else if (!record.finish(&stop_signal)) status = EXIT_OUTPUT;
    // run.json takes the end in, once the run's files are final.
    if (set_up && !released) {
        run_end_facts ending;
        ending.ended_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
        ending.how = end_name(end, status);
        ending.signal = end == run_end::signal ? tally.signal : 0;
        ending.written = tally.written;
        ending.rejected = tally.rejected;
        ending.skipped = tally.skipped;
        ending.dropped = tally.dropped;
        ending.lost_known = handle != nullptr && port_bytes_lost(handle, &ending.bytes_lost) == FT_OK;
        ending.exit_status = status;
        int json_error = 0;
        if (!finish_run_json(claimed.folder, run_facts, ending, &json_error)) {
            complain(claimed.folder.path() + "/" + RUN_JSON_NAME + ": cannot write the run's end: " +
                     error_text(json_error).text);
            if (status == EXIT_RUN_OK) status = EXIT_OUTPUT;
        }
    }
    if (replaying) {
        print_summary(tally, nullptr, steady::now() - started);
        return status;
    }
    print_summary(tally, handle, steady::now() - started);
    progress.set_lost_counter(nullptr, nullptr);
    FT_Close(handle);
    return status;
}
