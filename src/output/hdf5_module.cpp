// The module of --format hdf5 (uiacq-hdf5.so, uiacq-hdf5.dll on Windows),
// which the program loads only for such a run: the HDF5 output behind one
// entry point.
#include "output/hdf5_module.h"

#include <memory>

#include "output/hdf5_parts.h"
#include "platform/module_entry.h"

// The module's one exported symbol.
extern "C" UIACQ_MODULE_ENTRY package_output *uiacq_hdf5_output_create(const std::string *folder,
                                                                        const hdf5_run_facts *facts) {
    auto output = std::make_unique<hdf5_parts>();
    if (!output->create(*folder, *facts)) return nullptr;
    return output.release();
}
