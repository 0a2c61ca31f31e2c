// The package files of an unattended run: for a package of the right length
// the four text files, as without options (u%02d.txt, i%02d.txt,
// u%02d_old.txt, i%02d_old.txt, 2400 lines each), in the run's folder; for a
// package of the wrong length none.
//
// Each file is created new through the claimed folder (run_folder.h): a name
// that exists, a link planted there included, fails the package and is left
// as it is. A package is written whole or leaves none of its files: when
// one can't be created or written (a full disk), those of its files the
// package created are removed again.
#pragma once

#include "output/output_files.h"
#include "acquisition/package_output.h"
#include "output/run_folder.h"

class text_output final : public package_output {
public:
    // folder must outlive the output.
    explicit text_output(const run_folder &folder) : folder_(folder) {}
    ~text_output() override;
    text_output(const text_output &) = delete;
    text_output &operator=(const text_output &) = delete;

    // Creates the four files, writes them whole and closes them.
    bool put(const package_facts &facts, const decoded_package *decoded) override;
    // The u file of the package put last ("u03.txt").
    const char *file_of_last_package() const override { return names_[0]; }

private:
    static constexpr int FILE_COUNT = 4;
    static constexpr int NAME_SIZE = 32;  // "u%02d_old.txt" with any int
    bool create(int k, const char *name_format, int number);
    void remove_created();
    const run_folder &folder_;
    output_file direct_u_, direct_i_, old_u_, old_i_;  // about 125 KB of lines, kept for the run
    output_file *const files_[FILE_COUNT] = {&direct_u_, &direct_i_, &old_u_, &old_i_};
    char names_[FILE_COUNT][NAME_SIZE] = {};  // the names in the folder of the package's files
    bool created_[FILE_COUNT] = {};           // which of them this package created
};
