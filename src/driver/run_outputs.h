// The package files of an unattended run, as --format asks: the text files
// (text_output.h) or one HDF5 file (hdf5_output.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "driver/command_line.h"
#include "platform/ftd2xx/ftd2xx.h"
#include "acquisition/package_output.h"
#include "output/publish_output.h"
#include "output/run_folder.h"

// The output of options.hdf5 or the text files, for a run into folder (the
// one it claimed, which must outlive the output) from the open device (null
// in a replay). For HDF5 the file is created at once, named by the run's
// start, by the folder's path, and records the device's port and serial
// number as the driver tells them. Null when it can't be (said on standard
// error). start_ns is the run's start (ns since 1970, UTC), taken before the
// device was set up, so that no package's time is earlier.
std::unique_ptr<package_output> open_package_output(const run_options &options, const run_folder &folder,
                                                    FT_HANDLE device, std::int64_t start_ns);

// --publish: the publisher bound at options.publish (publish_output.h), before
// the device is touched. Null without --publish (*status stays as it is) and
// when it can't be bound or loaded (said in one line; *status then
// EXIT_USAGE for a malformed endpoint, EXIT_OUTPUT otherwise).
std::unique_ptr<publish_output> open_publisher(const run_options &options, int *status);
// Names the run in the publisher's messages: its start and its device (the
// open device, null in a replay).
void name_published_run(publish_output &publisher, const run_options &options, FT_HANDLE device,
                        std::int64_t start_ns);
