/*
 * Formats comparison results as an aligned table or as CSV on the stream it is given. A row takes
 * its numbers from one channel_comparison, and add_to_totals sums such rows for print_summary.
 * NO_DIFFERING_LINE is not printed as a number: it becomes "-" in the table and an empty field in
 * CSV.
 */
#include "compare_report.h"

#include <cinttypes>

void add_to_totals(compare_totals &totals, const channel_comparison &row) {
    // packages is not counted here, since a package can give two rows (u and i); the caller has to
    // count it.
    totals.samples += row.lines;
    totals.differing += row.differing;
    if (row.max_abs_difference > totals.max_abs_difference)
        totals.max_abs_difference = row.max_abs_difference;
}

void print_table_header(std::FILE *out) {
    std::fprintf(out, "package  channel  lines  differing  first differing line  largest difference\n");
}

void print_table_row(std::FILE *out, int package, char channel, const channel_comparison &row) {
    char first[16] = "-";
    if (row.first_differing_line != NO_DIFFERING_LINE)
        std::snprintf(first, sizeof first, "%d", row.first_differing_line);
    // "%7.2d" gives the number at least two digits, as in the file names: package 3 shows as 03,
    // where the CSV row has 3.
    std::fprintf(out, "%7.2d  %7c  %5d  %9d  %20s  %18" PRId64 "\n", package, channel, row.lines,
                 row.differing, first, row.max_abs_difference);
}

void print_summary(std::FILE *out, const compare_totals &totals) {
    std::fprintf(out,
                 "%" PRId64 " package%s, %" PRId64 " samples compared, %" PRId64
                 " differ, largest difference %" PRId64 "\n",
                 totals.packages, totals.packages == 1 ? "" : "s", totals.samples, totals.differing,
                 totals.max_abs_difference);
}

void print_csv_header(std::FILE *out) {
    std::fprintf(out, "package,channel,lines,differing,first_differing_line,max_abs_difference\n");
}

void print_csv_row(std::FILE *out, int package, char channel, const channel_comparison &row) {
    std::fprintf(out, "%d,%c,%d,%d,", package, channel, row.lines, row.differing);
    if (row.first_differing_line != NO_DIFFERING_LINE) std::fprintf(out, "%d", row.first_differing_line);
    std::fprintf(out, ",%" PRId64 "\n", row.max_abs_difference);
}
