#include "read_packages.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "decoding.h"
#include "output_files.h"

namespace {

// Everything one read_packages call owns, alive for the whole call.
struct receiver {
    FT_HANDLE *handle;
    package_buffer package;
    std::int32_t fill_index = -1;  // -1: hunting; else index of the last byte stored
    std::int32_t package_number = 0;
    std::uint8_t last_byte = 0;
    std::uint32_t receive_count = 0;
    std::uint32_t transmit_count = 0;
    std::uint32_t event_status = 0;
    std::uint32_t returned_count = 0;
    FT_STATUS status = FT_OK;

    sample_array u_samples;
    sample_array i_samples;
    package_ints old_ints;

    output_file direct_u, direct_i, old_u, old_i;
};

void say(const char *format, unsigned value) {
    std::printf(format, value);
    std::fflush(stdout);
}

bool bytes_waiting(receiver &r) {
    r.status = FT_GetStatus(*r.handle, &r.receive_count, &r.transmit_count, &r.event_status);
    return r.status == FT_OK && r.receive_count != 0;
}

// One read of one byte into last_byte; true when a byte was delivered. The
// count is cleared first, so that a failed call that leaves it alone can't
// pass for a delivered byte.
bool read_one_byte(receiver &r) {
    r.returned_count = 0;
    r.status = FT_Read(*r.handle, &r.last_byte, 1, &r.returned_count);
    return r.returned_count == 1;
}

// Hunting: one attempt to find the start byte.
void hunt(receiver &r) {
    if (!bytes_waiting(r)) return;
    if (!read_one_byte(r) || r.status != FT_OK) return;
    if (r.last_byte == START_BYTE) {
        r.fill_index = 0;
        r.package[0] = r.last_byte;
        say("start_byte = 0x%X\n", r.last_byte);
    }
}

// Collecting: stores bytes until the stop byte, a read that delivers
// nothing, or a byte for which the buffer has no room (the package is then
// one byte too long and fails the length test; that byte is not stored).
void collect(receiver &r) {
    while (r.last_byte != STOP_BYTE) {
        if (!bytes_waiting(r)) continue;
        if (!read_one_byte(r)) return;
        ++r.fill_index;
        if (r.fill_index == PACKAGE_SIZE) return;
        r.package[r.fill_index] = r.last_byte;
    }
}

// Closes whatever is still open when the run ends; such files stay empty.
int end_run(receiver &r, int result) {
    output_file_abandon(r.old_i);
    output_file_abandon(r.old_u);
    output_file_abandon(r.direct_i);
    output_file_abandon(r.direct_u);
    return result;
}

// The steps after a collection. Returns -1 to go on hunting, else the result
// of read_packages.
int package_steps(receiver &r) {
    say(" stop_byte = 0x%X\n", r.last_byte);
    std::printf("Package number = %d: %d bytes was readed\n", r.package_number + 1, r.fill_index + 1);
    std::fflush(stdout);

    if (!output_file_create(r.direct_u, DIRECT_U_NAME, r.package_number) ||
        !output_file_create(r.direct_i, DIRECT_I_NAME, r.package_number))
        return end_run(r, READ_PACKAGES_FILE_ERROR);
    ++r.package_number;
    if (r.fill_index != PACKAGE_SIZE - 1) return end_run(r, READ_PACKAGES_WRONG_LENGTH);
    r.fill_index = -1;

    decode_direct(r.package, r.u_samples, r.i_samples);
    copy_package(r.package, r.old_ints);

    const int file_number = r.package_number - 1;
    if (!output_file_create(r.old_u, OLD_U_NAME, file_number) ||
        !output_file_create(r.old_i, OLD_I_NAME, file_number))
        return end_run(r, READ_PACKAGES_FILE_ERROR);
    decode_old(r.old_ints, r.old_u.lines, r.old_i.lines);
    const bool old_i_ok = output_file_finish(r.old_i);
    const bool old_u_ok = output_file_finish(r.old_u);
    if (!old_i_ok || !old_u_ok) return end_run(r, READ_PACKAGES_FILE_ERROR);

    std::memset(r.package, 0, sizeof r.package);

    write_direct_lines(r.u_samples, r.i_samples, r.direct_u, r.direct_i);
    const bool direct_i_ok = output_file_finish(r.direct_i);
    const bool direct_u_ok = output_file_finish(r.direct_u);
    if (!direct_i_ok || !direct_u_ok) return end_run(r, READ_PACKAGES_FILE_ERROR);
    return -1;
}

}  // namespace

int read_packages(FT_HANDLE *handle) {
    // About 140 KB of working storage, set up once for the whole call.
    receiver r{};
    r.handle = handle;
    r.fill_index = -1;
    std::memset(r.package, 0, sizeof r.package);
    for (;;) {
        if (r.fill_index < 0) {
            hunt(r);
            continue;
        }
        collect(r);
        const int result = package_steps(r);
        if (result >= 0) return result;
    }
}
