/*
 * Turns the words of argv into a compare_options, and holds the texts for --help and --version.
 * CLI11 writes the flags straight into options, while the two ways of naming a directory go to
 * local strings that are checked against each other before one is copied into data_dir. --help and
 * --version are only recorded here, so acting on them is left to the caller.
 */
#include "compare_options.h"

#include <CLI/CLI.hpp>
#include <vector>

#include "cli_error_text.h"

#ifndef UIACQ_VERSION
#error "UIACQ_VERSION: the project's version, set by the build"
#endif

// The text holds literal "%d" sequences, so it has to be written as plain text (fputs, or as the
// argument of "%s") and not used as a printf format itself. It also repeats facts coded elsewhere:
// the header of print_csv_header, the names of data_file_name, the checks of hdf5_run_file::open.
// A change there needs one here.
const char COMPARE_HELP[] =
    "Usage: uiacq-compare [--csv] [--data DIR | DIR | FILE.h5]\n"
    "\n"
    "Compares the two decodings that uiacq writes of every package. For each file\n"
    "number NN and channel (u, i) that has both files in the data directory, the\n"
    "direct file uNN.txt (lines \"%d \": the number and one space) is compared line\n"
    "by line with the old file uNN_old.txt (lines \"%d\"); the same for iNN.txt and\n"
    "iNN_old.txt. Line k holds the sample of frame k; lines count from 0.\n"
    "\n"
    "  --data DIR   the data directory (default ./data); DIR alone does the same.\n"
    "               A file (FILE.h5, or any path that is a file) is read as the\n"
    "               HDF5 file of a run of uiacq --format hdf5: each row of its\n"
    "               datasets u and u_old, i and i_old is the package its entry\n"
    "               of the dataset package names (row r is package r in a file\n"
    "               without it), for each of the whole packages (the length of\n"
    "               start_ns). A file still being\n"
    "               written is read as a SWMR reader, up to its last whole package\n"
    "  --csv        print CSV instead of the table: exactly the header\n"
    "                 package,channel,lines,differing,first_differing_line,max_abs_difference\n"
    "               then one row per package and channel (channel u or i);\n"
    "               first_differing_line is empty when no sample differs\n"
    "  -h, --help   print this help and exit\n"
    "  --version    print \"uiacq-compare VERSION\" and exit\n"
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
    "In an HDF5 file, a missing dataset, one that is not 32-bit integers of 2400\n"
    "columns, fewer rows (or package numbers) than start_ns has times, or more\n"
    "times than the file's size can hold (8 bytes each) is a problem; the same\n"
    "numbers give the same report as the text files.\n"
    "\n"
    "A bad command line is one line on standard error, \"uiacq-compare: what was\n"
    "wrong (see uiacq-compare --help)\".\n"
    "\n"
    "Exit status: 0 when every file was read and compared, 1 when a file or the data\n"
    "directory had a problem (or holds no data file, or it is an HDF5 file and HDF5\n"
    "support, the package uiacq-hdf5, is not installed), 2 for a bad command line\n"
    "(or an HDF5 file where uiacq-compare was built without HDF5).\n";

bool parse_compare_options(int argc, const char *const *argv, compare_options &options,
                           std::string &error) {
    CLI::App app("", "uiacq-compare");
    // CLI11's built-in -h,--help has to be gone before the flag of the same name is added below;
    // otherwise add_flag would throw for the duplicate, outside the try.
    app.set_help_flag();  // --help is an ordinary flag: parsing never prints or ends the program
    // A flag takes no value; of an option given twice the last one counts.
    app.option_defaults()->disable_flag_override()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    // CLI11 keeps references to these two, so they must outlive app.parse. They stay apart from
    // options.data_dir so that its default survives when neither is given.
    std::string named_dir, positional_dir;
    // Options are added after option_defaults is set, because CLI11 copies the defaults into an
    // option when it is made.
    app.add_flag("-h,--help", options.help);
    app.add_flag("--version", options.version);
    app.add_flag("--csv", options.csv);
    CLI::Option *named = app.add_option("--data", named_dir);
    CLI::Option *positional = app.add_option("dir", positional_dir);
    // The words, last first as CLI11 takes them; argv[0] is not one of them.
    std::vector<std::string> words;
    // For "uiacq-compare --csv runs" argc is 3 and words becomes {"runs", "--csv"}.
    for (int a = argc - 1; a >= 1; --a) words.emplace_back(argv[a]);
    try {
        app.parse(words);
    } catch (const CLI::ParseError &e) {
        error = usage_error_text(e, app);
        return false;
    }
    // Refused even when both name the same directory, and also beside --help. The flags are
    // already stored by now, so options may have changed although false is returned.
    if (named->count() > 0 && positional->count() > 0) {
        error = "--data and a directory: give one data directory";
        return false;
    }
    if (named->count() > 0 || positional->count() > 0) {
        options.data_dir = named->count() > 0 ? named_dir : positional_dir;
        // An empty name would make data_file_path return bare file names, which mean the current
        // directory, so it is refused.
        if (options.data_dir.empty()) {
            error = std::string(named->count() > 0 ? "--data: " : "") + "'' is not a directory name";
            return false;
        }
    }
    return true;
}

std::string compare_version_text() { return std::string("uiacq-compare ") + UIACQ_VERSION + "\n"; }
