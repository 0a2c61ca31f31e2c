/*
 * Creates the HDF5 reader, either by calling the linked-in factory (UIACQ_HDF5_LINKED) or by
 * looking the factory up by name in the module at run time.
 */
#include "hdf5_reader.h"

#if !defined(UIACQ_HDF5_LINKED)
#include "platform/plugin.h"
#endif

std::unique_ptr<hdf5_reader> make_hdf5_reader(std::string &error) {
#if defined(UIACQ_HDF5_LINKED)
    (void)error;
    return std::unique_ptr<hdf5_reader>(uiacq_compare_hdf5_reader_create());
#else
    std::string reason;
    // The pointer type comes from the declaration in hdf5_reader.h, so a changed signature there
    // is followed here.
    auto *const create = reinterpret_cast<decltype(&uiacq_compare_hdf5_reader_create)>(
        plugin_symbol(COMPARE_HDF5_MODULE_FILE, COMPARE_HDF5_MODULE_ENTRY, &reason));
    if (create == nullptr) {
        error = std::string("HDF5 support is not installed (install ") + COMPARE_HDF5_PACKAGE + "): " + reason;
        return nullptr;
    }
    return std::unique_ptr<hdf5_reader>(create());
#endif
}
