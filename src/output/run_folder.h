// The folder an unattended run has claimed, and the files it creates there.
//
// The folder is opened once (POSIX: O_DIRECTORY, and O_NOFOLLOW unless its
// own name is a link the user gave) and every file of the run is created
// through that descriptor, exclusively and without following a link (O_CREAT|O_EXCL|
// O_NOFOLLOW; Windows: CREATE_NEW by the folder's path). A name that exists
// is never opened, truncated or replaced: its creation fails with EEXIST.
// Renaming the folder's path or planting links in it while the run goes on
// can't make the run write anywhere else.
//
// Files are text streams as fopen's mode "w" makes them (CR LF line ends on
// Windows).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class run_folder {
public:
    run_folder() = default;
    ~run_folder();  // closes the folder; its files stay
    run_folder(const run_folder &) = delete;
    run_folder &operator=(const run_folder &) = delete;

    // Creates the last component of path (its parents must exist). True when
    // it was created; false, with errno's value in *error, when it wasn't
    // (EEXIST when something of that name is there).
    static bool make(const std::string &path, int *error);
    // Opens the folder at path; a link in its last component is followed
    // only when follow_link. False, with errno's value in *error, when it
    // can't be opened or is no folder (ELOOP or ENOTDIR for a link not
    // followed).
    bool open(const std::string &path, bool follow_link, int *error);
    bool is_open() const;
    // The folder as it was given, for messages and for outputs that can
    // only be created by a path.
    const std::string &path() const { return path_; }
    // The names in the folder (without "." and ".."); false, with errno's
    // value in *error, when they can't be read.
    bool names(std::vector<std::string> *names, int *error) const;

    // Creates name (no slash) in the folder as a new, empty file, opened
    // unbuffered for writing as text. Null, with errno's value in *error,
    // when it can't be (EEXIST when the name exists, a link included).
    std::FILE *create_file(const char *name, int *error) const;
    // Removes name from the folder (a link itself, never what it names).
    // False when it can't be.
    bool remove_file(const char *name) const;
    // Renames from over to in the folder in one step (to, if there, is
    // replaced; a link named to is replaced itself, never followed). False,
    // with errno's value in *error, when it can't be.
    bool replace_file(const char *from, const char *to, int *error) const;

#if !defined(_WIN32)
    int descriptor() const { return fd_; }  // -1 when not open
#endif

private:
    std::string path_;
#if !defined(_WIN32)
    int fd_ = -1;
#else
    bool open_ = false;
#endif
};

// The size of the file stream's file as it stands (its streams are
// unbuffered), -1 when it can't be told.
std::int64_t run_file_size(std::FILE *file);
// Cuts the file back to size and moves its stream there, forgetting its
// error: what a failed write left past size goes. False when it can't be.
bool run_file_cut(std::FILE *file, std::int64_t size);
