/*
 * Names, checks, claims and releases the folder a run writes to. output_folder_is_free only looks,
 * and tells what it found; claim_output_folder needs that finding to tell a folder that was there
 * from one that has appeared since. The claim lists the folders it creates in claimed->created,
 * and release_output_folder goes through that list backwards. is_run_file_name serves both sides:
 * it decides which files make a folder refused and which ones a release deletes, so a change to it
 * affects both.
 */
#include "output/output_folder.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/error_text.h"
#include "output/index_output.h"
#include "output/run_json.h"

namespace fs = std::filesystem;

namespace {

const char *const GIVE_ANOTHER = "give another folder, e.g. --data 'runs/%Y%m%d-%H%M%S'";

// folder without the separators at its end ("runs/a/" is "runs/a"; "/"
// stays).
std::string without_trailing_separators(std::string folder) {
    // With a separator left at the end, a link would be looked at through to its target, and
    // filename() would be empty, so that claim_output_folder would take "runs/a/" for a folder
    // that is always there.
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == fs::path::preferred_separator) &&
           folder[folder.size() - 2] != ':')  // "C:\\" stays
        folder.pop_back();
    return folder;
}

// The first run file among names, or "".
std::string first_run_file(const std::vector<std::string> &names) {
    for (const std::string &name : names)
        if (is_run_file_name(name)) return name;
    return "";
}

std::string earlier_run(const std::string &name) {
    return "holds files of an earlier run (" + name + "); " + GIVE_ANOTHER;
}

}  // namespace

bool expand_folder_name(const std::string &pattern, const std::tm &local, std::string *folder,
                        std::string *error) {
    // Built aside, so that *folder keeps its value when the pattern is refused.
    std::string out;
    for (std::size_t k = 0; k < pattern.size(); ++k) {
        if (pattern[k] != '%') {
            out += pattern[k];
            continue;
        }
        // Steps on to the letter after the %, which the loop's own ++k then passes.
        if (++k == pattern.size()) {
            *error = "a lone % at the end of the folder name";
            return false;
        }
        int value = 0;
        int width = 2;
        switch (pattern[k]) {
        case '%': out += '%'; continue;
        // tm_year counts from 1900 and tm_mon from 0: 126 and 11 become "2026" and "12".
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
    // k stands after the last digit, so below 3 there were fewer than two: "u7_old.txt" stops at 2
    // and is no package file, "u123.txt" stops at 4 and is one.
    if (k < 3) return false;
    const std::string rest = name.substr(k);
    return rest == ".txt" || rest == "_old.txt";
}

bool is_run_file_name(const std::string &name) {
    // An HDF5 file counts whatever its name before the extension, so one from elsewhere also makes
    // a folder refused.
    return is_package_file_name(name) || name == INDEX_NAME || name == RUN_JSON_NAME || name == RUN_JSON_TEMP_NAME ||
           fs::path(name).extension() == ".h5";
}

bool output_folder_is_free(const std::string &folder, std::string *error, folder_found *found) {
    folder_found state = folder_found::missing;
    if (found != nullptr) *found = state;
    std::error_code ec;
    // Looks at the name itself, not through a link. A link whose target is gone is thus not taken
    // for a missing folder; it goes on to fs::status, which follows it, and is refused.
    const fs::file_status own = fs::symlink_status(without_trailing_separators(folder), ec);
    // The type is tested before ec, since ec may be set for a name that doesn't exist too.
    if (own.type() == fs::file_type::not_found) return true;
    const fs::file_status st = fs::status(folder, ec);
    if (ec) {
        *error = ec.message();
        return false;
    }
    if (!fs::is_directory(st)) {
        *error = "not a folder";
        return false;
    }
    state = fs::is_symlink(own) ? folder_found::link : folder_found::folder;
    fs::directory_iterator it(folder, ec);
    // An error in opening or reading the folder ends the loop; the check of ec after it keeps a
    // folder read only in part from passing as free.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (is_run_file_name(name)) {
            *error = earlier_run(name);
            return false;
        }
    }
    if (ec) {
        *error = ec.message();
        return false;
    }
    if (found != nullptr) *found = state;
    return true;
}

// When this fails, *claimed still lists the folders created so far, for release_output_folder to
// remove.
bool claim_output_folder(const std::string &folder, folder_found found, claimed_folder *claimed, std::string *error) {
    const std::string path = without_trailing_separators(folder);
    const fs::path last = fs::path(path).filename();
    const bool always_there = last.empty() || last == "." || last == "..";  // "/", "." or ".."
    int code = 0;
    if (!always_there) {
        // The parents it lacks, outermost first. One created by another
        // program meanwhile is taken as it is: only the last component
        // decides whose the folder is.
        std::vector<fs::path> missing;
        std::error_code ec;
        // Climbs until a parent exists: for "a/b/c" with nothing there it collects "a/b", then
        // "a", and the loop below creates them in reverse.
        for (fs::path p = fs::path(path).parent_path(); !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
            missing.push_back(p);
            // A root is its own parent, so the climb would never end there.
            if (p == p.parent_path()) break;
        }
        for (auto p = missing.rbegin(); p != missing.rend(); ++p) {
            // False without an error means the folder is there by now; it isn't listed, so a
            // release leaves it alone.
            if (fs::create_directory(*p, ec)) {
                claimed->created.push_back(p->string());
            } else if (ec) {
                *error = "cannot create the folder " + p->string() + ": " + ec.message();
                return false;
            }
        }
        // A single attempt settles whose the name is. EEXIST is expected when the folder was found
        // at the start, but a refusal when it was missing then.
        if (run_folder::make(path, &code)) {
            claimed->created.push_back(path);
        } else if (code != EEXIST) {
            *error = "cannot create the folder " + folder + ": " + error_text(code).text;
            return false;
        } else if (found == folder_found::missing) {
            *error = folder + ": came into being after this run started (another run's folder, or a link); " +
                     GIVE_ANOTHER;
            return false;
        }
    }
    if (!claimed->folder.open(path, found == folder_found::link, &code)) {
        std::error_code ec;
        // This only chooses the message; the claim has failed either way.
        if (fs::is_symlink(fs::symlink_status(path, ec))) {
            *error = folder + ": became a link after this run started; " + GIVE_ANOTHER;
        } else {
            *error = "cannot open the folder " + folder + ": " + error_text(code).text;
        }
        return false;
    }
    std::vector<std::string> names;
    // Listed again, from the opened folder, as files may have come since output_folder_is_free
    // looked.
    if (!claimed->folder.names(&names, &code)) {
        *error = "cannot read the folder " + folder + ": " + error_text(code).text;
        return false;
    }
    const std::string taken = first_run_file(names);
    if (!taken.empty()) {
        *error = folder + ": " + earlier_run(taken);
        return false;
    }
    return true;
}

void release_output_folder(claimed_folder &claimed, bool run_files) {
    if (run_files && claimed.folder.is_open()) {
        std::vector<std::string> names;
        int code = 0;
        if (claimed.folder.names(&names, &code)) {
            for (const std::string &name : names)
                if (is_run_file_name(name)) claimed.folder.remove_file(name.c_str());
        }
    }
    std::error_code ec;
    // Backwards, because "a" is empty only once "a/b" is gone. symlink_status keeps a link that
    // has taken a folder's name from being followed or removed.
    for (auto p = claimed.created.rbegin(); p != claimed.created.rend(); ++p) {
        // Only while empty: a file someone else put there keeps it.
        if (fs::is_directory(fs::symlink_status(*p, ec)) && fs::is_empty(*p, ec) && !ec) fs::remove(*p, ec);
    }
    // A second release then has no folders left to remove.
    claimed.created.clear();
}
