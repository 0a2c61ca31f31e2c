#include "platform/plugin.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <vector>

namespace {

// A wide string as UTF-8, for messages.
std::string utf8(const std::wstring &text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                      nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// The folder of the running program, with a closing backslash; empty when
// not known.
std::wstring program_folder() {
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            const std::wstring exe(path.data(), n);
            const std::size_t slash = exe.find_last_of(L"\\/");
            return slash == std::wstring::npos ? std::wstring() : exe.substr(0, slash + 1);
        }
        if (path.size() >= 32768) return {};
        path.resize(path.size() * 2);
    }
}

// The system's text for error, on one line.
std::string system_text(DWORD error) {
    wchar_t *text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::wstring message = n > 0 && text != nullptr ? std::wstring(text, n) : std::wstring();
    if (text != nullptr) LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ' ||
                                message.back() == L'.'))
        message.pop_back();
    for (wchar_t &c : message)
        if (c == L'\r' || c == L'\n') c = L' ';
    return message.empty() ? "error " + std::to_string(error) : utf8(message) + " (error " + std::to_string(error) + ")";
}

}  // namespace

// On Windows the modules sit beside the program (the zip's one folder). The
// module is loaded by its full path, and the DLLs it imports (HDF5's) are
// looked for in its own folder and the system's only: never in the working
// folder or on PATH, where anyone could have put a DLL of that name.
void *plugin_symbol(const char *file_name, const char *symbol, std::string *error) {
    const std::wstring folder = program_folder();
    if (folder.empty()) {
        *error = std::string("cannot find the program's own folder for ") + file_name + ": " +
                 system_text(GetLastError());
        return nullptr;
    }
    const std::string name(file_name);
    const std::wstring path = folder + std::wstring(name.begin(), name.end());
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        *error = std::string(file_name) + " is not beside the program in " + utf8(folder);
        return nullptr;
    }
    HMODULE module =
        LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) {
        const DWORD why = GetLastError();
        *error = utf8(path) + ": " + system_text(why);
        // The module is there: what is missing is a DLL it imports.
        if (why == ERROR_MOD_NOT_FOUND) *error += ", a DLL it needs is neither beside it nor the system's";
        return nullptr;
    }
    // The module stays loaded for the rest of the run.
    void *address = reinterpret_cast<void *>(GetProcAddress(module, symbol));
    if (address == nullptr) *error = utf8(path) + ": no " + symbol;
    return address;
}
