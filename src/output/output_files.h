// The four output files of a package, in a folder (./data without options)
// which must exist: it is never created here.
//
//   "u%02d.txt", "i%02d.txt"          direct samples, lines "%d \n"
//   "u%02d_old.txt", "i%02d_old.txt"  old decoder's samples, lines "%d\n"
//
// Files are opened with mode "w" (text: a line ends with CR LF on Windows).
// A file's lines are formatted into its own buffer, which holds all of
// them, and written in one go when the file is finished; then it is flushed
// and closed. Every failure to create, write, flush or close a file is
// reported as one line on standard error naming the file and the operating
// system's reason.
#pragma once

#include <cstdio>

#include "decoding/frame_layout.h"
#include "decoding/sample_lines.h"

// The folder of a run without options, and the names in a folder.
constexpr const char *DATA_FOLDER = "./data";
constexpr const char *DIRECT_U_NAME = "u%02d.txt";
constexpr const char *DIRECT_I_NAME = "i%02d.txt";
constexpr const char *OLD_U_NAME = "u%02d_old.txt";
constexpr const char *OLD_I_NAME = "i%02d_old.txt";

// Room for a folder of up to OUTPUT_FOLDER_SIZE_MAX characters, a slash and
// any of the names above with any int.
constexpr int OUTPUT_FOLDER_SIZE_MAX = 4000;
constexpr int OUTPUT_NAME_SIZE = OUTPUT_FOLDER_SIZE_MAX + 32;
struct output_file {
    std::FILE *stream = nullptr;  // unbuffered: the lines are written whole
    char name[OUTPUT_NAME_SIZE] = {};
    sample_lines lines;  // the file's text, written when it is finished
};

// Forms the name folder + "/" + name_format with number (the folder is taken
// as it is, never as a format), opens it with mode "w" and empties its lines.
// False (and a line on standard error) when it can't be created, or when the
// folder is longer than OUTPUT_FOLDER_SIZE_MAX.
bool output_file_create(output_file &file, const char *folder, const char *name_format, int number);

// If the file is open: writes its lines in one go, flushes and closes it.
// False (and a line on standard error) when the write, the flush or the
// close failed: the file may then lack lines.
bool output_file_finish(output_file &file);

// Closes the file if it is open, without looking at errors: for a file that
// is abandoned (left empty) because the run ends.
void output_file_abandon(output_file &file);

// Adds line k ("%d \n") of both direct files for k = 0..2399: u[k] to
// direct_u's lines, then i[k] to direct_i's.
void write_direct_lines(const sample_array &u, const sample_array &i, output_file &direct_u,
                        output_file &direct_i);

// Adds line k ("%d\n") of both old files for k = 0..2399: u_old[k] to
// old_u's lines, then i_old[k] to old_i's.
void write_old_lines(const sample_array &u_old, const sample_array &i_old, output_file &old_u, output_file &old_i);
