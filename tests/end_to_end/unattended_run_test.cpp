// uiacq with run options, run as a script or a service runs it: on a
// pseudo-terminal as its device, its output, files, index and exit status
// checked.
#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "console_texts.h"
#include "decoding/frame_layout.h"
#include "reference_packages.h"
#include "test_support.h"

using namespace std::chrono_literals;
using console_texts::announced;
using console_texts::COUNT_1;
using test_support::same_text;
namespace fs = std::filesystem;

namespace {

// The header with its line end, so that a match at position 0 means the whole first line is there
// and what follows it are rows.
const std::string INDEX_HEADER = "package,start_utc,stop_utc,bytes,skipped,status,malformed,file\n";

// The steps a test goes through: start() runs uiacq, the test writes packages to port.master's
// side with port.write_all(), finish() waits for the end, and only then do out, err and
// child.exit_status hold the result. Before finish(), child.err() gives what has been said so far.
class unattended_run : public ::testing::Test {
protected:
    // Starts uiacq with args on the pseudo-terminal (device 0 through
    // UIACQ_PORTS) and, when it is to receive, waits until it has purged the
    // port.
    void start(const std::vector<std::string> &args, bool receives = true) {
        std::vector<std::string> argv = {UIACQ_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        // Packet mode comes before the spawn, so that a purge by the child is reported to the
        // master however early it comes; wait_for_input_flush() below relies on this.
        port.enable_packet_mode();
        child = test_support::spawn(argv, dir.path(), {"UIACQ_PORTS=" + port.slave_path}, dir.path());
        // A purge discards what was sent before it, so a test may write packages only after this
        // wait. A run refused before it opens the port never purges it; such tests pass false, or
        // the wait would fail after 20 s.
        if (receives) {
            ASSERT_TRUE(port.wait_for_input_flush(20s)) << child.err();
        }
    }
    // The exit status and the full texts are settled only once the child has ended, so tests call
    // this before they check them. The 60 s are also the bound for runs that must end early by
    // themselves.
    void finish() {
        ASSERT_TRUE(child.wait(60s)) << "uiacq did not end";
        out = child.out();
        err = child.err();
    }
    std::string file(const std::string &name) const { return test_support::read_file(dir / name); }
    std::vector<std::string> names_in(const std::string &folder) const {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(dir / folder)) names.push_back(entry.path().filename().string());
        // A directory is listed in no fixed order, so the names are sorted and the tests' lists
        // must be in the same byte order: i00.txt comes before i00_old.txt because '.' sorts
        // before '_'.
        std::sort(names.begin(), names.end());
        return names;
    }
    // The rows the index holds so far, for waiting on a run that goes on:
    // none while the file is missing or its header not yet whole.
    std::size_t rows_so_far(const std::string &folder) const {
        const std::string text = file(folder + "/index.csv");
        // Searching backwards from position 0 can match only at the very start of the text, so
        // this is a test for a prefix. The same form is used for the checks of messages below.
        if (text.rfind(INDEX_HEADER, 0) != 0) return 0;
        return test_support::split_lines(text.substr(INDEX_HEADER.size())).size();
    }
    // The index's rows (without the header) with the times replaced by T,
    // after checking their form.
    std::vector<std::string> index_rows(const std::string &folder) const {
        const std::string text = file(folder + "/index.csv");
        EXPECT_EQ(text.rfind(INDEX_HEADER, 0), 0u) << text;
        // A time in any other form is left in the row and makes the comparison with the expected
        // row fail. A row of package 0 turns into 0,T,T,24002,0,written,6,u00.txt.
        const std::regex time(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)");
        std::vector<std::string> rows;
        for (const std::string &line : test_support::split_lines(text.substr(INDEX_HEADER.size())))
            rows.push_back(std::regex_replace(line, time, "T"));
        return rows;
    }
    // Compares the four files of one package with the values that reference_packages::package()
    // filled in for it. The number n is text as it stands in the file names, with its leading
    // zero: "02" leads to u02.txt, i02.txt, u02_old.txt and i02_old.txt.
    void expect_package_files(const std::string &folder, const std::string &n,
                              const reference_packages::expected_package &p) const {
        // The helper is called for several packages, and a failure inside it would otherwise not
        // tell which one it was.
        SCOPED_TRACE(folder + " package " + n);
        EXPECT_TRUE(same_text(file(folder + "/u" + n + ".txt"), reference_packages::direct_lines(p.u_direct, "\n")));
        EXPECT_TRUE(same_text(file(folder + "/i" + n + ".txt"), reference_packages::direct_lines(p.i_direct, "\n")));
        EXPECT_TRUE(same_text(file(folder + "/u" + n + "_old.txt"), reference_packages::old_lines(p.u_old, "\n")));
        EXPECT_TRUE(same_text(file(folder + "/i" + n + "_old.txt"), reference_packages::old_lines(p.i_old, "\n")));
    }

    test_support::temp_dir dir;
    test_support::pty_pair port;
    test_support::child_process child;
    std::string out, err;
};

TEST_F(unattended_run, ends_after_the_packages_asked_for_in_a_dated_folder_it_creates) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_year counts from 1900, so 125 stands for 2025. The test expects %Y in --data to be filled
    // in from local time, not UTC.
    const std::string year = std::to_string(local.tm_year + 1900);

    start({"--device", port.slave_path, "--data", "runs/%Y/one", "--packages", "2"});
    std::vector<reference_packages::expected_package> expected(3);
    // Two stray bytes ahead of the first start byte. They belong to no package and must show up as
    // 2 in the skipped column of row 0 and in the summary, while both packages still have their
    // full 24002 bytes.
    port.write_all({0x01, 0x02});
    for (int p = 0; p < 2; ++p) port.write_all(reference_packages::package(p, expected[p]));
    // The next package begins, and nothing waits for it. Only its start: once
    // uiacq has gone, the line holds less than a package, and uiacq may go
    // before it reads any of it.
    const std::vector<std::uint8_t> next = reference_packages::package(2, expected[2]);
    port.write_all(std::vector<std::uint8_t>(next.begin(), next.begin() + 2000));
    finish();

    EXPECT_EQ(child.exit_status, 0) << err;
    EXPECT_EQ(out, COUNT_1 + announced(1, PACKAGE_SIZE) + announced(2, PACKAGE_SIZE)) << "no prompt, no key wait";
    const std::string folder = "runs/" + year + "/one";
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"i00.txt", "i00_old.txt", "i01.txt", "i01_old.txt",
                                                          "index.csv", "run.json", "u00.txt", "u00_old.txt",
                                                          "u01.txt", "u01_old.txt"}));
    expect_package_files(folder, "00", expected[0]);
    expect_package_files(folder, "01", expected[1]);
    // Only row 0 has the 2 skipped bytes; the count starts anew for each package, so row 1 has 0.
    // The package begun last gets no row.
    EXPECT_EQ(index_rows(folder), (std::vector<std::string>{"0,T,T,24002,2,written,6,u00.txt", "1,T,T,24002,0,written,6,u01.txt"}));
    const std::vector<std::string> summary = test_support::split_lines(err);
    ASSERT_EQ(summary.size(), 3u) << err;
    EXPECT_EQ(summary[0], "uiacq: 2 packages written, 0 rejected (wrong length)");
    // Only the beginning of this line is compared: what it says of bytes the driver lost is left
    // open, as is the third line.
    EXPECT_EQ(summary[1].rfind("uiacq: 2 bytes skipped between packages; bytes the driver lost: ", 0), 0u) << err;
}

TEST_F(unattended_run, refuses_a_folder_of_an_earlier_run_and_touches_nothing) {
    fs::create_directory(dir / "data");
    test_support::write_file(dir / "data/u00.txt", "earlier\n");
    // No --data is given, so this also shows the default folder, ./data. The refusal comes before
    // the port is opened, hence no wait for a purge.
    start({"--packages", "1"}, false);
    finish();
    EXPECT_EQ(child.exit_status, 4);
    EXPECT_EQ(out, "") << "refused before the device is asked for";
    EXPECT_EQ(test_support::split_lines(err).size(), 1u) << err;
    EXPECT_NE(err.find("./data: holds files of an earlier run (u00.txt)"), std::string::npos) << err;
    // The listing shows that the refused run added nothing, not even an index or run.json, and the
    // next check that the file there was not rewritten.
    EXPECT_EQ(names_in("data"), std::vector<std::string>{"u00.txt"});
    EXPECT_EQ(file("data/u00.txt"), "earlier\n");
}

// The one device there is has number 0, so none of these ids can match it. A plain number is taken
// as a device number, a path as a port, and other text as a serial number, with or without the
// "serial:" prefix.
TEST_F(unattended_run, a_device_that_is_not_there_is_named_with_what_is_there) {
    const struct {
        std::string id;
        std::string named;
    } cases[] = {
        {"3", "device 3"},
        {"serial:A1B2C3D4", "the device with serial number A1B2C3D4"},
        {"A1B2C3D4", "the device with serial number A1B2C3D4"},
        {"/nonexistent/ttyUSB9", "/nonexistent/ttyUSB9"},
    };
    // All cases share one folder and one pseudo-terminal; start() replaces the child each time.
    // The device is never opened, so there is no purge to wait for.
    for (const auto &c : cases) {
        start({"--device", c.id}, false);
        finish();
        EXPECT_EQ(child.exit_status, 3) << c.id;
        // The devices are counted on standard output before the one asked for is found to be
        // missing; the error itself goes to standard error only.
        EXPECT_EQ(out, COUNT_1) << c.id;
        // The pseudo-terminal is no USB device: it has no serial number to show.
        EXPECT_EQ(err, "uiacq: " + c.named + " not found; 1 device: 0 " + port.slave_path + "\n") << c.id;
        EXPECT_FALSE(fs::exists(dir / "data")) << c.id << ": no folder made for a run that never began";
    }
}

// A rejected package keeps its number but does not count towards --packages: with 2 asked for and
// number 1 damaged, the run goes on to number 2, and no file is named 01.
TEST_F(unattended_run, keep_going_leaves_no_files_for_a_damaged_package_and_numbers_on) {
    start({"--keep-going", "--packages", "2", "--data", "out"});
    std::vector<reference_packages::expected_package> expected(3);
    port.write_all(reference_packages::package(0, expected[0]));
    std::vector<std::uint8_t> damaged = reference_packages::package(1, expected[1]);
    // A stop byte in the middle ends the package there: positions 0 to 1000 make 1001 bytes. The
    // other 24002 - 1001 = 23001 bytes then lie between packages and are counted as skipped in the
    // row of package 2.
    damaged[1000] = STOP_BYTE;
    port.write_all(damaged);
    port.write_all(reference_packages::package(2, expected[2]));
    finish();

    EXPECT_EQ(child.exit_status, 0) << err;
    EXPECT_EQ(out, COUNT_1 + announced(1, PACKAGE_SIZE) + announced(2, 1001) + announced(3, PACKAGE_SIZE));
    EXPECT_EQ(err.rfind("uiacq: package number 1: 1001 bytes, not 24002: no files; receiving on\n"
                        "uiacq: 2 packages written, 1 rejected (wrong length)\n",
                        0),
              0u)
        << err;
    EXPECT_EQ(names_in("out"), (std::vector<std::string>{"i00.txt", "i00_old.txt", "i02.txt", "i02_old.txt",
                                                        "index.csv", "run.json", "u00.txt", "u00_old.txt",
                                                        "u02.txt", "u02_old.txt"}));
    expect_package_files("out", "02", expected[2]);
    // The rejected package still has its row, with its real length, no malformed values and an
    // empty last field, as there is no file to name.
    EXPECT_EQ(index_rows("out"), (std::vector<std::string>{"0,T,T,24002,0,written,6,u00.txt", "1,T,T,1001,0,wrong_length,0,",
                                                          "2,T,T,24002,23001,written,6,u02.txt"}));
}

TEST_F(unattended_run, the_end_package_ends_a_run_and_leaves_no_files) {
    start({"--data", "out"});
    reference_packages::expected_package expected;
    port.write_all(reference_packages::package(0, expected));
    // A start byte followed at once by a stop byte is the end package. No --packages or --duration
    // is given, so it alone ends the run, and with status 0, though its row says wrong_length.
    port.write_all({START_BYTE, STOP_BYTE});
    finish();
    EXPECT_EQ(child.exit_status, 0) << err;
    EXPECT_EQ(out, COUNT_1 + announced(1, PACKAGE_SIZE) + announced(2, 2));
    EXPECT_FALSE(fs::exists(dir / "out/u01.txt"));
    EXPECT_EQ(index_rows("out"), (std::vector<std::string>{"0,T,T,24002,0,written,6,u00.txt", "1,T,T,2,0,wrong_length,0,"}));
}

// The statuses follow the shell's rule of 128 plus the signal's number: SIGINT is 2 and gives 130,
// SIGTERM 15 gives 143, SIGHUP 1 gives 129.
struct signal_case {
    const char *name;
    int signal;
    int status;
};
// GoogleTest finds this by the argument's type and prints the case's name with it instead of the
// struct's raw bytes; it has to stay in the type's own namespace.
void PrintTo(const signal_case &c, std::ostream *os) { *os << c.name; }

class unattended_signal : public unattended_run, public ::testing::WithParamInterface<signal_case> {};

TEST_P(unattended_signal, ends_the_run_with_its_status_after_the_package_written) {
    const signal_case &c = GetParam();
    start({"--data", "out"});
    reference_packages::expected_package first, second;
    port.write_all(reference_packages::package(0, first));
    const std::vector<std::uint8_t> next = reference_packages::package(1, second);
    // 5000 of 24002 bytes leave the second package unfinished, so the signal arrives while it is
    // being collected.
    port.write_all(std::vector<std::uint8_t>(next.begin(), next.begin() + 5000));
    // The row tells that package 0 is written. A signal sent earlier could end the run before
    // that, and the checks of its files would depend on timing.
    ASSERT_TRUE(test_support::eventually([&] { return rows_so_far("out") == 1; }));
    std::this_thread::sleep_for(200ms);  // the part package reaches the receiver
    ASSERT_EQ(kill(child.pid, c.signal), 0);
    finish();

    EXPECT_EQ(child.exit_status, c.status);
    // The start byte of the second package was announced but its length never was, which also
    // shows that the part package had reached the receiver.
    EXPECT_EQ(out, COUNT_1 + announced(1, PACKAGE_SIZE) + "start_byte = 0xF0\n");
    expect_package_files("out", "00", first);
    EXPECT_FALSE(fs::exists(dir / "out/u01.txt"));
    // A package dropped at the end gets neither files nor a row, unlike a rejected one; only the
    // summary counts it.
    EXPECT_EQ(index_rows("out"), std::vector<std::string>{"0,T,T,24002,0,written,6,u00.txt"});
    EXPECT_EQ(err.rfind("uiacq: 1 package written, 0 rejected (wrong length), 1 dropped while it was being "
                        "collected when the run ended\n",
                        0),
              0u)
        << err;
}

// The name of each case becomes part of the test's name, so it must be unique and made of letters,
// digits and underscores only.
INSTANTIATE_TEST_SUITE_P(signals, unattended_signal,
                         ::testing::Values(signal_case{"sigint", SIGINT, 130}, signal_case{"sigterm", SIGTERM, 143},
                                           signal_case{"sighup", SIGHUP, 129}),
                         [](const auto &info) { return std::string(info.param.name); });

// A pseudo-terminal that goes away can't come back (nothing tells it from
// another one that takes its name): the run ends as soon as it has what the
// port delivered, however long it was to last, with one line saying why.
// (A USB adapter is waited for; the driver layer's tests show it.)
class unattended_port_gone : public unattended_run, public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(unattended_port_gone, ends_the_run_at_once_with_the_device_status) {
    std::vector<std::string> args{"--keep-going", "--data", "out"};
    // --keep-going is always given, so these runs show that it does not hold a run open once the
    // port is gone.
    args.insert(args.end(), GetParam().begin(), GetParam().end());
    start(args);
    reference_packages::expected_package expected;
    port.write_all(reference_packages::package(0, expected));
    // The line is cut only after the package has its row, so that its files can be compared in
    // full and the summary must count exactly 1.
    ASSERT_TRUE(test_support::eventually([&] { return rows_so_far("out") == 1; }));
    ::close(port.master);  // the other end of the line goes
    // The descriptor was closed by hand, and its number may be given to another file opened later,
    // so the member must not go on naming it.
    port.master = -1;
    finish();
    EXPECT_EQ(child.exit_status, 3) << err;
    EXPECT_EQ(out, COUNT_1 + announced(1, PACKAGE_SIZE));
    expect_package_files("out", "00", expected);
    const std::vector<std::string> lines = test_support::split_lines(err);
    // The reason must come first and the summary right after it; further lines may follow.
    ASSERT_GE(lines.size(), 2u) << err;
    EXPECT_NE(lines[0].find("the port is gone"), std::string::npos) << err;
    EXPECT_NE(lines[0].find("not reopened"), std::string::npos) << err;
    EXPECT_EQ(lines[1], "uiacq: 1 package written, 0 rejected (wrong length)") << err;
    EXPECT_EQ(err.find("a different device"), std::string::npos) << err;
}

// Once without a limit and once with a long one: the lost port must end both in the same way,
// without waiting for the duration to pass.
INSTANTIATE_TEST_SUITE_P(limits, unattended_port_gone,
                         ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"--duration", "600"}),
                         [](const auto &info) { return info.param.empty() ? "no_limit" : "duration"; });

TEST_F(unattended_run, duration_ends_a_run_that_receives_nothing) {
    // Taken before the child starts, so the time measured includes the whole run and can't come
    // out shorter than the duration asked for. It also includes the startup, so only the lower
    // bound is checked.
    const auto begun = std::chrono::steady_clock::now();
    start({"--duration", "1s", "--data", "out"});
    finish();
    const auto took = std::chrono::steady_clock::now() - begun;
    EXPECT_EQ(child.exit_status, 0) << err;
    EXPECT_GE(took, 1s);
    EXPECT_EQ(out, COUNT_1);
    EXPECT_EQ(err.rfind("uiacq: 0 packages written, 0 rejected (wrong length)\n", 0), 0u) << err;
    // A run without packages still leaves an index, with its header and no rows.
    EXPECT_EQ(file("out/index.csv"), INDEX_HEADER);
}

}  // namespace

// run.json, read as JSON by Python: the start's fields once the run has
// begun, and how it ended once it has, whichever way it ends.
struct run_json_case {
    const char *name;
    // These come last on the command line, and so must be last in run.json's options too.
    std::vector<std::string> extra;  // options
    int signal;                      // sent after the first package; 0: none
    bool port_goes;                  // the line goes after the first package
    const char *end;                 // run.json's end
    int status;
};
void PrintTo(const run_json_case &c, std::ostream *os) { *os << c.name; }

class unattended_run_json : public unattended_run, public ::testing::WithParamInterface<run_json_case> {
protected:
    // The document's top-level fields, one line each: "name: value" with the
    // value as Python's json.dumps writes it; "invalid" when it is no JSON.
    std::vector<std::string> fields() {
        const std::string script = "import json, sys\n"
                                   "try: d = json.load(open(sys.argv[1], encoding='utf-8'))\n"
                                   "except Exception as e: print('invalid', e); sys.exit(0)\n"
                                   "for k, v in d.items(): print(k + ': ' + json.dumps(v, ensure_ascii=False))\n";
        test_support::child_process python = test_support::spawn(
            {"/usr/bin/python3", "-c", script, dir / "out/run.json"}, dir.path(), {}, output.path());
        EXPECT_TRUE(python.wait(60s));
        return test_support::split_lines(python.out());
    }
    // Given to Python's spawn where uiacq's gets dir, so that the two children, which run at the
    // same time, do not share one.
    test_support::temp_dir output;
};

TEST_P(unattended_run_json, run_json_has_the_start_at_once_and_how_the_run_ended_at_its_end) {
    const run_json_case &c = GetParam();
    // The values hold what JSON has to escape or carry through unchanged: quotes, a letter outside
    // ASCII, a backslash and a tab. The second key has a dot, a hyphen, digits and an underscore.
    std::vector<std::string> args = {"--data", "out", "--meta", "operator=Ana \"D\u00edaz\"", "--meta",
                                     "bench.no-3_b=\\1\t"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    start(args);
    // The document is read as soon as its name exists, so it has to be whole by then: a file still
    // being written would come back as invalid.
    ASSERT_TRUE(test_support::eventually([&] { return fs::exists(dir / "out/run.json"); })) << child.err();
    // The expected text is what json.dumps writes, so quotes, backslash and tab appear escaped
    // here once more. The options in c.extra need no escaping, and plain quotes around them are
    // enough.
    std::vector<std::string> options = {"\"--data\"", "\"out\"", "\"--meta\"", "\"operator=Ana \\\"D\u00edaz\\\"\"",
                                        "\"--meta\"", "\"bench.no-3_b=\\\\1\\t\""};
    for (const std::string &o : c.extra) options.push_back("\"" + o + "\"");
    std::string options_text = "options: [";
    for (std::size_t k = 0; k < options.size(); ++k) options_text += (k == 0 ? "" : ", ") + options[k];
    options_text += "]";
    const std::regex utc("\"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}Z\"");
    // Run at the start and again at the end: the eight fields of the start must come through
    // unchanged when the end is added. The size is asserted first because the lines after it index
    // up to f[7].
    const auto expect_start = [&](const std::vector<std::string> &f) {
        ASSERT_GE(f.size(), 8u) << file("out/run.json");
        EXPECT_EQ(f[0], "program: \"uiacq\"");
        EXPECT_EQ(f[1], std::string("version: \"") + UIACQ_VERSION + "\"");
        EXPECT_EQ(f[2], "device: {\"port\": \"" + port.slave_path + "\", \"serial\": \"\"}");
        // The value is what follows the first space, quotes included, as the pattern has them too.
        EXPECT_TRUE(std::regex_match(f[3].substr(f[3].find(' ') + 1), utc)) << f[3];
        EXPECT_EQ(f[3].rfind("started_utc: ", 0), 0u);
        EXPECT_EQ(f[4].rfind("host: \"", 0), 0u) << f[4];
        EXPECT_EQ(f[5], options_text);
        // The literal is split after \xad because a hex escape takes every hex digit that follows,
        // and the "a" of the next part is one.
        EXPECT_EQ(f[6], "meta: {\"operator\": \"Ana \\\"D\xc3\xad" "az\\\"\", \"bench.no-3_b\": \"\\\\1\\t\"}");
        // Whether the clock is synchronised depends on the machine the test runs on, so only the
        // text before that value is fixed.
        EXPECT_EQ(f[7].rfind("clock: {\"from\": \"ntp_adjtime\", \"synchronised\": ", 0), 0u) << f[7];
    };
    {
        SCOPED_TRACE("at the start");
        const std::vector<std::string> f = fields();
        expect_start(f);
        // Exactly eight: nothing about the end may be there while the run goes on. The end adds
        // five, which makes the 13 checked below.
        EXPECT_EQ(f.size(), 8u);
    }
    reference_packages::expected_package expected;
    port.write_all(reference_packages::package(0, expected));
    // Each case ends only after one package is written, so the summary has the same figures in all
    // three. With --packages 1 the run ends by itself; otherwise the signal or the lost line ends
    // it.
    ASSERT_TRUE(test_support::eventually([&] { return rows_so_far("out") == 1; }));
    if (c.signal != 0) {
        ASSERT_EQ(kill(child.pid, c.signal), 0);
    }
    if (c.port_goes) {
        ::close(port.master);
        port.master = -1;
    }
    finish();
    EXPECT_EQ(child.exit_status, c.status) << err;
    SCOPED_TRACE("at the end");
    const std::vector<std::string> f = fields();
    expect_start(f);
    ASSERT_EQ(f.size(), 13u) << file("out/run.json");
    EXPECT_EQ(f[8].rfind("ended_utc: ", 0), 0u);
    EXPECT_TRUE(std::regex_match(f[8].substr(f[8].find(' ') + 1), utc)) << f[8];
    EXPECT_EQ(f[9], std::string("end: \"") + c.end + "\"");
    // The field is there in every case, as null when no signal ended the run.
    EXPECT_EQ(f[10], "signal: " + (c.signal != 0 ? std::to_string(c.signal) : std::string("null")));
    EXPECT_EQ(f[11], "exit_status: " + std::to_string(c.status));
    EXPECT_EQ(f[12].rfind("summary: {\"written\": 1, \"rejected\": 0, \"dropped\": 0, \"skipped_bytes\": 0, ", 0), 0u)
        << f[12];
    // Nothing of this name may be left beside run.json once the run has ended.
    EXPECT_FALSE(fs::exists(dir / "out/run.json.new"));
}

// One case for each kind of end. The signal and device cases set no limit on packages or time, so
// nothing but the event itself can end them; their statuses are those of the signal and lost port
// tests above.
INSTANTIATE_TEST_SUITE_P(
    ends, unattended_run_json,
    ::testing::Values(run_json_case{"as_asked", {"--packages", "1"}, 0, false, "as asked", 0},
                      run_json_case{"sigterm", {"--keep-going"}, SIGTERM, false, "signal", 143},
                      run_json_case{"device", {"--keep-going"}, 0, true, "device", 3}),
    [](const auto &info) { return std::string(info.param.name); });
