// What uiacq prints on standard output, as the tests expect it (with "\n"
// line ends, as printed).
#pragma once

#include <cstdio>
#include <string>

namespace console_texts {

inline const std::string PROMPT = "Press any key...\n";
inline const std::string NO_DEVICES = " No devices are connected= \n";

inline std::string device_count(int count) {
    return " The number of devices = " + std::to_string(count) + " \n";
}
inline const std::string COUNT_1 = device_count(1);

// The three messages of one collection: the start byte, the byte that ended
// it, and the package's ordinal (from 1) and length.
inline std::string announced(int ordinal, int length, unsigned stop = 0xFF) {
    char text[160];
    std::snprintf(text, sizeof text, "start_byte = 0xF0\n stop_byte = 0x%X\nPackage number = %d: %d bytes was readed\n",
                  stop, ordinal, length);
    return text;
}

// The text with CR LF line ends, as a Windows console program writes it to a
// file.
inline std::string with_crlf(const std::string &text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

}  // namespace console_texts
