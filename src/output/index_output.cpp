#include "index_output.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include "error_text.h"

namespace {

const char *status_name(package_status status) {
    return status == package_status::written ? "written" : "wrong_length";
}

}  // namespace

void format_utc(std::int64_t utc_ns, char (&text)[UTC_TEXT_SIZE]) {
    using namespace std::chrono;
    const sys_time<microseconds> t{duration_cast<microseconds>(nanoseconds(utc_ns))};
    const sys_days day = floor<days>(t);
    const year_month_day date{day};
    const hh_mm_ss<microseconds> time{t - day};
    std::snprintf(text, UTC_TEXT_SIZE, "%04d-%02u-%02uT%02d:%02d:%02d.%06lldZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()), static_cast<long long>(time.subseconds().count()));
}

index_output::~index_output() {
    if (file_ != nullptr) std::fclose(file_);
}

bool index_output::create(const std::string &folder) {
    path_ = folder + "/" + INDEX_NAME;
    errno = 0;
    file_ = std::fopen(path_.c_str(), "w");
    if (file_ == nullptr) {
        std::fprintf(stderr, "uiacq: cannot create %s: %s\n", path_.c_str(), error_text(errno != 0 ? errno : EIO).text);
        std::fflush(stderr);
        return false;
    }
    std::fputs("package,start_utc,stop_utc,bytes,skipped,status\n", file_);
    return check_written();
}

bool index_output::put(const package_facts &facts, const decoded_package * /*decoded*/) {
    char start[UTC_TEXT_SIZE];
    char stop[UTC_TEXT_SIZE];
    format_utc(facts.start_ns, start);
    format_utc(facts.stop_ns, stop);
    std::fprintf(file_, "%d,%s,%s,%u,%llu,%s\n", static_cast<int>(facts.number), start, stop,
                 static_cast<unsigned>(facts.bytes), static_cast<unsigned long long>(facts.skipped),
                 status_name(facts.status));
    return check_written();
}

// Flushes the rows written so far; false (and a line) when any of them or
// the flush failed.
bool index_output::check_written() {
    errno = 0;
    if (std::fflush(file_) == 0 && std::ferror(file_) == 0) return true;
    const int error = errno != 0 ? errno : EIO;
    std::fprintf(stderr, "uiacq: cannot write %s: %s\n", path_.c_str(), error_text(error).text);
    std::fflush(stderr);
    std::clearerr(file_);
    return false;
}
