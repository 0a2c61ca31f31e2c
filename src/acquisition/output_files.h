// The four output files of a package, under ./data/ (which must exist: it
// is never created here).
//
//   "./data/u%02d.txt", "./data/i%02d.txt"          direct samples, lines "%d \n"
//   "./data/u%02d_old.txt", "./data/i%02d_old.txt"  old decoder's samples, lines "%d\n"
//
// Files are opened with mode "w" (text: a line ends with CR LF on Windows),
// written through buffered streams and flushed and closed once. Every
// failure to create, write, flush or close a file is reported as one line on
// standard error naming the file and the operating system's reason.
#pragma once

#include <cstdio>

#include "frame_layout.h"

constexpr const char *DIRECT_U_NAME = "./data/u%02d.txt";
constexpr const char *DIRECT_I_NAME = "./data/i%02d.txt";
constexpr const char *OLD_U_NAME = "./data/u%02d_old.txt";
constexpr const char *OLD_I_NAME = "./data/i%02d_old.txt";

// Room for any of the names above with any int.
constexpr int OUTPUT_NAME_SIZE = 48;
// Room for a whole file (2400 lines of at most "-2147483648 \r\n"), so that
// its lines reach the disk in one write at the flush, where a failure and
// its reason are seen.
constexpr int OUTPUT_BUFFER_SIZE = 36 * 1024;

struct output_file {
    std::FILE *stream = nullptr;
    char name[OUTPUT_NAME_SIZE] = {};
    char buffer[OUTPUT_BUFFER_SIZE];
};

// Forms the name from name_format and number and opens it with mode "w".
// False (and a line on standard error) when it can't be created.
bool output_file_create(output_file &file, const char *name_format, int number);

// Flushes and closes the file if it is open. False (and a line on standard
// error) when anything written to it since it was created failed, or the
// flush or the close failed: the file may then lack lines.
bool output_file_finish(output_file &file);

// Closes the file if it is open, without looking at errors: for a file that
// is abandoned (left empty) because the run ends.
void output_file_abandon(output_file &file);

// Writes line k of both direct files for k = 0..2399: u[k] into direct_u,
// then i[k] into direct_i.
void write_direct_lines(const sample_array &u, const sample_array &i, output_file &direct_u,
                        output_file &direct_i);
