// What marks a module's entry point, the one symbol plugin.h looks up in it:
// exported from the DLL on Windows, visible from the shared object elsewhere
// (the modules are built with every other symbol hidden).
#pragma once

#if defined(_WIN32)
#define UIACQ_MODULE_ENTRY __declspec(dllexport)
#else
#define UIACQ_MODULE_ENTRY __attribute__((visibility("default")))
#endif
