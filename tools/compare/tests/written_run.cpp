/*
 * Produces test runs by sending reference packages through the same output classes a run uses.
 * Each package is decoded by the direct and the old decoder, given made-up but regular times, and
 * handed to a list of outputs. That list decides what a package leaves behind: a rejected one
 * skips the text output and reaches the others without samples.
 */
#include "written_run.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "decoding/decoding.h"
#include "reference_packages.h"
#include "output/index_output.h"
#include "output/text_output.h"

namespace written_run {

namespace {

constexpr std::int64_t RUN_START_NS = 1797364156011261622;
constexpr std::int64_t PACKAGE_NS = 252642000;

// Reference package p, decoded, handed to each output.
bool put_package(int p, std::initializer_list<package_output *> outputs, bool rejected) {
    // The buffers are static and shared by all calls, so two packages can't be prepared at the
    // same time.
    static package_buffer bytes;
    static sample_array u, i, u_old, i_old;
    static package_ints ints;
    reference_packages::expected_package expected;
    const std::vector<std::uint8_t> package = reference_packages::package(p, expected);
    std::copy(package.begin(), package.end(), bytes);
    decode_direct(bytes, u, i);
    copy_package(bytes, ints);
    decode_old_samples(ints, u_old, i_old);
    package_facts facts;
    facts.number = p;
    // Packages follow each other without a gap: package 2 starts 505284000 ns after the run,
    // exactly where package 1 stops.
    facts.start_ns = RUN_START_NS + p * PACKAGE_NS;
    facts.stop_ns = facts.start_ns + PACKAGE_NS;
    facts.bytes = PACKAGE_SIZE;
    if (rejected) facts.status = package_status::wrong_length;
    const decoded_package decoded{u, i, u_old, i_old};
    // The first output that fails ends the loop, so the outputs after it never get this package.
    for (package_output *output : outputs)
        if (!output->put(facts, rejected ? nullptr : &decoded)) return false;
    return true;
}

}  // namespace

bool add_package(hdf5_output &h5, int p, bool rejected) { return put_package(p, {&h5}, rejected); }

std::unique_ptr<hdf5_output> write_both_ways(const std::string &text_dir, const std::string &h5_path, int count,
                                             const std::set<int> &rejected) {
    auto h5 = std::make_unique<hdf5_output>();
    hdf5_run_facts run;
    run.program = "uiacq test";
    run.baud_rate = 950000;
    run.start_ns = RUN_START_NS;
    if (!h5->create(h5_path, run)) return nullptr;
    run_folder folder;
    int error = 0;
    if (!folder.open(text_dir, false, &error)) return nullptr;
    text_output text(folder);
    // The index beside the text files, as a run writes it.
    index_output index;
    if (!index.create(folder)) return nullptr;
    for (int p = 0; p < count; ++p) {
        const bool ok = rejected.contains(p) ? put_package(p, {h5.get(), &index}, true)
                                             : put_package(p, {&text, h5.get(), &index}, false);
        if (!ok) return nullptr;
    }
    // The folder, text and index objects end here; only the HDF5 writer lives on.
    return h5;
}

}  // namespace written_run
