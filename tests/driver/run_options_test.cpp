// The command line as parsed, the --duration and --device forms, and how a
// device is opened by each form (against the fake device).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/command_line.h"
#include "driver/device_choice.h"
#include "fake_device.h"

namespace {

// argv[0] is the program's name, as in main. The other entries point into the strings of args,
// which outlive the call to the parser, and the count passed includes the program's name.
uiacq_command parse(const std::vector<std::string> &args) {
    std::vector<const char *> argv = {"uiacq"};
    for (const std::string &a : args) argv.push_back(a.c_str());
    return parse_uiacq_command_line(static_cast<int>(argv.size()), argv.data());
}

// One command line and what it should parse to. An empty run stands for the defaults of
// run_options.
struct parse_case {
    std::vector<std::string> args;
    uiacq_action action;
    run_options run;  // compared when action is run
};

TEST(command_line_parse, chooses_the_action_by_precedence_and_reads_the_run_options) {
    // Starts from default run_options and applies the change, so a case names just the fields its
    // options set. As the loop below compares the other fields too, an option that altered a
    // second field by accident would fail.
    const auto run_with = [](auto change) {
        run_options o;
        change(o);
        return o;
    };
    const parse_case cases[] = {
        {{}, uiacq_action::acquire, {}},
        // --help over --version over --list over the run options, in any order.
        {{"--list", "--version", "--help"}, uiacq_action::help, {}},
        {{"--list", "--version"}, uiacq_action::version, {}},
        {{"--packages", "3", "--list"}, uiacq_action::list, {}},
        {{"--version", "--device", "1"}, uiacq_action::version, {}},
        {{"-h", "--keep-going"}, uiacq_action::help, {}},
        // A flag given twice is the flag.
        {{"--list", "--list"}, uiacq_action::list, {}},
        // Any run option makes a run; the others keep their defaults.
        {{"--keep-going"}, uiacq_action::run, run_with([](run_options &o) { o.keep_going = true; })},
        {{"--data", "./data"}, uiacq_action::run, {}},
        {{"--device", "/dev/ttyUSB1", "--data", "runs/%Y%m%d", "--packages", "1000", "--duration", "2h",
          "--keep-going"},
         uiacq_action::run,
         run_with([](run_options &o) {
             // The data folder keeps its % fields as typed; parsing does not fill in the date. The
             // duration is held in milliseconds, so 2h becomes 2 * 3600 * 1000 = 7200000.
             o.device = "/dev/ttyUSB1";
             o.data = "runs/%Y%m%d";
             o.packages = 1000;
             o.duration_ms = 2 * 3600 * 1000;
             o.keep_going = true;
         })},
        {{"--duration=90", "--device=A1B2C3D4"}, uiacq_action::run, run_with([](run_options &o) {
             // A duration without a unit is in seconds, so 90 gives 90000 ms. Both options are
             // joined to their values by an equals sign here, which must read the same as two
             // separate arguments.
             o.duration_ms = 90000;
             o.device = "A1B2C3D4";
         })},
        {{"--quiet"}, uiacq_action::run, run_with([](run_options &o) { o.quiet = true; })},
        {{"--utc", "--data", "runs/%Y%m%d-%H%M%S"}, uiacq_action::run, run_with([](run_options &o) {
             // The flag is stored beside the pattern and leaves its text alone.
             o.utc = true;
             o.data = "runs/%Y%m%d-%H%M%S";
         })},
        // Of an option given twice the last one counts.
        {{"--packages", "1", "--packages", "2", "--device", "0", "--device", "B1"}, uiacq_action::run,
         run_with([](run_options &o) {
             // The second --device also changes the kind of id, from a number to a serial number,
             // and nothing of the first may remain.
             o.packages = 2;
             o.device = "B1";
         })},
        // Notes in the order given; a KEY again takes its last value in its place.
        {{"--meta", "operator=Ana Díaz", "--meta=bench.no-3_b=", "--meta", "operator=Bo = x"}, uiacq_action::run,
         run_with([](run_options &o) { o.meta = {{"operator", "Bo = x"}, {"bench.no-3_b", ""}}; })},
        // Mistakes.
        {{"--meta", "operator"}, uiacq_action::usage_error, {}},
        {{"--meta", "=x"}, uiacq_action::usage_error, {}},
        {{"--meta", "two words=x"}, uiacq_action::usage_error, {}},
        {{"--meta", "k/ey=x"}, uiacq_action::usage_error, {}},
        {{"--meta", "k\xc3\xa9=x"}, uiacq_action::usage_error, {}},
        {{"--meta"}, uiacq_action::usage_error, {}},
        {{"--packages", "0"}, uiacq_action::usage_error, {}},
        {{"--packages", "-3"}, uiacq_action::usage_error, {}},
        {{"--packages", "many"}, uiacq_action::usage_error, {}},
        {{"--packages"}, uiacq_action::usage_error, {}},
        {{"--duration", "5x"}, uiacq_action::usage_error, {}},
        {{"--duration", "0"}, uiacq_action::usage_error, {}},
        {{"--device", ""}, uiacq_action::usage_error, {}},
        {{"--data", ""}, uiacq_action::usage_error, {}},
        {{"--keep-going=no"}, uiacq_action::usage_error, {}},
        {{"--packages", "1", "data"}, uiacq_action::usage_error, {}},
        {{"--data", "runs/%F"}, uiacq_action::usage_error, {}},
        {{"--quiet=no"}, uiacq_action::usage_error, {}},
        // A mistake is a mistake whatever else is given.
        {{"--help", "--bogus"}, uiacq_action::usage_error, {}},
    };
    for (const parse_case &c : cases) {
        // The arguments joined by spaces label a failure, since the cases have no names of their
        // own.
        std::string args;
        for (const std::string &a : c.args) args += a + " ";
        const uiacq_command command = parse(c.args);
        EXPECT_EQ(command.action, c.action) << args << command.error;
        // A usage error must come with a message, and that message must fit on one line. Its
        // wording is left open, so it can be changed without touching this test.
        if (c.action == uiacq_action::usage_error) {
            EXPECT_FALSE(command.error.empty()) << args;
            EXPECT_EQ(command.error.find('\n'), std::string::npos) << args;
        }
        if (c.action != uiacq_action::run) continue;
        EXPECT_EQ(command.run.device, c.run.device) << args;
        EXPECT_EQ(command.run.data, c.run.data) << args;
        EXPECT_EQ(command.run.packages, c.run.packages) << args;
        EXPECT_EQ(command.run.duration_ms, c.run.duration_ms) << args;
        EXPECT_EQ(command.run.keep_going, c.run.keep_going) << args;
        EXPECT_EQ(command.run.quiet, c.run.quiet) << args;
        EXPECT_EQ(command.run.utc, c.run.utc) << args;
        EXPECT_EQ(command.run.meta, c.run.meta) << args;
    }
}

// Units must go from larger to smaller, each at most once, and a number without a unit must stand
// alone: 1h30m is taken, while 30m1h, 1h1h and 1h30 are refused. For 1d2h3m4s the sum is 26 hours,
// then 1563 minutes, then 93780000 + 4000 = 93784000 ms. The upper limit holds for the total as
// well as for one part: 36000d is 864000 hours and passes alone, but not with 900000h added.
TEST(duration, takes_days_hours_minutes_and_seconds_as_people_write_them) {
    const struct {
        const char *text;
        bool ok;
        std::int64_t ms;
    } cases[] = {
        {"90", true, 90000},      {"90s", true, 90000},  {"15m", true, 900000}, {"2h", true, 7200000},
        {"1", true, 1000},        {"1d", true, 86400000}, {"1.5h", true, 5400000}, {"1h30m", true, 5400000},
        {"1d2h3m4s", true, ((24 + 2) * 60 + 3) * 60000 + 4000}, {"0.5s", true, 500}, {"2.25m", true, 135000},
        {"1h0m", true, 3600000},  {"0h90s", true, 90000},
        {"0", false, 0},          {"0s", false, 0},      {"0h0m", false, 0},    {"", false, 0},
        {"s", false, 0},          {"-5", false, 0},      {"5 m", false, 0},     {"5ms", false, 0},
        {"5M", false, 0},         {"+5", false, 0},      {"1.h", false, 0},     {".5h", false, 0},
        {"30m1h", false, 0},      {"1h1h", false, 0},    {"1h30", false, 0},    {"1.5.5h", false, 0},
        {"0.0001s", false, 0},    // less than a millisecond is no time
        {"1.0000000001s", false, 0},  // more digits than a duration needs
        {"99999999999999999999", false, 0},  // no overflow into a small number
        {"876000h", true, std::int64_t{876000} * 3600 * 1000},  // 100 years
        {"36500d", true, std::int64_t{36500} * 24 * 3600 * 1000},
        {"900000h", false, 0},    {"36000d900000h", false, 0},
    };
    for (const auto &c : cases) {
        // No case expects -1, so a parser that reports success without writing the result is
        // caught. After a refusal the value is not checked.
        std::int64_t ms = -1;
        EXPECT_EQ(parse_duration(c.text, &ms), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(ms, c.ms) << c.text;
        }
    }
}

TEST(http_address, takes_a_port_or_an_address_and_a_port) {
    const struct {
        const char *text;
        bool ok;
        const char *address;
        int port;
    } cases[] = {
        {"8080", true, "127.0.0.1", 8080},
        {"0.0.0.0:8080", true, "0.0.0.0", 8080},
        {"lab-pc.local:1", true, "lab-pc.local", 1},
        {"[::1]:65535", true, "::1", 65535},
        {"0", false, "", 0},
        {"65536", false, "", 0},
        {"99999999999", false, "", 0},
        {"", false, "", 0},
        {":8080", false, "", 0},
        {"127.0.0.1:", false, "", 0},
        {"::1:8080", false, "", 0},
        {"host:80x", false, "", 0},
        {"+80", false, "", 0},
        {"a b:80", false, "", 0},
    };
    for (const auto &c : cases) {
        std::string address;
        int port = 0;
        EXPECT_EQ(parse_http_address(c.text, &address, &port), c.ok) << c.text;
        // The outputs of a refused text are left unchecked, so callers can't rely on what they
        // hold then.
        if (!c.ok) continue;
        EXPECT_EQ(address, c.address) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
    }
    // A bad one is a mistake of the command line, in any build.
    EXPECT_EQ(parse({"--http", "80000"}).action, uiacq_action::usage_error);
}

// An empty id means device 0. A serial number made of digits alone would be read as a number, so
// the serial: prefix forces the other reading: 12 is device 12, but serial:12345678 is the serial
// number 12345678. Windows has no paths here, so a slash there is part of a serial number.
TEST(device_id, digits_are_a_number_a_slash_a_path_the_rest_a_serial_number) {
    const struct {
        const char *id;
        device_id_kind kind;
        int number;
        const char *text;
    } cases[] = {
        {"", device_id_kind::number, 0, ""},
        {"0", device_id_kind::number, 0, ""},
        {"12", device_id_kind::number, 12, ""},
        {"A1B2C3D4", device_id_kind::serial, 0, "A1B2C3D4"},
        {"serial:12345678", device_id_kind::serial, 0, "12345678"},
        {"serial:", device_id_kind::serial, 0, ""},
        {"FT-1", device_id_kind::serial, 0, "FT-1"},
#if defined(_WIN32)
        {"/dev/ttyUSB1", device_id_kind::serial, 0, "/dev/ttyUSB1"},
#else
        {"/dev/ttyUSB1", device_id_kind::path, 0, "/dev/ttyUSB1"},
        {"/dev/serial/by-id/usb-FTDI_x-if00-port0", device_id_kind::path, 0,
         "/dev/serial/by-id/usb-FTDI_x-if00-port0"},
        {"ports/a", device_id_kind::path, 0, "ports/a"},
#endif
    };
    for (const auto &c : cases) {
        device_id id;
        std::string error;
        // The assertion stops the test at the first id refused, before the fields of an unparsed
        // id are compared.
        ASSERT_TRUE(parse_device_id(c.id, &id, &error)) << c.id;
        EXPECT_EQ(id.kind, c.kind) << c.id;
        EXPECT_EQ(id.number, c.number) << c.id;
        EXPECT_EQ(id.text, c.text) << c.id;
    }
    // Digits too large for the number are an error and do not fall back to a serial number. The
    // message has to quote the text as given.
    device_id id;
    std::string error;
    EXPECT_FALSE(parse_device_id("99999999999", &id, &error));
    EXPECT_NE(error.find("99999999999"), std::string::npos) << error;
}

// What opening one id should return, and which driver calls it should make. open_ex_flags is
// compared only when the first call is FT_OpenEx, so it is 0 in the other cases.
struct open_case {
    const char *id;
    FT_STATUS status;
    std::vector<fake_device::call_id> calls;
    std::uint64_t open_ex_flags;
};

TEST(device_id, opens_a_number_with_ft_open_and_a_name_with_ft_openex) {
    using fake_device::call_id;
    const open_case cases[] = {
        {"1", FT_OK, {call_id::open}, 0},
        // Past the count: not found, without a call that would say more.
        {"2", FT_DEVICE_NOT_FOUND, {}, 0},
        {fake_device::FAKE_SERIAL, FT_OK, {call_id::open_ex}, FT_OPEN_BY_SERIAL_NUMBER},
        {"serial:FAKE0001", FT_OK, {call_id::open_ex}, FT_OPEN_BY_SERIAL_NUMBER},
        {"OTHER", FT_DEVICE_NOT_FOUND, {call_id::open_ex}, FT_OPEN_BY_SERIAL_NUMBER},
#if !defined(_WIN32)
        {fake_device::FAKE_PATH, FT_OK, {call_id::open_ex}, FT_OPEN_BY_PATH},
        {"/dev/other", FT_DEVICE_NOT_FOUND, {call_id::open_ex}, FT_OPEN_BY_PATH},
#endif
    };
    for (const open_case &c : cases) {
        fake_device::reset();
        // The same count goes to the fake and to open_device, so the valid numbers are 0 and 1,
        // and 2 is the first one past the end.
        fake_device::set_device_count(2);
        device_id id;
        std::string error;
        ASSERT_TRUE(parse_device_id(c.id, &id, &error));
        FT_HANDLE handle = nullptr;
        EXPECT_EQ(open_device(id, 2, &handle), c.status) << c.id;
        // A failed open must leave the handle null, whether FT_OpenEx found nothing or no call was
        // made.
        EXPECT_EQ(handle, c.status == FT_OK ? fake_device::open_handle() : nullptr) << c.id;
        const std::vector<fake_device::call> &calls = fake_device::calls();
        // This must stop the test on a difference, because the loop below indexes c.calls by the
        // positions of the calls made.
        ASSERT_EQ(calls.size(), c.calls.size()) << c.id;
        for (std::size_t k = 0; k < calls.size(); ++k) EXPECT_EQ(calls[k].id, c.calls[k]) << c.id;
        // The list is empty for the number past the count, so it is tested before its first entry
        // is read.
        if (!calls.empty() && calls[0].id == call_id::open_ex) {
            EXPECT_EQ(calls[0].args[0], c.open_ex_flags) << c.id;
        }
    }
}

// The serial: prefix is dropped from the message, and the serial number stays text, so 0042 keeps
// its leading zeros. A path stands for itself, without the word device.
TEST(device_id, names_the_device_as_a_message_does) {
    const struct {
        const char *id;
        const char *text;
    } cases[] = {
        {"3", "device 3"},
        {"A1B2", "the device with serial number A1B2"},
        {"serial:0042", "the device with serial number 0042"},
#if !defined(_WIN32)
        {"/dev/ttyUSB1", "/dev/ttyUSB1"},
#endif
    };
    for (const auto &c : cases) {
        device_id id;
        std::string error;
        // The names are made from the parsed id, not from the typed text, so parsing has to
        // succeed first.
        ASSERT_TRUE(parse_device_id(c.id, &id, &error));
        EXPECT_EQ(device_id_text(id), c.text);
    }
}

}  // namespace
