/*
 * Ends a list with one check: fflush shows late failures, ferror those of earlier writes.
 */
#include <cerrno>

#include "driver/device_list.h"
#include "platform/error_text.h"

int finish_device_list(std::FILE *out) {
    if (std::fflush(out) == 0 && std::ferror(out) == 0) return 0;
    std::fprintf(stderr, "uiacq: cannot write the device list: %s\n", error_text(errno).text);
    return 1;
}
