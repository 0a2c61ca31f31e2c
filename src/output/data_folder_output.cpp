/*
 * Writes one package per call through four output_file members reused from call to call, so each
 * path out of put leaves them finished or abandoned.
 */
#include "output/data_folder_output.h"

data_folder_output::~data_folder_output() { fail(); }

// Runs at any stage and from the destructor, so output_file_abandon has to accept a file never
// created or already finished.
bool data_folder_output::fail() {
    output_file_abandon(old_i_);
    output_file_abandon(old_u_);
    output_file_abandon(direct_i_);
    output_file_abandon(direct_u_);
    return false;
}

bool data_folder_output::put(const package_facts &facts, const decoded_package *decoded) {
    const int number = facts.number;
    if (!output_file_create(direct_u_, folder_, DIRECT_U_NAME, number) ||
        !output_file_create(direct_i_, folder_, DIRECT_I_NAME, number))
        return fail();
    // A package without decoded data is no failure: true is returned.
    if (decoded == nullptr) {
        output_file_abandon(direct_i_);
        output_file_abandon(direct_u_);
        return true;
    }

    if (!output_file_create(old_u_, folder_, OLD_U_NAME, number) ||
        !output_file_create(old_i_, folder_, OLD_I_NAME, number))
        return fail();
    write_old_lines(decoded->u_old, decoded->i_old, old_u_, old_i_);
    // Both files are finished before either result is tested; joined by &&, a failed i would skip
    // finishing u.
    const bool old_i_ok = output_file_finish(old_i_);
    const bool old_u_ok = output_file_finish(old_u_);
    if (!old_i_ok || !old_u_ok) return fail();

    write_direct_lines(decoded->u, decoded->i, direct_u_, direct_i_);
    const bool direct_i_ok = output_file_finish(direct_i_);
    const bool direct_u_ok = output_file_finish(direct_u_);
    if (!direct_i_ok || !direct_u_ok) return fail();
    return true;
}
