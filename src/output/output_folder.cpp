#include "output_folder.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "index_output.h"

namespace fs = std::filesystem;

bool expand_folder_name(const std::string &pattern, const std::tm &local, std::string *folder,
                        std::string *error) {
    std::string out;
    for (std::size_t k = 0; k < pattern.size(); ++k) {
        if (pattern[k] != '%') {
            out += pattern[k];
            continue;
        }
        if (++k == pattern.size()) {
            *error = "a lone % at the end of the folder name";
            return false;
        }
        int value = 0;
        int width = 2;
        switch (pattern[k]) {
        case '%': out += '%'; continue;
        case 'Y': value = local.tm_year + 1900; width = 4; break;
        case 'm': value = local.tm_mon + 1; break;
        case 'd': value = local.tm_mday; break;
        case 'H': value = local.tm_hour; break;
        case 'M': value = local.tm_min; break;
        case 'S': value = local.tm_sec; break;
        default:
            *error = std::string("%") + pattern[k] + " in the folder name: only %Y %m %d %H %M %S and %% are expanded";
            return false;
        }
        char field[16];
        std::snprintf(field, sizeof field, "%0*d", width, value);
        out += field;
    }
    *folder = out;
    return true;
}

bool is_package_file_name(const std::string &name) {
    if (name.size() < 7 || (name[0] != 'u' && name[0] != 'i')) return false;
    std::size_t k = 1;
    while (k < name.size() && std::isdigit(static_cast<unsigned char>(name[k])) != 0) ++k;
    if (k < 3) return false;
    const std::string rest = name.substr(k);
    return rest == ".txt" || rest == "_old.txt";
}

bool output_folder_is_free(const std::string &folder, std::string *error) {
    std::error_code ec;
    const fs::file_status st = fs::status(folder, ec);
    if (st.type() == fs::file_type::not_found) return true;
    if (ec) {
        *error = ec.message();
        return false;
    }
    if (!fs::is_directory(st)) {
        *error = "not a folder";
        return false;
    }
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (is_package_file_name(name) || name == INDEX_NAME || it->path().extension() == ".h5") {
            *error = "holds files of an earlier run (" + name + "); give another folder, e.g. --data 'runs/%Y%m%d-%H%M%S'";
            return false;
        }
    }
    if (ec) {
        *error = ec.message();
        return false;
    }
    return true;
}

bool create_output_folder(const std::string &folder, std::string *error) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        *error = ec.message();
        return false;
    }
    return true;
}
