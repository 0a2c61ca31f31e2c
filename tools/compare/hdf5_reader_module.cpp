// The module uiacq-compare-hdf5.so (uiacq-compare-hdf5.dll on Windows): the
// reader of a run's HDF5 file behind one entry point.
#include "hdf5_reader.h"
#include "hdf5_run_file.h"
#include "platform/module_entry.h"

// The module's one exported symbol.
extern "C" UIACQ_MODULE_ENTRY hdf5_reader *uiacq_compare_hdf5_reader_create() { return new hdf5_run_file; }
