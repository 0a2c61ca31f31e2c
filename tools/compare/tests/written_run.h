// A run written both ways, for the tests of the tools that read either: the
// same packages through uiacq's own outputs, as the four text files of each
// package and as a run's HDF5 file.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "output/hdf5_output.h"

namespace written_run {

// Writes count packages (the reference packages 0, 1, ..., whose samples
// reach below 0 and above 2^24, where the old decoder rounds) as an
// unattended run writes them: their text files and index.csv into text_dir (which must
// exist) and their rows into a new HDF5 file at h5_path. The numbers in
// rejected are packages of the wrong length, as with --keep-going: no text
// files, no row. Returns the HDF5 writer still open, as while uiacq runs;
// null when an output failed.
std::unique_ptr<hdf5_output> write_both_ways(const std::string &text_dir, const std::string &h5_path, int count,
                                             const std::set<int> &rejected = {});

// Appends reference package p to the HDF5 file only, as the package of
// number p of the run (of the wrong length, no row, when rejected is set);
// false when that failed.
bool add_package(hdf5_output &h5, int p, bool rejected = false);

}  // namespace written_run
