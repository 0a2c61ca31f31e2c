// The output folder of an unattended run: its name, expanded once at the
// start; the refusal of a folder that holds an earlier run's files; its
// creation.
#pragma once

#include <ctime>
#include <string>

// pattern with %Y %m %d %H %M %S replaced by the fields of local (a local
// time, or UTC for a run with --utc) and %% by %. False, with error set, for any other field or a lone %
// at the end: the other strftime fields can bring blanks or slashes into a
// path.
bool expand_folder_name(const std::string &pattern, const std::tm &local, std::string *folder,
                        std::string *error);

// True when folder can take a run: it does not exist, or it is a folder
// that holds no package files (uNN.txt, iNN.txt, uNN_old.txt, iNN_old.txt),
// no index.csv and no HDF5 file (*.h5). Otherwise false, with why in
// *error. Nothing is changed.
bool output_folder_is_free(const std::string &folder, std::string *error);

// Creates folder with its parents where missing. False, with the reason in
// *error, when it can't be.
bool create_output_folder(const std::string &folder, std::string *error);

// Whether name is that of a package file: [ui] then two or more digits,
// then ".txt" or "_old.txt".
bool is_package_file_name(const std::string &name);
