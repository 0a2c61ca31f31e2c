#include "run_outputs.h"

#include <chrono>
#include <cstdint>

#include "text_output.h"

#if defined(UIACQ_HAVE_HDF5)
#include <cstdio>

#include "device_setup.h"
#include "hdf5_module.h"
#if !defined(UIACQ_HDF5_LINKED)
#include "plugin.h"
#endif
#if !defined(_WIN32)
#include "port_info_linux.h"
#include "port_list_linux.h"
#endif
#endif

namespace {

#if defined(UIACQ_HAVE_HDF5)
// The port and USB serial number of the device id names, as far as known.
void describe_device(const device_id &id, std::string *port, std::string *serial) {
#if defined(_WIN32)
    if (id.kind == device_id_kind::serial) *serial = id.text;
    *port = device_id_text(id);
#else
    constexpr const char *SYSFS_TTY_CLASS = "/sys/class/tty";
    const std::vector<std::string> ports = list_ports();
    switch (id.kind) {
    case device_id_kind::number:
        if (id.number >= 0 && static_cast<std::size_t>(id.number) < ports.size()) {
            *port = ports[static_cast<std::size_t>(id.number)];
        }
        break;
    case device_id_kind::path: *port = id.text; break;
    case device_id_kind::serial: *port = port_with_serial(ports, id.text, SYSFS_TTY_CLASS); break;
    }
    if (!port->empty()) {
        const usb_details usb = usb_details_of(tty_name_of(*port), SYSFS_TTY_CLASS);
        if (usb.found) *serial = usb.serial;
    }
    if (serial->empty() && id.kind == device_id_kind::serial) *serial = id.text;
#endif
}
#endif

}  // namespace

std::unique_ptr<package_output> open_package_output(const run_options &options, const run_folder &folder,
                                                    const device_id &id) {
#if defined(UIACQ_HAVE_HDF5)
    if (options.hdf5) {
        hdf5_run_facts facts;
        facts.program = std::string("uiacq ") + UIACQ_VERSION;
        // A replay's device is its record.
        if (options.replay.empty()) describe_device(id, &facts.device_port, &facts.device_serial);
        else facts.device_port = options.replay;
        facts.baud_rate = BAUD_RATE;
        facts.start_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        facts.compress_level = options.compress_level;
#if defined(UIACQ_HDF5_LINKED)
        return std::unique_ptr<package_output>(uiacq_hdf5_output_create(&folder.path(), &facts));
#else
        // HDF5 lives in a module of its own, so that a run without it does
        // not load HDF5's library and the dozens it pulls in.
        std::string error;
        auto *const create = reinterpret_cast<decltype(&uiacq_hdf5_output_create)>(
            plugin_symbol(HDF5_MODULE_FILE, HDF5_MODULE_ENTRY, &error));
        if (create == nullptr) {
            std::fprintf(stderr, "uiacq: --format hdf5: cannot load the HDF5 output: %s\n", error.c_str());
            std::fflush(stderr);
            return nullptr;
        }
        return std::unique_ptr<package_output>(create(&folder.path(), &facts));
#endif
    }
#else
    (void)options;
    (void)id;
#endif
    // About 125 KB of lines, once for the run.
    return std::make_unique<text_output>(folder);
}
