// The acquisition loop: receives packages byte by byte from the open device,
// announces them on standard output, and for every package of the right
// length decodes it twice and writes its four files under ./data/.
#pragma once

#include "ftd2xx.h"

// read_packages' results.
constexpr int READ_PACKAGES_WRONG_LENGTH = 0;  // a package of the wrong length arrived
constexpr int READ_PACKAGES_FILE_ERROR = 100;  // an output file could not be created or written

// Runs until a package of the wrong length arrives or an output file fails.
// The handle is read through the pointer for every call, never changed and
// never closed. Only FT_GetStatus and FT_Read are called.
int read_packages(FT_HANDLE *handle);
