#include "text_output.h"

#include "decoding.h"

text_output::~text_output() {
    output_file_abandon(old_i_);
    output_file_abandon(old_u_);
    output_file_abandon(direct_i_);
    output_file_abandon(direct_u_);
}

bool text_output::put(const package_facts &facts, const decoded_package *decoded) {
    if (decoded == nullptr) return true;
    const char *const folder = folder_.c_str();
    const int number = facts.number;
    if (!output_file_create(direct_u_, folder, DIRECT_U_NAME, number) ||
        !output_file_create(direct_i_, folder, DIRECT_I_NAME, number) ||
        !output_file_create(old_u_, folder, OLD_U_NAME, number) ||
        !output_file_create(old_i_, folder, OLD_I_NAME, number)) {
        // Files already created stay empty, as when a run without options
        // fails there.
        output_file_abandon(old_u_);
        output_file_abandon(direct_i_);
        output_file_abandon(direct_u_);
        return false;
    }
    decode_old(decoded->old_ints, old_u_.lines, old_i_.lines);
    write_direct_lines(decoded->u, decoded->i, direct_u_, direct_i_);
    // Every file is finished, even after one failed, so none stays open.
    const bool old_i_ok = output_file_finish(old_i_);
    const bool old_u_ok = output_file_finish(old_u_);
    const bool direct_i_ok = output_file_finish(direct_i_);
    const bool direct_u_ok = output_file_finish(direct_u_);
    return old_i_ok && old_u_ok && direct_i_ok && direct_u_ok;
}
