#include "output/text_output.h"

#include <cerrno>
#include <cstring>

#include "platform/error_text.h"

text_output::~text_output() {
    for (output_file *file : files_) output_file_abandon(*file);
}

// Creates file k of the package, named by name_format with number, through
// the folder. False (and a line) when it can't be.
bool text_output::create(int k, const char *name_format, int number) {
    output_file &file = *files_[k];
    file.lines.size = 0;
    std::snprintf(names_[k], NAME_SIZE, name_format, number);
    std::snprintf(file.name, sizeof file.name, "%s/%s", folder_.path().c_str(), names_[k]);
    int error = 0;
    file.stream = folder_.create_file(names_[k], &error);
    if (file.stream == nullptr) {
        std::fprintf(stderr, "uiacq: cannot create %s: %s\n", file.name, error_text(error).text);
        std::fflush(stderr);
        return false;
    }
    created_[k] = true;
    return true;
}

// Closes the package's files and removes those it created.
void text_output::remove_created() {
    for (int k = 0; k < FILE_COUNT; ++k) {
        output_file_abandon(*files_[k]);
        if (created_[k]) folder_.remove_file(names_[k]);
        created_[k] = false;
    }
}

bool text_output::put(const package_facts &facts, const decoded_package *decoded) {
    if (decoded == nullptr) return true;
    const int number = facts.number;
    std::memset(created_, 0, sizeof created_);
    if (!create(0, DIRECT_U_NAME, number) || !create(1, DIRECT_I_NAME, number) || !create(2, OLD_U_NAME, number) ||
        !create(3, OLD_I_NAME, number)) {
        remove_created();
        return false;
    }
    write_old_lines(decoded->u_old, decoded->i_old, old_u_, old_i_);
    write_direct_lines(decoded->u, decoded->i, direct_u_, direct_i_);
    // Every file is finished, even after one failed, so none stays open.
    bool ok = true;
    for (int k = FILE_COUNT - 1; k >= 0; --k) ok = output_file_finish(*files_[k]) && ok;
    if (!ok) {
        remove_created();
        return false;
    }
    return true;
}
