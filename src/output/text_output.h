// The package files of an unattended run: for a package of the right length
// the four text files, as without options (u%02d.txt, i%02d.txt,
// u%02d_old.txt, i%02d_old.txt, 2400 lines each), in the run's folder; for a
// package of the wrong length none.
#pragma once

#include <string>

#include "output_files.h"
#include "package_output.h"

class text_output final : public package_output {
public:
    explicit text_output(std::string folder) : folder_(std::move(folder)) {}
    ~text_output() override;
    text_output(const text_output &) = delete;
    text_output &operator=(const text_output &) = delete;

    // Creates the four files, writes them whole and closes them.
    bool put(const package_facts &facts, const decoded_package *decoded) override;

private:
    std::string folder_;
    output_file direct_u_, direct_i_, old_u_, old_i_;  // about 125 KB of lines, kept for the run
};
