// Parts of the program that live in modules of their own (shared objects),
// loaded only when a run needs them: what they link (HDF5's library and the
// dozens it pulls in) then costs nothing to a run that does not.
#pragma once

#include <string>

// The address of symbol in the program's module file_name, loaded on first
// use and never unloaded. The module is looked for beside the running
// program (a build folder), then in the folder the program installs its
// modules into, relative to the program's own (UIACQ_MODULE_DIR, e.g.
// ../lib/uiacq/modules). On Windows (plugin_windows.cpp) it is looked for
// beside the program only, and what it imports in its own folder and the
// system's, never in the working folder or on PATH. Null when it can't be
// loaded or lacks the symbol, with the reason in *error.
void *plugin_symbol(const char *file_name, const char *symbol, std::string *error);
