/*
 * Converts between data file names and their number, channel and decoder, and groups a directory's
 * files by number. scan_data_dir passes each name through parse_data_file_name and gathers the
 * recognised ones in one package_files per number; is_run_end takes such an entry and looks at the
 * file sizes. A new pattern in data_file_name needs the same change in the parser, or the files
 * are passed over.
 */
#include "data_dir.h"

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <map>
#include <system_error>

std::string data_file_name(int number, int channel, bool old) {
    char name[32];
    std::snprintf(name, sizeof name, old ? "%c%02d_old.txt" : "%c%02d.txt", CHANNEL_NAMES[channel],
                  number);
    return name;
}

std::string data_file_path(const std::string &dir, const std::string &name) {
    if (dir.empty()) return name;
    const char last = dir.back();
    if (last == '/' || last == '\\') return dir + name;
    return dir + "/" + name;
}

bool parse_data_file_name(std::string_view name, int &number, int &channel, bool &old) {
    if (name.empty()) return false;
    if (name[0] == CHANNEL_NAMES[0]) {
        channel = 0;
    } else if (name[0] == CHANNEL_NAMES[1]) {
        channel = 1;
    } else {
        return false;
    }
    name.remove_prefix(1);

    constexpr std::string_view OLD_SUFFIX = "_old.txt";
    constexpr std::string_view DIRECT_SUFFIX = ".txt";
    // The longer suffix is tested first because "_old.txt" also ends in ".txt": "07_old.txt" would
    // otherwise leave "07_old" and fail the digit test.
    if (name.ends_with(OLD_SUFFIX)) {
        old = true;
        name.remove_suffix(OLD_SUFFIX.size());
    } else if (name.ends_with(DIRECT_SUFFIX)) {
        old = false;
        name.remove_suffix(DIRECT_SUFFIX.size());
    } else {
        return false;
    }

    // What "%02d" writes for a number of 0 or more: two digits below 100,
    // then the digits without a leading zero.
    if (name.size() < 2) return false;
    for (const char c : name)
        if (c < '0' || c > '9') return false;
    if (name.size() > 2 && name[0] == '0') return false;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), number);
    // Digits alone can still be too large for int: for "u99999999999.txt" from_chars reports out
    // of range and the name is refused.
    return ec == std::errc() && end == name.data() + name.size();
}

bool is_run_end(const std::string &dir, const package_files &files) {
    for (int channel = 0; channel < CHANNEL_COUNT; ++channel) {
        if (!files.direct[channel] || files.old[channel]) return false;
        std::error_code ec;
        const auto size =
            std::filesystem::file_size(data_file_path(dir, data_file_name(files.number, channel, false)), ec);
        if (ec || size != 0) return false;
    }
    return true;
}

bool scan_data_dir(const std::string &dir, std::vector<package_files> &packages, std::string &error) {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) {
        error = ec.message();
        return false;
    }
    std::map<int, package_files> found;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        int number = 0, channel = 0;
        bool old = false;
        if (!parse_data_file_name(it->path().filename().string(), number, channel, old)) continue;
        // The first file of a number creates its entry, later ones add flags to it. The map's
        // order is numeric, so 100 comes after 99.
        package_files &files = found[number];
        files.number = number;
        (old ? files.old : files.direct)[channel] = true;
    }
    // A failed increment turns the iterator into the end one, so the loop may stop before its own
    // test of ec; this one catches both cases.
    if (ec) {
        error = ec.message();
        return false;
    }
    packages.clear();
    for (const auto &entry : found) packages.push_back(entry.second);
    return true;
}
