/*
 * Keeps a run's package index as CSV text. create opens the file through the run folder and writes
 * the header, and each put turns one package's facts into a row. Both end in write_row, which uses
 * file_ unchecked, so create must have made the file before the first put. whole_size_ links the
 * rows: a good write moves it forward, and a failed one cuts the file back to it.
 */
#include "output/index_output.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/error_text.h"

namespace {

const char *status_name(package_status status) {
    return status == package_status::written ? "written" : "wrong_length";
}

}  // namespace

void format_utc(std::int64_t utc_ns, char (&text)[UTC_TEXT_SIZE]) {
    using namespace std::chrono;
    const sys_time<microseconds> t{duration_cast<microseconds>(nanoseconds(utc_ns))};
    // floor rounds towards the earlier day, so a time before 1970 still gets a time of day that
    // isn't negative: -1 s is day -1 at 23:59:59.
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

bool index_output::create(const run_folder &folder, bool *taken) {
    path_ = folder.path() + "/" + INDEX_NAME;
    int error = 0;
    file_ = folder.create_file(INDEX_NAME, &error);
    // Only EEXIST means another run; a missing permission, say, leaves *taken false.
    if (taken != nullptr) *taken = file_ == nullptr && error == EEXIST;
    if (file_ == nullptr) {
        if (error == EEXIST) {
            std::fprintf(stderr, "uiacq: %s: another run took the folder meanwhile (its %s is there); %s\n",
                         folder.path().c_str(), INDEX_NAME, "give another folder, e.g. --data 'runs/%Y%m%d-%H%M%S'");
        } else {
            std::fprintf(stderr, "uiacq: cannot create %s: %s\n", path_.c_str(), error_text(error).text);
        }
        std::fflush(stderr);
        return false;
    }
    static const char HEADER[] = "package,start_utc,stop_utc,bytes,skipped,status,malformed,file\n";
    return write_row(HEADER, sizeof HEADER - 1);
}

bool index_output::put(const package_facts &facts, const decoded_package * /*decoded*/) {
    char start[UTC_TEXT_SIZE];
    char stop[UTC_TEXT_SIZE];
    format_utc(facts.start_ns, start);
    format_utc(facts.stop_ns, stop);
    const char *file = facts.status == package_status::written && holder_ != nullptr ? holder_->file_of_last_package()
                                                                                     : "";
    // The row can't be cut short: two times of at most 63 characters, a file name capped at 64,
    // and at most 71 for the numbers, the status, the commas and the newline make 261 of 384
    // bytes. So size is also the length that write_row may read.
    char row[6 * UTC_TEXT_SIZE];
    const int size = std::snprintf(row, sizeof row, "%d,%s,%s,%u,%llu,%s,%u,%.*s\n", static_cast<int>(facts.number),
                                   start, stop, static_cast<unsigned>(facts.bytes),
                                   static_cast<unsigned long long>(facts.skipped), status_name(facts.status),
                                   static_cast<unsigned>(facts.malformed), static_cast<int>(UTC_TEXT_SIZE), file);
    return write_row(row, static_cast<std::size_t>(size));
}

// Writes the row in one go (the stream is unbuffered); when that fails, cuts
// the file back to its last whole row. False (and a line) then.
bool index_output::write_row(const char *row, std::size_t size) {
    errno = 0;
    if (std::fwrite(row, 1, size, file_) == size && std::fflush(file_) == 0 && std::ferror(file_) == 0) {
        const std::int64_t now = run_file_size(file_);
        if (now >= 0) whole_size_ = now;
        return true;
    }
    // Taken before fprintf can change errno. It was cleared above, so 0 here means the failure
    // gave no reason, and EIO is reported.
    const int error = errno != 0 ? errno : EIO;
    std::fprintf(stderr, "uiacq: cannot write %s: %s\n", path_.c_str(), error_text(error).text);
    std::fflush(stderr);
    run_file_cut(file_, whole_size_);
    return false;
}
