/*
 * Writes samples to text files through a buffer per file. output_file_create opens the file and
 * empties the buffer, the two write functions append lines to it, and output_file_finish writes it
 * out and closes. output_file_abandon closes and drops the buffered lines instead. Both closing
 * functions set the stream to null, so a further call of either does nothing.
 */
#include "output/output_files.h"

#include <cerrno>
#include <cstring>

#include "platform/error_text.h"

namespace {

void report(const output_file &file, const char *what, int error) {
    std::fprintf(stderr, "uiacq: cannot %s %s: %s\n", what, file.name, error_text(error).text);
    std::fflush(stderr);
}

}  // namespace

bool output_file_create(output_file &file, const char *folder, const char *name_format, int number) {
    file.lines.size = 0;
    const std::size_t folder_size = std::strlen(folder);
    if (folder_size > static_cast<std::size_t>(OUTPUT_FOLDER_SIZE_MAX)) {
        std::snprintf(file.name, sizeof file.name, "%.40s...", folder);
        report(file, "create a file in", ENAMETOOLONG);
        return false;
    }
    // Only name_format is formatted, into the room after the slash: folder "./data" and number 7
    // put "u07.txt" at offset 7, for "./data/u07.txt".
    std::memcpy(file.name, folder, folder_size);
    file.name[folder_size] = '/';
    std::snprintf(file.name + folder_size + 1, sizeof file.name - folder_size - 1, name_format, number);
    errno = 0;
    file.stream = std::fopen(file.name, "w");
    if (file.stream == nullptr) {
        report(file, "create", errno != 0 ? errno : EIO);
        return false;
    }
    // The lines are written in one call; a buffer of the stream's own would
    // only copy them once more (and be allocated per file).
    std::setvbuf(file.stream, nullptr, _IONBF, 0);
    return true;
}

bool output_file_finish(output_file &file) {
    if (file.stream == nullptr) return true;
    int error = 0;  // the reason of the first failure
    const std::size_t size = file.lines.size;
    errno = 0;
    bool ok = size == 0 || std::fwrite(file.lines.text, 1, size, file.stream) == size;
    // A failed write leaves the stream's error flag set, also one made to
    // the stream directly.
    if (!ok || std::ferror(file.stream) != 0) {
        ok = false;
        // This is 0 when the flag comes from an earlier write to the stream, as errno was cleared
        // above; the report then says EIO.
        error = errno;
    }
    errno = 0;
    if (std::fflush(file.stream) != 0) {
        // A later reason counts only when nothing failed before or the earlier failure gave none.
        if (ok || error == 0) error = errno;
        ok = false;
    }
    errno = 0;
    if (std::fclose(file.stream) != 0) {
        if (ok || error == 0) error = errno;
        ok = false;
    }
    // fclose ends the stream even when it fails, so the pointer must not be used again.
    file.stream = nullptr;
    file.lines.size = 0;
    if (!ok) report(file, "write", error != 0 ? error : EIO);
    return ok;
}

void output_file_abandon(output_file &file) {
    if (file.stream == nullptr) return;
    std::fclose(file.stream);
    file.stream = nullptr;
    file.lines.size = 0;
}

// Lines are appended, so this belongs once between create and finish: a buffer has room for one
// file's lines.
void write_direct_lines(const sample_array &u, const sample_array &i, output_file &direct_u,
                        output_file &direct_i) {
    for (int k = 0; k < SAMPLE_COUNT; ++k) {
        append_sample_line(direct_u.lines, u[k], " \n");
        append_sample_line(direct_i.lines, i[k], " \n");
    }
}

void write_old_lines(const sample_array &u_old, const sample_array &i_old, output_file &old_u, output_file &old_i) {
    for (int k = 0; k < SAMPLE_COUNT; ++k) {
        append_sample_line(old_u.lines, u_old[k], "\n");
        append_sample_line(old_i.lines, i_old[k], "\n");
    }
}
