// The data directory of the acquisition program: which file numbers have
// which of their four files. Names are those uiacq forms: "u%02d.txt",
// "i%02d.txt" (direct decoder) and "u%02d_old.txt", "i%02d_old.txt" (old
// decoder); the number has at least two digits and no further leading zeros.
#pragma once

#include <string>
#include <string_view>
#include <vector>

constexpr int CHANNEL_COUNT = 2;
constexpr char CHANNEL_NAMES[CHANNEL_COUNT] = {'u', 'i'};  // index 0 is u, 1 is i

// The files of one file number that are present, per channel.
struct package_files {
    int number = 0;
    bool direct[CHANNEL_COUNT] = {false, false};
    bool old[CHANNEL_COUNT] = {false, false};
};

// The name uiacq gives the file: data_file_name(7, 0, false) is "u07.txt",
// data_file_name(123, 1, true) is "i123_old.txt".
std::string data_file_name(int number, int channel, bool old);

// dir joined with a file name.
std::string data_file_path(const std::string &dir, const std::string &name);

// Recognises a name formed by data_file_name; false for every other name
// ("u7.txt", "u007.txt", "u-1.txt", "x00.txt", "u00.txt.bak", ...).
bool parse_data_file_name(std::string_view name, int &number, int &channel, bool &old);

// True when files is what uiacq leaves of a package of the wrong length,
// which ends its run: both direct files present and empty, no old file.
bool is_run_end(const std::string &dir, const package_files &files);

// Lists the file numbers that have at least one data file in dir, in
// increasing numeric order. Other names are passed over. Returns false, with
// the reason in error, when dir can't be read.
bool scan_data_dir(const std::string &dir, std::vector<package_files> &packages, std::string &error);
