// Reading one output file of uiacq strictly: exactly SAMPLE_COUNT lines, line
// k holding the sample of frame k as "%d" writes it (an optional minus sign and
// the digits, no leading zero, no "-0"), followed by one space in a direct file
// and by nothing in an old file, then the line end: "\n", or "\r\n" as the
// program writes it on Windows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "decoding/frame_layout.h"

enum class line_format { direct, old };

// Parses one line without its line end ("\n" or "\r\n" already removed).
// True, with the sample in value, only for a line in the given format.
bool parse_sample_line(std::string_view line, line_format format, std::int32_t &value);

enum class file_status {
    ok,
    cannot_open,       // detail: the system's reason
    read_error,        // detail: the system's reason
    empty,             // no byte at all
    bad_line,          // line: the first line not in the format; detail: its start
    missing_line_end,  // line: the last line, which has no line end
    wrong_line_count,  // line_count: the lines the file has
};

struct file_check {
    file_status status = file_status::ok;
    long line = -1;       // counted from 0, as the frames are
    long line_count = 0;  // the lines read
    std::string detail;
};

// Reads the file at path into values. The result is ok only when the file
// holds exactly SAMPLE_COUNT lines, each in the format and with its line end;
// otherwise it names the first problem. Reading stops at a bad line; past
// SAMPLE_COUNT lines it goes on only to count (and check) them.
file_check read_sample_file(const std::string &path, line_format format, sample_array &values);

// What is wrong, as one line of text for a person (no file name, no line end):
// "empty file", "line 17: \"12a \" is not a number followed by one space", ...
std::string describe_file_check(const file_check &check, line_format format);
