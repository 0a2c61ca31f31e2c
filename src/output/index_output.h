// index.csv of an unattended run: a header row, then one row per package the
// run took in, written and flushed as soon as the package's files are whole
// or it was rejected:
//
//   package,start_utc,stop_utc,bytes,skipped,status,malformed,file
//   0,2026-12-15T17:40:12.123456Z,2026-12-15T17:40:12.376112Z,24002,0,written,0,u00.txt
//
// package is the file number; the times are when the package's first and
// last byte came off the port, in UTC with microseconds; bytes its length;
// skipped the bytes dropped while hunting for its start byte; status
// "written" or "wrong_length"; malformed the package's malformed channel
// groups (a payload byte with bit 7 set; 0 for one of the wrong length);
// file the name of the file in the folder that holds the package, as the
// package output tells it (its u file, or its HDF5 part), empty for a
// package of the wrong length.
//
// The file is the first the run creates in its folder, exclusively: when it
// exists, another run has the folder. A row is written whole or not at all:
// when a write fails (a full disk), the file is cut back to the rows before,
// so it always ends with a whole row.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "acquisition/package_output.h"
#include "output/run_folder.h"

constexpr const char *INDEX_NAME = "index.csv";

class index_output final : public package_output {
public:
    index_output() = default;
    ~index_output() override;
    index_output(const index_output &) = delete;
    index_output &operator=(const index_output &) = delete;

    // Creates index.csv in folder with its header row. False (and a line on
    // standard error) when it can't be created or written; *taken (when
    // given) is then true when the file was there: another run has the
    // folder.
    bool create(const run_folder &folder, bool *taken = nullptr);
    bool put(const package_facts &facts, const decoded_package *decoded) override;
    // The output whose file_of_last_package fills the file column (put
    // before the index, so it has the package); none: the column is empty.
    void take_file_names_from(const package_output *holder) { holder_ = holder; }
    // Whether create made the file (even when its header then failed).
    bool created() const { return file_ != nullptr; }

private:
    bool write_row(const char *row, std::size_t size);
    std::FILE *file_ = nullptr;
    const package_output *holder_ = nullptr;
    std::int64_t whole_size_ = 0;  // the file's size up to its last whole row
    std::string path_;
};

// "2026-12-15T17:40:12.123456Z": utc_ns (nanoseconds since 1970, UTC) to the
// microsecond, truncated (27 characters for the years 0 to 9999). The room
// is more, for any int the fields may hold.
constexpr std::size_t UTC_TEXT_SIZE = 64;
void format_utc(std::int64_t utc_ns, char (&text)[UTC_TEXT_SIZE]);
