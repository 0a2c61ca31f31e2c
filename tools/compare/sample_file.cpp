#include "sample_file.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "platform/error_text.h"

namespace {

// The longest line in either format is "-2147483648 \r" (13 characters); a
// line is kept up to this length, which is enough to show what is wrong.
constexpr std::size_t KEPT_LINE = 40;
constexpr std::size_t READ_CHUNK = 64 * 1024;

// A line being assembled across read chunks: its first KEPT_LINE characters
// and its full length.
struct line_buffer {
    char text[KEPT_LINE];
    std::size_t length = 0;

    void append(const char *data, std::size_t n) {
        if (length < KEPT_LINE) {
            const std::size_t room = KEPT_LINE - length;
            std::memcpy(text + length, data, n < room ? n : room);
        }
        length += n;
    }
    std::string_view kept() const { return {text, length < KEPT_LINE ? length : KEPT_LINE}; }
};

// The line as it stands in the file, every byte outside printable ASCII
// shown as \xNN (a byte above 0x7F alone is no character, and the kept part
// may end inside one).
std::string printable(const line_buffer &line) {
    std::string out;
    for (const char c : line.kept()) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F || c == '"' || c == '\\') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    if (line.length > KEPT_LINE) out += "...";
    return out;
}

// The sample of a line whose "\n" is gone: a "\r" left before it is the
// Windows line end, and a line too long to be kept whole is no sample.
bool parse_kept_line(const line_buffer &line, line_format format, std::int32_t &value) {
    if (line.length > KEPT_LINE) return false;
    std::string_view text = line.kept();
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    return parse_sample_line(text, format, value);
}

}  // namespace

bool parse_sample_line(std::string_view line, line_format format, std::int32_t &value) {
    if (format == line_format::direct) {
        if (line.empty() || line.back() != ' ') return false;
        line.remove_suffix(1);
    }
    // from_chars takes no '+', no blank and no base prefix; what it leaves to
    // be checked is the leading zero that "%d" never writes.
    const std::size_t first_digit = !line.empty() && line[0] == '-' ? 1 : 0;
    if (line.size() > first_digit + 1 && line[first_digit] == '0') return false;
    if (first_digit == 1 && line.size() == 2 && line[1] == '0') return false;  // "-0"
    const char *end = line.data() + line.size();
    const auto [stop, ec] = std::from_chars(line.data(), end, value);
    return ec == std::errc() && stop == end;
}

file_check read_sample_file(const std::string &path, line_format format, sample_array &values) {
    file_check check;
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) {
        check.status = file_status::cannot_open;
        check.detail = error_text(errno).text;
        return check;
    }

    static char chunk[READ_CHUNK];
    line_buffer line;
    bool any_byte = false;
    auto finish_line = [&]() -> bool {
        std::int32_t value = 0;
        if (!parse_kept_line(line, format, value)) {
            check.status = file_status::bad_line;
            check.line = check.line_count;
            check.detail = printable(line);
            return false;
        }
        if (check.line_count < SAMPLE_COUNT) values[check.line_count] = value;
        ++check.line_count;
        line.length = 0;
        return true;
    };

    bool good = true;
    while (good) {
        const std::size_t n = std::fread(chunk, 1, sizeof chunk, file);
        if (n == 0) break;
        any_byte = true;
        const char *p = chunk;
        const char *const end = chunk + n;
        while (p < end) {
            const auto *newline = static_cast<const char *>(std::memchr(p, '\n', end - p));
            if (!newline) {
                line.append(p, end - p);
                break;
            }
            line.append(p, newline - p);
            p = newline + 1;
            if (!finish_line()) {
                good = false;
                break;
            }
        }
    }
    if (good && std::ferror(file)) {
        check.status = file_status::read_error;
        check.detail = error_text(errno).text;
        good = false;
    }
    std::fclose(file);
    if (!good) return check;

    if (!any_byte) {
        check.status = file_status::empty;
    } else if (line.length > 0) {
        // The last line was cut short, or its line end lost: report it as
        // such, or as a bad line when what there is isn't even a number.
        check.line = check.line_count;
        std::int32_t value = 0;
        if (parse_kept_line(line, format, value)) {
            check.status = file_status::missing_line_end;
        } else {
            check.status = file_status::bad_line;
            check.detail = printable(line);
        }
    } else if (check.line_count != SAMPLE_COUNT) {
        check.status = file_status::wrong_line_count;
    }
    return check;
}

std::string describe_file_check(const file_check &check, line_format format) {
    char text[160];
    switch (check.status) {
    case file_status::ok:
        return "ok";
    case file_status::cannot_open:
        return "cannot open: " + check.detail;
    case file_status::read_error:
        return "cannot read: " + check.detail;
    case file_status::empty:
        return "empty file";
    case file_status::bad_line:
        return "line " + std::to_string(check.line) + ": \"" + check.detail + "\" is not " +
               (format == line_format::direct ? "a number followed by one space (\"%d \")"
                                              : "a number (\"%d\")");
    case file_status::missing_line_end:
        return "line " + std::to_string(check.line) + ": no line end (file cut short?)";
    case file_status::wrong_line_count:
        std::snprintf(text, sizeof text, "%ld lines, expected %d", check.line_count, SAMPLE_COUNT);
        return text;
    }
    return "unknown problem";
}
