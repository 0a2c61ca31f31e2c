// The text of an errno value, safe to take from any thread (strerror shares
// one buffer among all threads). Holds the text itself, so that a temporary
// can be passed straight to a printf-like call: error_text(e).text.
#pragma once

#include <cstdio>
#include <cstring>

struct error_text {
    char text[128];

    explicit error_text(int error) {
        text[0] = '\0';
#ifdef _WIN32
        if (strerror_s(text, sizeof text, error) != 0) text[0] = '\0';
#else
        keep(strerror_r(error, text, sizeof text), error);
#endif
        if (text[0] == '\0') std::snprintf(text, sizeof text, "error %d", error);
    }

private:
    // strerror_r comes in two kinds: the XSI one fills the buffer and
    // returns 0 on success; the GNU one returns the text, which may lie
    // elsewhere (a static string).
    void keep(int result, int /*error*/) {
        if (result != 0) text[0] = '\0';
    }
    void keep(const char *result, int /*error*/) {
        if (result != nullptr && result != text) std::snprintf(text, sizeof text, "%s", result);
    }
};
