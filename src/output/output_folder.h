// The output folder of an unattended run: its name, expanded once at the
// start; the refusal of a folder that holds an earlier run's files; its
// claim, which no other run or link can share; and its release by a run
// that ended before it had anything to keep.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "output/run_folder.h"

// pattern with %Y %m %d %H %M %S replaced by the fields of local (a local
// time, or UTC for a run with --utc) and %% by %. False, with error set, for any other field or a lone %
// at the end: the other strftime fields can bring blanks or slashes into a
// path.
bool expand_folder_name(const std::string &pattern, const std::tm &local, std::string *folder,
                        std::string *error);

// What the folder of a run is when the run starts.
enum class folder_found {
    missing,  // nothing of that name: the run creates it
    folder,   // a folder
    link,     // a link to a folder, which the user gave
};

// True when folder can take a run: it does not exist, or it is a folder (or
// a link to one) that holds no file of a run (is_run_file_name). Otherwise
// false, with why in *error. *found says which. Nothing is changed.
bool output_folder_is_free(const std::string &folder, std::string *error, folder_found *found = nullptr);

// The folder a run has claimed, and the folders the claim created (its
// parents where missing and the folder itself), outermost first.
struct claimed_folder {
    run_folder folder;
    std::vector<std::string> created;
};

// Claims folder for a run, as output_folder_is_free found it at the start
// (found). A folder that was missing is created by its last component
// (mkdir, with the parents it lacks); when something of its name is there
// by now (another run's folder, a link) it is refused. A folder that was
// there is taken as it is now. Either way the folder is then opened once,
// never through a link in its name unless the user gave that link, and must
// hold no file of a run at that moment. The claim is made whole by the
// run's first file, index.csv, created through the folder exclusively right
// after (index_output): of two runs given one folder, the second's creation
// fails and it goes no further. False, with why in *error (the folder
// named), when it is refused or can't be created or opened.
bool claim_output_folder(const std::string &folder, folder_found found, claimed_folder *claimed, std::string *error);

// For a run that ends before its first package: with run_files, removes
// the run's files from the folder it claimed (the names is_run_file_name
// knows: the claim found none, and its index.csv kept any other run out);
// then the folders the claim created, innermost first, where they are
// empty. The folder is left as the run found it. Without run_files (a claim
// that failed, maybe to another run) only the empty folders go.
void release_output_folder(claimed_folder &claimed, bool run_files);

// Whether name is that of a package file: [ui] then two or more digits,
// then ".txt" or "_old.txt".
bool is_package_file_name(const std::string &name);
// Whether name is that of a file a run writes: a package file, index.csv,
// run.json (or its replacement in the making) or an HDF5 file (*.h5).
bool is_run_file_name(const std::string &name);
