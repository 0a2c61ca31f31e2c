/*
 * Locates a module from the running executable's own path, tries two folders in order and returns
 * the symbol from the first module that loads and has it. A candidate that fails leaves its reason
 * and the search goes on, so *error is written only when neither delivers.
 */
#include "platform/plugin.h"

#include <climits>
#include <dlfcn.h>
#include <unistd.h>

namespace {

// The folder of the running program, with a closing slash; empty when not
// known.
std::string program_folder() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    const std::string exe(path, static_cast<std::size_t>(n));
    const std::size_t slash = exe.rfind('/');
    return slash == std::string::npos ? std::string() : exe.substr(0, slash + 1);
}

}  // namespace

void *plugin_symbol(const char *file_name, const char *symbol, std::string *error) {
    const std::string folder = program_folder();
    const std::string candidates[] = {folder + file_name,
                                      folder + UIACQ_MODULE_DIR + "/" + file_name};
    std::string reasons;
    for (const std::string &path : candidates) {
        // With the program's folder unknown the candidates are relative; skipping them keeps
        // dlopen from searching the library path or the working folder.
        if (path.empty() || path[0] != '/' || access(path.c_str(), F_OK) != 0) continue;
        // RTLD_NOW makes an unresolved function fail here, with a reason to report, not at its
        // first call.
        void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            const char *why = dlerror();
            reasons += (reasons.empty() ? "" : "; ") + std::string(why != nullptr ? why : path.c_str());
            continue;
        }
        void *address = dlsym(module, symbol);
        if (address != nullptr) return address;
        reasons += (reasons.empty() ? "" : "; ") + path + ": no " + symbol;
    }
    *error = reasons.empty() ? std::string(file_name) + " is neither beside the program nor in " + folder +
                                   UIACQ_MODULE_DIR
                             : reasons;
    return nullptr;
}
