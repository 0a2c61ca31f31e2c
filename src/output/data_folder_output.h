// The package files of the program without options: for every package the
// four text files of output_files.h in a folder that must exist (./data),
// opened with mode "w", so that a run replaces an earlier run's files number
// by number. In this order, as the steps of the program have always been:
//   1. the direct files u%02d.txt and i%02d.txt are created;
//   2. a package of the wrong length ends there: both stay empty;
//   3. the old files u%02d_old.txt and i%02d_old.txt are created, written
//      whole and closed (i first);
//   4. the direct files are written whole and closed (i first).
// A file that can't be created or written fails the package (one line on
// standard error): the files it created stay as they are, those still open
// are closed.
#pragma once

#include "output/output_files.h"
#include "acquisition/package_output.h"

class data_folder_output final : public package_output {
public:
    // folder must outlive the output.
    explicit data_folder_output(const char *folder) : folder_(folder) {}
    ~data_folder_output() override;
    data_folder_output(const data_folder_output &) = delete;
    data_folder_output &operator=(const data_folder_output &) = delete;

    bool put(const package_facts &facts, const decoded_package *decoded) override;

private:
    bool fail();  // closes what is open; false
    const char *folder_;
    output_file direct_u_, direct_i_, old_u_, old_i_;  // about 140 KB with their lines
};
