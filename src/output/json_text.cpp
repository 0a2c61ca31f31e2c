#include "output/json_text.h"

#include <cstdint>
#include <cstdio>

namespace {

// The length of the valid UTF-8 sequence at s[k], 0 when there is none.
std::size_t utf8_length(const std::string &s, std::size_t k) {
    struct form {
        unsigned char first, last;  // the lead byte's range
        std::size_t length;
        std::uint32_t least;        // the least code point of that length
        unsigned char payload;      // the lead byte's bits of the code point
    };
    constexpr form FORMS[] = {{0xC2, 0xDF, 2, 0x80, 0x1F}, {0xE0, 0xEF, 3, 0x800, 0x0F}, {0xF0, 0xF4, 4, 0x10000, 0x07}};
    const auto byte = [&](std::size_t n) { return static_cast<unsigned char>(s[n]); };
    const unsigned char lead = byte(k);
    for (const form &f : FORMS) {
        if (lead < f.first || lead > f.last) continue;
        if (k + f.length > s.size()) return 0;
        std::uint32_t code = lead & f.payload;
        for (std::size_t n = 1; n < f.length; ++n) {
            if ((byte(k + n) & 0xC0U) != 0x80U) return 0;
            code = (code << 6) | (byte(k + n) & 0x3FU);
        }
        // No overlong form, no surrogate, nothing past U+10FFFF.
        if (code < f.least || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
        return f.length;
    }
    return 0;
}

}  // namespace

std::string json_string(const std::string &text) {
    std::string out = "\"";
    for (std::size_t k = 0; k < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[k]);
        if (c >= 0x80) {
            const std::size_t length = utf8_length(text, k);
            if (length != 0) out.append(text, k, length);
            else out += "\xEF\xBF\xBD";
            k += length != 0 ? length : 1;
            continue;
        }
        ++k;
        switch (c) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        default: break;
        }
        if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}
