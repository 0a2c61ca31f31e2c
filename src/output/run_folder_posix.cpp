/*
 * Keeps a run's folder open as a descriptor and does all work on its files relative to it, so the
 * path matters only in make() and open(). Failing calls hand errno back through *error, saved
 * before any cleanup call can overwrite it.
 */
#include "output/run_folder.h"

#include <cerrno>
#include <dirent.h>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

run_folder::~run_folder() {
    if (fd_ >= 0) ::close(fd_);
}

bool run_folder::make(const std::string &path, int *error) {
    if (::mkdir(path.c_str(), 0777) == 0) return true;
    *error = errno;
    return false;
}

bool run_folder::open(const std::string &path, bool follow_link, int *error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        *error = errno;
        return false;
    }
    // The old folder is let go only once the new one is open, so a failed open() leaves the object
    // as it was.
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    path_ = path;
    return true;
}

bool run_folder::is_open() const { return fd_ >= 0; }

bool run_folder::names(std::vector<std::string> *names, int *error) const {
    // A descriptor of its own: closedir closes it, and the listing starts
    // at the beginning whatever was read before.
    const int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *const dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (dir == nullptr) {
        *error = errno;
        // fdopendir takes the descriptor over only when it succeeds; until then it has to be
        // closed here.
        if (fd >= 0) ::close(fd);
        return false;
    }
    names->clear();
    errno = 0;
    while (const dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names->push_back(name);
        // readdir returns null both at the end and on an error, and only errno tells them apart.
        // It is cleared before each call, since push_back may have set it.
        errno = 0;
    }
    const int read_error = errno;
    ::closedir(dir);
    if (read_error != 0) {
        *error = read_error;
        return false;
    }
    return true;
}

std::FILE *run_folder::create_file(const char *name, int *error) const {
    // O_EXCL makes an existing name fail with EEXIST, so the unlinkat below can only remove a file
    // made here.
    const int fd = ::openat(fd_, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        *error = errno;
        return nullptr;
    }
    std::FILE *const file = ::fdopen(fd, "w");
    if (file == nullptr) {
        *error = errno;
        ::close(fd);
        ::unlinkat(fd_, name, 0);
        return nullptr;
    }
    // Unbuffered, so each write reaches the file at once and run_file_size sees it. It must come
    // before any other use of the stream.
    std::setvbuf(file, nullptr, _IONBF, 0);
    return file;
}

bool run_folder::remove_file(const char *name) const { return ::unlinkat(fd_, name, 0) == 0; }

bool run_folder::replace_file(const char *from, const char *to, int *error) const {
    if (::renameat(fd_, from, fd_, to) == 0) return true;
    *error = errno;
    return false;
}

std::int64_t run_file_size(std::FILE *file) {
    struct stat st {};
    if (::fstat(::fileno(file), &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

bool run_file_cut(std::FILE *file, std::int64_t size) {
    std::clearerr(file);
    const int fd = ::fileno(file);
    // ftruncate leaves the file position alone; without the seek after it, the next write would
    // leave a gap of zeros.
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) return false;
    return ::fseeko(file, static_cast<off_t>(size), SEEK_SET) == 0;
}
