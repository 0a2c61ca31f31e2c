// What uiacq-compare prints on standard output: a table for a person, or CSV
// for a program, one row per package and channel.
#pragma once

#include <cstdint>
#include <cstdio>

#include "sample_comparison.h"

// The running totals behind the summary line of the table.
struct compare_totals {
    std::int64_t packages = 0;
    std::int64_t samples = 0;
    std::int64_t differing = 0;
    std::int64_t max_abs_difference = 0;
};

void add_to_totals(compare_totals &totals, const channel_comparison &row);

// The table: a header, then one row per package and channel, then a summary
// ("3 packages, 14400 samples compared, 52 differ, largest difference 9").
void print_table_header(std::FILE *out);
void print_table_row(std::FILE *out, int package, char channel, const channel_comparison &row);
void print_summary(std::FILE *out, const compare_totals &totals);

// CSV: exactly the header
// "package,channel,lines,differing,first_differing_line,max_abs_difference"
// and rows like "3,u,2400,52,17,4294967295"; first_differing_line is empty
// when no sample differs.
void print_csv_header(std::FILE *out);
void print_csv_row(std::FILE *out, int package, char channel, const channel_comparison &row);
