/*
 * Runs the receiver on an open device with the data folder as its single output, and turns the way
 * it ended into a result code.
 */
#include "output/read_packages.h"

#include "acquisition/byte_source.h"
#include "output/data_folder_output.h"
#include "output/output_files.h"

int read_packages(FT_HANDLE *handle) {
    byte_source device = device_read_source(handle);
    data_folder_output data(DATA_FOLDER);
    package_output *const outputs[] = {&data};
    const run_limits no_limits;
    run_tally tally;
    const run_end end = run_packages(device, no_limits, outputs, 1, tally);
    // Any end other than a failed output gives the wrong-length result, 0.
    return end == run_end::output_failed ? READ_PACKAGES_FILE_ERROR : READ_PACKAGES_WRONG_LENGTH;
}
