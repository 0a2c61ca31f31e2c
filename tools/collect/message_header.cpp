/*
 * Parses the JSON object that describes a message into a message_header, checking types and ranges
 * on the way. json_reader walks the text once with a single cursor; its methods move that cursor
 * forward and return false on a mistake, and the first mistake's text is the one reported.
 * parse_message_header loops over the keys, sends each known one to the matching reader method,
 * passes over the rest, and finally checks that nothing follows the object and that the required
 * fields were there.
 */
#include "message_header.h"

#include <cstring>
#include <limits>

namespace {

// A reader over the text, one JSON value at a time.
struct json_reader {
    // at never passes end, and the text need not end in a NUL, so each read of *at has to be
    // preceded by a check against end.
    const char *at;
    const char *end;
    std::string error;

    // Keeps the first message, which is the most exact one: for {1:2} string() says "a text is
    // expected", and the caller's later "a bad object" doesn't replace it. Returning false lets a
    // check end in "|| fail(...)".
    bool fail(const char *what) {
        if (error.empty()) error = what;
        return false;
    }
    void blanks() {
        while (at < end && (*at == ' ' || *at == '\t' || *at == '\n' || *at == '\r')) ++at;
    }
    // A mismatch is no error here and sets no message, since callers also use this to probe for an
    // optional ',' or closing bracket. Blanks are consumed either way.
    bool take(char c) {
        blanks();
        if (at < end && *at == c) {
            ++at;
            return true;
        }
        return false;
    }
    // Appends one code point as one to four bytes, six bits in each byte after the first. 0xE9
    // gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
    static void put_utf8(std::uint32_t code, std::string *out) {
        if (code < 0x80) {
            *out += static_cast<char>(code);
        } else if (code < 0x800) {
            *out += static_cast<char>(0xC0 | (code >> 6));
            *out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            *out += static_cast<char>(0xE0 | (code >> 12));
            *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            *out += static_cast<char>(0xF0 | (code >> 18));
            *out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    // Needs exactly four hex digits of either case. It sets no message, so the caller must call
    // fail; the cursor may then stand in the middle of the digits, which is harmless because a
    // failure ends the parse.
    bool hex4(std::uint32_t *code) {
        if (end - at < 4) return false;
        *code = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = *at++;
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0) return false;
            *code = *code * 16 + static_cast<std::uint32_t>(digit);
        }
        return true;
    }
    // Reads a quoted text and decodes its escapes into *out. Bytes from 0x80 up are copied as they
    // are, without a check that they form valid UTF-8. After a failure *out may hold the part read
    // so far.
    bool string(std::string *out) {
        if (!take('"')) return fail("a text is expected");
        out->clear();
        while (at < end && *at != '"') {
            const char c = *at++;
            if (static_cast<unsigned char>(c) < 0x20) return fail("a control byte in a text");
            if (c != '\\') {
                *out += c;
                continue;
            }
            // A backslash as the very last byte leaves the loop with at == end, so it is reported
            // below as a text that does not end.
            if (at == end) break;
            const char e = *at++;
            switch (e) {
            case '"': case '\\': case '/': *out += e; break;
            case 'b': *out += '\b'; break;
            case 'f': *out += '\f'; break;
            case 'n': *out += '\n'; break;
            case 'r': *out += '\r'; break;
            case 't': *out += '\t'; break;
            case 'u': {
                std::uint32_t code = 0;
                if (!hex4(&code)) return fail("a bad \\u escape");
                if (code >= 0xD800 && code < 0xDC00) {
                    std::uint32_t low = 0;
                    if (end - at < 2 || at[0] != '\\' || at[1] != 'u') return fail("a lone surrogate");
                    at += 2;
                    if (!hex4(&low) || low < 0xDC00 || low >= 0xE000) return fail("a lone surrogate");
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                }
                put_utf8(code, out);
                break;
            }
            default: return fail("a bad escape");
            }
        }
        if (at == end) return fail("a text does not end");
        ++at;
        return true;
    }
    // A whole number that fits in 64 bits, signed or not.
    bool integer(std::int64_t *value, std::uint64_t *unsigned_value, bool *negative) {
        // The result comes back in two forms, because neither 64-bit type holds the whole range:
        // *unsigned_value is the magnitude without its sign, and *value is the signed number, or 0
        // when a positive one doesn't fit. Callers must look at *negative and the magnitude before
        // they trust *value.
        blanks();
        *negative = at < end && *at == '-';
        if (*negative) ++at;
        if (at == end || *at < '0' || *at > '9') return fail("a number is expected");
        std::uint64_t n = 0;
        while (at < end && *at >= '0' && *at <= '9') {
            const auto digit = static_cast<std::uint64_t>(*at++ - '0');
            // Tested before multiplying, as the product would wrap silently. With n at
            // 1844674407370955161 a last digit of 5 still fits and gives the 64-bit maximum; a 6
            // is refused.
            if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return fail("a number too large");
            n = n * 10 + digit;
        }
        // Without this, 1.5 would be read as 1 and the error would only show up at the next comma.
        if (at < end && (*at == '.' || *at == 'e' || *at == 'E')) return fail("a whole number is expected");
        constexpr auto INT64_LIMIT = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        if (*negative) {
            // The negative side reaches one further than the positive. That lowest value,
            // -9223372036854775808, is written out below because its magnitude can't be cast to
            // int64_t and negated.
            if (n > INT64_LIMIT + 1) return fail("a number too large");
            *value = n == INT64_LIMIT + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(n);
        } else {
            *value = n > INT64_LIMIT ? 0 : static_cast<std::int64_t>(n);
        }
        *unsigned_value = n;
        return true;
    }
    // Any value, passed over.
    bool skip(int depth) {
        // Each level of nesting is a recursive call, so the limit bounds the stack that a header
        // can use. The outermost value has depth 0.
        if (depth > 32) return fail("nested too deep");
        blanks();
        if (at == end) return fail("a value is expected");
        if (*at == '"') {
            std::string ignored;
            return string(&ignored);
        }
        if (*at == '{' || *at == '[') {
            const char close = *at == '{' ? '}' : ']';
            ++at;
            if (take(close)) return true;
            // A comma commits to another element, so [1,] fails: skip finds ']' where a value has
            // to be.
            do {
                if (close == '}') {
                    std::string key;
                    if (!string(&key) || !take(':')) return fail("a bad object");
                }
                if (!skip(depth + 1)) return false;
            } while (take(','));
            return take(close) || fail("a bad object or array");
        }
        for (const char *word : {"true", "false", "null"}) {
            const std::size_t length = std::strlen(word);
            // Compares only the word's own length. In "truex" the word passes and the x then fails
            // where a comma or closing bracket is expected.
            if (static_cast<std::size_t>(end - at) >= length && std::memcmp(at, word, length) == 0) {
                at += length;
                return true;
            }
        }
        // A number of any form.
        const char *start = at;
        while (at < end && (std::strchr("+-.eE0123456789", *at) != nullptr)) ++at;
        // At least one character must have been consumed; otherwise the byte here starts no value
        // at all.
        return at != start || fail("a value is expected");
    }
};

}  // namespace

// *header is reset first and filled as the keys are read, so after a false return it may be half
// filled and must not be used. *error is written only on failure.
bool parse_message_header(const char *text, std::size_t size, message_header *header, std::string *error) {
    json_reader in{text, text + size, {}};
    *header = message_header{};
    // One bit for each required field, collected in seen and compared with the table at the end.
    // Optional number fields pass 0 as their bit, which marks nothing.
    enum : unsigned { SEQ = 1, NUMBER = 2, STATUS = 4, START = 8, STOP = 16, BYTES = 32, SKIPPED = 64, RUN = 128 };
    unsigned seen = 0;
    bool ok = in.take('{');
    if (!ok) in.fail("no JSON object");
    if (ok && !in.take('}')) {
        do {
            std::string key;
            if (!in.string(&key) || !in.take(':')) {
                ok = in.fail("a bad object");
                break;
            }
            // Fresh for each key, so that no number is carried over from the key before.
            std::int64_t value = 0;
            std::uint64_t unsigned_value = 0;
            bool negative = false;
            const auto number = [&](unsigned bit) {
                seen |= bit;
                return in.integer(&value, &unsigned_value, &negative);
            };
            // The sign needs its own test because unsigned_value is only the magnitude: -1 would
            // otherwise pass as 1.
            const auto count = [&](unsigned bit, std::uint64_t max) {
                return number(bit) && ((!negative && unsigned_value <= max) || in.fail("a count out of range"));
            };
            // Negative numbers were already limited by integer(). A positive one above the signed
            // maximum comes back with value 0, so the magnitude is what has to be tested.
            const auto signed_number = [&](unsigned bit) {
                return number(bit) && ((negative || unsigned_value <= static_cast<std::uint64_t>(
                                                                         std::numeric_limits<std::int64_t>::max())) ||
                                       in.fail("a number out of range"));
            };
            // Keys may come in any order, and of a key given twice the last value stays. The
            // fields are assigned even when the check failed, which matters little since ok then
            // ends the loop.
            if (key == "seq") {
                ok = count(SEQ, std::numeric_limits<std::uint64_t>::max());
                header->seq = unsigned_value;
            } else if (key == "number") {
                ok = signed_number(NUMBER) && ((value >= std::numeric_limits<std::int32_t>::min() &&
                                                value <= std::numeric_limits<std::int32_t>::max()) ||
                                               in.fail("a package number out of range"));
                header->facts.number = static_cast<std::int32_t>(value);
            } else if (key == "status") {
                seen |= STATUS;
                std::string status;
                ok = in.string(&status);
                if (ok && status == "written") header->facts.status = package_status::written;
                else if (ok && status == "wrong_length") header->facts.status = package_status::wrong_length;
                else ok = in.fail("a status that is neither written nor wrong_length");
            } else if (key == "start_ns") {
                ok = signed_number(START);
                header->facts.start_ns = value;
            } else if (key == "stop_ns") {
                ok = signed_number(STOP);
                header->facts.stop_ns = value;
            } else if (key == "bytes") {
                ok = count(BYTES, std::numeric_limits<std::uint32_t>::max());
                header->facts.bytes = static_cast<std::uint32_t>(unsigned_value);
            } else if (key == "skipped") {
                ok = count(SKIPPED, std::numeric_limits<std::uint64_t>::max());
                header->facts.skipped = unsigned_value;
            } else if (key == "malformed") {
                // Optional: when the key is absent, the default from message_header{} stays.
                ok = count(0, std::numeric_limits<std::uint32_t>::max());
                header->facts.malformed = static_cast<std::uint32_t>(unsigned_value);
            } else if (key == "run") {
                seen |= RUN;
                ok = in.string(&header->run);
            } else if (key == "device") {
                ok = in.string(&header->device);
            } else if (key == "program") {
                ok = in.string(&header->program);
            } else if (key == "device_port") {
                ok = in.string(&header->device_port);
            } else if (key == "device_serial") {
                ok = in.string(&header->device_serial);
            } else if (key == "run_start_ns") {
                ok = signed_number(0);
                header->run_start_ns = value;
                // Lets collected_run::create tell a given start, even 0, from an absent one.
                header->has_run_start = true;
            } else if (key == "baud_rate") {
                ok = count(0, std::numeric_limits<std::uint32_t>::max());
                header->baud_rate = static_cast<std::uint32_t>(unsigned_value);
            } else {
                // An unknown key is no mistake, so a header with additional fields still parses,
                // provided their values can be passed over.
                ok = in.skip(0);
            }
        } while (ok && in.take(','));
        if (ok && !in.take('}')) ok = in.fail("a bad object");
    }
    if (ok) {
        in.blanks();
        // Only blanks may follow the closing brace; a second object or stray bytes make the whole
        // header fail.
        if (in.at != in.end) ok = in.fail("more after the object");
    }
    const struct {
        unsigned bit;
        const char *name;
    } required[] = {{SEQ, "seq"},   {NUMBER, "number"}, {STATUS, "status"},   {START, "start_ns"},
                    {STOP, "stop_ns"}, {BYTES, "bytes"},  {SKIPPED, "skipped"}, {RUN, "run"}};
    for (const auto &field : required) {
        // Reports the first missing field in table order, so {} gives "no seq". fail copies the
        // text, so the temporary string may go afterwards.
        if (ok && (seen & field.bit) == 0) ok = in.fail((std::string("no ") + field.name).c_str()) ;
    }
    if (!ok) *error = in.error;
    return ok;
}
