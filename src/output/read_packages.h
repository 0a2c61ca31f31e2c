// The acquisition of the program without options: receives packages from
// the open device (hunting byte by byte, collecting what has come in with
// one read), announces them on standard output, and for
// every package of the right length writes its four files under ./data/
// (data_folder_output.h): the receiver (run_packages.h) with no limits and
// the data folder as its one output.
#pragma once

#include "platform/ftd2xx/ftd2xx.h"
#include "acquisition/run_packages.h"

// read_packages' results.
constexpr int READ_PACKAGES_WRONG_LENGTH = 0;  // a package of the wrong length arrived
constexpr int READ_PACKAGES_FILE_ERROR = 100;  // an output file could not be created or written

// Runs until a package of the wrong length arrives or an output file fails.
// The handle is read through the pointer for every call, never changed and
// never closed. Only FT_GetStatus and FT_Read are called.
int read_packages(FT_HANDLE *handle);
