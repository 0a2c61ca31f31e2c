// Fuzz target: uiacq-compare's reading of one data file.
//
// Input: byte 0 chooses the format (bit 0 clear: a direct file, set: an old
// file); the rest is the file's content. The file is read as uiacq-compare
// reads it. Either it is accepted, and then it is exactly the 2400 lines that
// uiacq writes for the samples read (each with "\n" or "\r\n"), and compares;
// or the problem is described in one line of printable text, which the
// program prints after the file's name, with a line number within the file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_check.h"
#include "sample_comparison.h"
#include "sample_file.h"

namespace {

// 40 bytes of the line kept, each shown in at most 4 characters, and the
// sentence around them.
constexpr std::size_t LONGEST_DESCRIPTION = 256;

struct scratch_file {
    std::string path;
    scratch_file() {
        const char *tmp = std::getenv("TMPDIR");
        path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/uiacq-fuzz-compare-XXXXXX";
        const int fd = mkstemp(path.data());
        FUZZ_CHECK(fd >= 0, "mkstemp %s failed", path.c_str());
        close(fd);
    }
    ~scratch_file() { unlink(path.c_str()); }
    scratch_file(const scratch_file &) = delete;
    scratch_file &operator=(const scratch_file &) = delete;
};

// The file as uiacq would have written the samples, with the file's own line
// ends where it has "\r\n".
bool is_written_form(const std::uint8_t *data, std::size_t size, line_format format, const sample_array &values) {
    std::size_t at = 0;
    char line[16];
    for (const std::int32_t value : values) {
        const int n = std::snprintf(line, sizeof line, format == line_format::direct ? "%d " : "%d", value);
        for (int c = 0; c < n; ++c, ++at)
            if (at >= size || data[at] != static_cast<std::uint8_t>(line[c])) return false;
        if (at < size && data[at] == '\r') ++at;
        if (at >= size || data[at] != '\n') return false;
        ++at;
    }
    return at == size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static scratch_file file;
    static sample_array values;
    if (size == 0) return 0;
    const line_format format = (data[0] & 1) != 0 ? line_format::old : line_format::direct;
    ++data;
    --size;

    std::FILE *f = std::fopen(file.path.c_str(), "wb");
    FUZZ_CHECK(f != nullptr, "cannot write %s", file.path.c_str());
    FUZZ_CHECK(std::fwrite(data, 1, size, f) == size && std::fclose(f) == 0, "cannot write %s", file.path.c_str());

    const file_check check = read_sample_file(file.path, format, values);
    if (check.status == file_status::ok) {
        FUZZ_CHECK(check.line_count == SAMPLE_COUNT, "accepted with %ld lines", check.line_count);
        FUZZ_CHECK(is_written_form(data, size, format, values), "accepted, but not as uiacq writes the samples read");
        const channel_comparison same = compare_samples(values, values);
        FUZZ_CHECK(same.lines == SAMPLE_COUNT && same.differing == 0 && same.first_differing_line == NO_DIFFERING_LINE &&
                       same.max_abs_difference == 0,
                   "a file compared with itself differs");
        return 0;
    }

    const std::string text = describe_file_check(check, format);
    FUZZ_CHECK(!text.empty() && text.size() <= LONGEST_DESCRIPTION, "description of %zu characters", text.size());
    for (const char c : text)
        FUZZ_CHECK(c >= 0x20 && c < 0x7F, "description with the character 0x%02X: %s", static_cast<unsigned char>(c),
                   text.c_str());
    if (check.status == file_status::bad_line || check.status == file_status::missing_line_end)
        FUZZ_CHECK(check.line >= 0 && check.line <= check.line_count, "line %ld of %ld lines", check.line,
                   check.line_count);
    return 0;
}
