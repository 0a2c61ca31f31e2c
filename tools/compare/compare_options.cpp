#include "compare_options.h"

#include <string_view>

const char COMPARE_HELP[] =
    "Usage: uiacq-compare [--csv] [--data DIR | DIR]\n"
    "\n"
    "Compares the two decodings that uiacq writes of every package. For each file\n"
    "number NN and channel (u, i) that has both files in the data directory, the\n"
    "direct file uNN.txt (lines \"%d \": the number and one space) is compared line\n"
    "by line with the old file uNN_old.txt (lines \"%d\"); the same for iNN.txt and\n"
    "iNN_old.txt. Line k holds the sample of frame k; lines count from 0.\n"
    "\n"
    "  --data DIR   the data directory (default ./data); DIR alone does the same\n"
    "  --csv        print CSV instead of the table: exactly the header\n"
    "                 package,channel,lines,differing,first_differing_line,max_abs_difference\n"
    "               then one row per package and channel (channel u or i);\n"
    "               first_differing_line is empty when no sample differs\n"
    "  -h, --help   print this help and exit\n"
    "\n"
    "Rows come in numeric package order, u before i. The table ends with a summary:\n"
    "packages, samples compared, samples that differ and the largest difference.\n"
    "Differences are |direct - old|, computed in 64 bits (2147483647 against\n"
    "-2147483648 gives 4294967295). The old decoder rounds samples above 2^24 and\n"
    "most negative ones, so differences there are expected; they do not change the\n"
    "exit status.\n"
    "\n"
    "Files written on Windows (CR LF line ends) are read the same. A problem with a\n"
    "file is reported on standard error with the file's name (and its line, counted\n"
    "from 0), and that package and channel get no row: a direct file without its\n"
    "old partner or the reverse, an empty file, a line count other than 2400, a\n"
    "line that is not a number in its file's format, a last line without line end.\n"
    "Only the run's end is not a problem: uiacq leaves the package of the wrong\n"
    "length that ends its run with two empty direct files and no old files; on the\n"
    "highest file number that is noted on standard error, and the package skipped.\n"
    "\n"
    "Exit status: 0 when every file was read and compared, 1 when a file or the data\n"
    "directory had a problem (or holds no data file), 2 for a bad command line.\n";

bool parse_compare_options(int argc, const char *const *argv, compare_options &options,
                           std::string &error) {
    bool dir_given = false;
    bool options_end = false;
    auto set_dir = [&](std::string_view dir) {
        if (dir_given) {
            error = "more than one data directory given";
            return false;
        }
        if (dir.empty()) {
            error = "empty data directory name";
            return false;
        }
        options.data_dir = dir;
        dir_given = true;
        return true;
    };

    for (int n = 1; n < argc; ++n) {
        const std::string_view arg = argv[n];
        if (options_end || arg.empty() || arg[0] != '-') {
            if (!set_dir(arg)) return false;
        } else if (arg == "--") {
            options_end = true;
        } else if (arg == "--csv") {
            options.csv = true;
        } else if (arg == "-h" || arg == "--help") {
            options.help = true;
        } else if (arg == "--data") {
            if (n + 1 >= argc) {
                error = "--data needs a directory";
                return false;
            }
            if (!set_dir(argv[++n])) return false;
        } else if (arg.starts_with("--data=")) {
            if (!set_dir(arg.substr(7))) return false;
        } else {
            error = "unknown option " + std::string(arg);
            return false;
        }
    }
    return true;
}
