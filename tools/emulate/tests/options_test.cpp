// The command line: values land where they belong, mistakes are refused
// with a message naming the option.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options.h"

namespace {

bool parse(std::vector<std::string> args, emulate_options &o, std::string &error) {
    args.insert(args.begin(), "uiacq-emulate");
    std::vector<const char *> argv;
    for (const auto &a : args) argv.push_back(a.c_str());
    return parse_options(static_cast<int>(argv.size()), argv.data(), o, error);
}

TEST(EmulateOptions, ValuesReachTheirSettings) {
    emulate_options o;
    std::string error;
    ASSERT_TRUE(parse({"--baud=115200", "--packages", "0", "--seed", "42", "--stop-inside", "3", "--drop-byte",
                       "5:0", "--malformed", "19200", "--u-amplitude", "-2.5e9", "--i-phase", "45", "--end",
                       "--run", "--", "prog", "--fast", "x"},
                      o, error))
        << error;
    EXPECT_EQ(o.baud, 115200u);
    EXPECT_EQ(o.signal.baud, 115200u);  // the samples' time base follows the wire
    EXPECT_EQ(o.packages, 0u);
    EXPECT_EQ(o.signal.seed, 42u);
    EXPECT_EQ(o.inject.seed, 42u);
    EXPECT_EQ(o.inject.stop_inside, (std::vector<fault_at>{{3, MIDDLE_INDEX}}));
    EXPECT_EQ(o.inject.drop_byte, (std::vector<fault_at>{{5, 0}}));
    EXPECT_EQ(o.inject.malformed, 19200);  // every payload byte
    EXPECT_EQ(o.signal.u.amplitude, -2.5e9);
    EXPECT_EQ(o.signal.i.phase_deg, 45.0);
    EXPECT_TRUE(o.end);
    EXPECT_FALSE(o.fast);  // after --run everything is the command's
    EXPECT_EQ(o.command, (std::vector<std::string>{"prog", "--fast", "x"}));

    ASSERT_TRUE(parse({"--from", "rec.bin", "--fast", "--end", "--baud", "9600"}, o, error)) << error;
    EXPECT_EQ(o.from, "rec.bin");
}

TEST(EmulateOptions, MistakesAreRefusedNamingTheOption) {
    struct row {
        std::vector<std::string> args;
        const char *named;
    };
    const row rows[] = {
        {{"--baud", "0"}, "--baud"},
        {{"--baud", "100000001"}, "--baud"},
        {{"--baud", "95k"}, "--baud"},
        {{"--packages", "-1"}, "--packages"},
        {{"--packages"}, "--packages"},
        {{"--burst", "0"}, "--burst"},
        {{"--malformed", "19201"}, "--malformed"},
        {{"--stop-inside", "1:0"}, "--stop-inside"},       // the start byte is no frame byte
        {{"--stop-inside", "1:24001"}, "--stop-inside"},   // nor is the stop byte
        {{"--drop-byte", "1:24002"}, "--drop-byte"},
        {{"--drop-byte", "x"}, "--drop-byte"},
        {{"--frequency", "-1"}, "--frequency"},
        {{"--fast=yes"}, "--fast"},
        {{"--port="}, "--port"},
        {{"--seed"}, "--seed"},
        {{"--end", "stray"}, "stray"},
        {{"--run"}, "--run"},
        {{"--run", "--"}, "--run"},
        {{"--port", "/dev/ttyUSB0", "--wait-purge"}, "--port"},
        {{"--port", "/dev/ttyUSB0", "--run", "--", "prog"}, "--port"},
        {{"--bogus"}, "--bogus"},
        // A file is sent as it is: nothing that shapes packages goes with it.
        {{"--from="}, "--from"},
        {{"--from", "rec.bin", "--packages", "3"}, "--packages"},
        {{"--from", "rec.bin", "--drop-byte", "1"}, "--drop-byte"},
        {{"--from", "rec.bin", "--burst", "2"}, "--burst"},
        // A package loses one byte at most; each value given is checked.
        {{"--drop-byte", "4", "--drop-byte", "4:100"}, "--drop-byte"},
        {{"--stop-inside", "2:0", "--stop-inside", "1"}, "--stop-inside"},
    };
    for (const auto &r : rows) {
        emulate_options o;
        std::string error;
        EXPECT_FALSE(parse(r.args, o, error)) << r.args[0];
        EXPECT_NE(error.find(r.named), std::string::npos) << error;
    }
}

// No words at all (argc 1, or 0 without even a program name) give the
// defaults; of an option given twice the last one counts, except the
// faults that name a package.
TEST(EmulateOptions, DefaultsAndRepeatedOptions) {
    emulate_options o;
    std::string error;
    ASSERT_TRUE(parse_options(0, nullptr, o, error)) << error;
    EXPECT_EQ(o.baud, 950000u);
    EXPECT_EQ(o.packages, 10u);
    EXPECT_TRUE(o.command.empty());
    ASSERT_TRUE(parse({}, o, error)) << error;
    EXPECT_EQ(o.pause_ms, 500u);

    ASSERT_TRUE(parse({"--packages", "3", "--seed=7", "--packages=5", "--fast", "--fast"}, o, error)) << error;
    EXPECT_EQ(o.packages, 5u);
    EXPECT_EQ(o.signal.seed, 7u);
    EXPECT_TRUE(o.fast);

    // Each fault that names a package is put in every package named.
    ASSERT_TRUE(parse({"--stop-inside", "3", "--drop-byte=1:7", "--stop-inside", "20:100", "--stop-inside", "3:5",
                       "--drop-byte", "2"},
                      o, error))
        << error;
    EXPECT_EQ(o.inject.stop_inside, (std::vector<fault_at>{{3, MIDDLE_INDEX}, {20, 100}, {3, 5}}));
    EXPECT_EQ(o.inject.drop_byte, (std::vector<fault_at>{{1, 7}, {2, MIDDLE_INDEX}}));
}

TEST(EmulateOptions, HelpNamesEveryOption) {
    const std::string help = help_text();
    for (const char *name : {"--port", "--wait-purge", "--purge-timeout", "--run", "--baud", "--fast", "--burst",
                             "--pause", "--packages", "--end", "--seed", "--frequency", "--u-amplitude",
                             "--u-offset", "--u-phase", "--i-amplitude", "--i-offset", "--i-phase", "--noise",
                             "--malformed", "--stop-inside", "--drop-byte", "--from", "--help"})
        EXPECT_NE(help.find(name), std::string::npos) << name;
}

}  // namespace
