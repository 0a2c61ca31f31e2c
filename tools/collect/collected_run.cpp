/*
 * Creates the folder and files of one heard run, then writes the run's messages into them. create
 * has to succeed before put is called: it settles the start time, finds a free folder name and
 * sets up both the index and the HDF5 file there. put then hands each message to the HDF5 file
 * first and to the index second.
 */
#include "collected_run.h"

#include <cerrno>
#include <cstdio>

#include "platform/error_text.h"

std::string collected_run_name(std::int64_t start_ns, const std::string &device) {
    std::string name = hdf5_file_name(start_ns, 0);
    name.resize(name.size() - 8);  // without the part's "-0000.h5"
    std::string tail;
    // /dev/ttyUSB0 becomes dev_ttyUSB0: the first slash is dropped because tail is still empty,
    // the second turns into '_'. A device without one usable byte adds nothing to the name.
    for (const char c : device) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '-' || c == '_';
        if (plain || !tail.empty()) tail += plain ? c : '_';
    }
    while (!tail.empty() && tail.back() == '_') tail.pop_back();
    if (tail.size() > 64) tail.resize(64);
    return tail.empty() || tail == "." || tail == ".." ? name : name + "-" + tail;
}

bool collected_run::create(const std::string &dir, const std::string &endpoint, const message_header &header) {
    run_ = header.run;
    // Without a run start in the header, the start of the first message heard stands in for it.
    const std::int64_t start_ns = header.has_run_start ? header.run_start_ns : header.facts.start_ns;
    const std::string name = collected_run_name(start_ns, header.device.empty() ? header.run : header.device);
    std::string path;
    int error = 0;
    for (int n = 1;; ++n) {
        path = dir + "/" + (n == 1 ? name : name + "-" + std::to_string(n));
        // Only a taken name leads to another try, with -2, -3 and so on up to -1000; any other
        // error ends the search at once.
        if (run_folder::make(path, &error)) break;
        if (error != EEXIST || n == 1000) {
            std::fprintf(stderr, "uiacq-collect: %s: cannot create the folder: %s\n", path.c_str(),
                         error_text(error).text);
            return false;
        }
    }
    if (!folder_.open(path, false, &error)) {
        std::fprintf(stderr, "uiacq-collect: %s: cannot open the folder: %s\n", path.c_str(), error_text(error).text);
        return false;
    }
    if (!index_.create(folder_)) return false;
    index_.take_file_names_from(&file_);
    hdf5_run_facts facts;
    facts.program = header.program;
    facts.device_port = header.device_port;
    facts.device_serial = header.device_serial;
    facts.baud_rate = header.baud_rate;
    facts.start_ns = start_ns;
    facts.more_attributes = {{"publisher", endpoint}, {"publisher_run", header.run}};
    return file_.create(path + "/" + hdf5_file_name(start_ns, 0), facts);
}

bool collected_run::put(const message_header &header, const std::array<sample_array, 4> *samples) {
    if (samples == nullptr) {
        return file_.put(header.facts, nullptr) && index_.put(header.facts, nullptr);
    }
    const decoded_package decoded{(*samples)[0], (*samples)[1], (*samples)[2], (*samples)[3]};
    // The index is reached only when the HDF5 write succeeded, so a failed package is not indexed.
    return file_.put(header.facts, &decoded) && index_.put(header.facts, &decoded);
}
