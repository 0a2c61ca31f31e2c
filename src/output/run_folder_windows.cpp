/*
 * Does the run folder's work on Windows, where the folder is kept as a path and a flag instead of
 * an open handle. Each file operation joins the path and the name anew, so a relative path depends
 * on the current directory staying the same. Windows errors are turned into errno values, so
 * callers handle both platforms alike.
 */
#include "output/run_folder.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace {

// errno's value for a Windows error, as far as the run's messages need it.
int errno_of(DWORD error) {
    switch (error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_ACCESS_DENIED: return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_DIRECTORY: return ENOTDIR;
    // Any error not listed, a sharing violation for example, is reported as EIO.
    default: return EIO;
    }
}

}  // namespace

run_folder::~run_folder() = default;

bool run_folder::make(const std::string &path, int *error) {
    if (CreateDirectoryA(path.c_str(), nullptr) != 0) return true;
    *error = errno_of(GetLastError());
    return false;
}

bool run_folder::open(const std::string &path, bool follow_link, int *error) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        *error = errno_of(GetLastError());
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        *error = ENOTDIR;
        return false;
    }
    // The attributes are those of the link itself, not of its target, so a link to a folder passes
    // the directory test above and is caught here. Every kind of reparse point is refused,
    // junctions included.
    if (!follow_link && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
#if defined(ELOOP)
        *error = ELOOP;
#else
        *error = ENOTDIR;
#endif
        return false;
    }
    path_ = path;
    open_ = true;
    return true;
}

bool run_folder::is_open() const { return open_; }

bool run_folder::names(std::vector<std::string> *names, int *error) const {
    // The list is emptied first, so after a failure it holds only the names read before it.
    names->clear();
    WIN32_FIND_DATAA found;
    const HANDLE find = FindFirstFileA((path_ + "\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) {
        *error = errno_of(GetLastError());
        return false;
    }
    do {
        const std::string name = found.cFileName;
        if (name != "." && name != "..") names->push_back(name);
    } while (FindNextFileA(find, &found) != 0);
    // Read before FindClose, which may change the last error. FindNextFileA returns 0 at the end
    // as well as on failure, and ERROR_NO_MORE_FILES marks the ordinary end.
    const DWORD last = GetLastError();
    FindClose(find);
    if (last != ERROR_NO_MORE_FILES) {
        *error = errno_of(last);
        return false;
    }
    return true;
}

std::FILE *run_folder::create_file(const char *name, int *error) const {
    const std::string path = path_ + "\\" + name;
    // CREATE_NEW fails when the name exists. While the file is open, others may read, rename or
    // delete it, but not open it for writing.
    const HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *error = errno_of(GetLastError());
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_TEXT);
    if (fd < 0) {
        *error = EIO;
        // The handle still belongs to this function here. Once _open_osfhandle has succeeded, the
        // descriptor owns it and _close closes both, so calling CloseHandle as well would be
        // wrong.
        CloseHandle(handle);
        DeleteFileA(path.c_str());
        return nullptr;
    }
    std::FILE *const file = _fdopen(fd, "w");
    if (file == nullptr) {
        *error = errno != 0 ? errno : EIO;
        _close(fd);
        DeleteFileA(path.c_str());
        return nullptr;
    }
    std::setvbuf(file, nullptr, _IONBF, 0);
    return file;
}

bool run_folder::remove_file(const char *name) const {
    return DeleteFileA((path_ + "\\" + name).c_str()) != 0;
}

bool run_folder::replace_file(const char *from, const char *to, int *error) const {
    // Without MOVEFILE_REPLACE_EXISTING an existing target would make the move fail.
    // MOVEFILE_WRITE_THROUGH holds the return back until the move is on the disk.
    if (MoveFileExA((path_ + "\\" + from).c_str(), (path_ + "\\" + to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) {
        return true;
    }
    *error = errno_of(GetLastError());
    return false;
}

std::int64_t run_file_size(std::FILE *file) {
    return _filelengthi64(_fileno(file));
}

bool run_file_cut(std::FILE *file, std::int64_t size) {
    std::clearerr(file);
    // _chsize_s returns 0 on success and doesn't move the file position, hence the seek that
    // follows.
    if (_chsize_s(_fileno(file), size) != 0) return false;
    return _fseeki64(file, size, SEEK_SET) == 0;
}
