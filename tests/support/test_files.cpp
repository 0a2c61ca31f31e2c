// The portable half of the test helpers: folders, files and text.
#include "test_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace test_support {

namespace fs = std::filesystem;

// create_directory returns true only when it made the folder itself. A name that exists already
// gives false, so the loop tries another one and never adopts (and later deletes) a folder that
// belongs to someone else.
temp_dir::temp_dir() {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "uiacq-test-%08x%08x", random(), random());
        const fs::path candidate = fs::temp_directory_path() / name;
        std::error_code ec;
        if (fs::create_directory(candidate, ec)) {
            path_ = candidate.generic_string();
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

temp_dir::~temp_dir() {
    std::error_code ec;
    // The error_code form keeps the destructor from throwing; what can't be removed is left behind
    // silently.
    fs::remove_all(path_, ec);
}

// The old directory is stored before the change. If the change throws, the destructor does not
// run, and nothing needs undoing.
scoped_chdir::scoped_chdir(const std::string &dir) : previous_(fs::current_path().string()) {
    fs::current_path(dir);
}

scoped_chdir::~scoped_chdir() {
    std::error_code ec;
    fs::current_path(previous_, ec);
    // A destructor can't report the failure by throwing, and going on would resolve the relative
    // paths of later tests in the wrong folder.
    if (ec) std::abort();
}

// Read as text: on Windows the CR LF line ends of the program's text files
// come back as LF, as they were printed.
std::string read_file(const std::string &path) {
    // A file that can't be opened reads as empty text; file_exists tells the two apart.
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string read_binary_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string &path, const std::string &content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path);
}

bool file_exists(const std::string &path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// "a\n\nb" gives "a", "" and "b", while "a" and "a\n" both give just "a".
std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

::testing::AssertionResult same_text(const std::string &actual, const std::string &expected) {
    if (actual == expected) return ::testing::AssertionSuccess();
    const auto a = split_lines(actual), e = split_lines(expected);
    for (std::size_t n = 0; n < std::max(a.size(), e.size()); ++n) {
        // The quotes keep an empty line ("") distinct from a line that one text lacks ((none)).
        const std::string al = n < a.size() ? "\"" + a[n] + "\"" : "(none)";
        const std::string el = n < e.size() ? "\"" + e[n] + "\"" : "(none)";
        if (al != el)
            return ::testing::AssertionFailure() << "line " << n << " is " << al << ", expected " << el << " ("
                                                 << a.size() << " lines, expected " << e.size() << ")";
    }
    // Reached when the split lines agree but the texts do not, as with "a" against "a\n".
    return ::testing::AssertionFailure() << "the texts differ in their line ends";
}

bool symlinks_work() {
    // Tried once per process and remembered. The link's target need not exist, since a symbolic
    // link may dangle.
    static const bool work = [] {
        const temp_dir dir;
        std::error_code ec;
        std::filesystem::create_symlink("target", std::filesystem::path(dir.path()) / "link", ec);
        return !ec;
    }();
    return work;
}

}  // namespace test_support
