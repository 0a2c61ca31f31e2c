// The module that holds the HDF5 output (hdf5_output.h), loaded by a run
// with --format hdf5 through plugin.h. Its one entry point creates the run's
// series of parts in folder (hdf5_parts.h: the first part named by
// hdf5_file_name) and returns the output, to be
// deleted by the caller; null when the file can't be created (said on
// standard error).
#pragma once

#include <string>

#include "output/hdf5_output.h"

#if defined(_WIN32)
constexpr const char *HDF5_MODULE_FILE = "uiacq-hdf5.dll";
#else
constexpr const char *HDF5_MODULE_FILE = "uiacq-hdf5.so";
#endif
constexpr const char *HDF5_MODULE_ENTRY = "uiacq_hdf5_output_create";

extern "C" package_output *uiacq_hdf5_output_create(const std::string *folder, const hdf5_run_facts *facts);
