// uiacq-collect run as a user runs it: two uiacq runs on pseudo-terminals
// collected into files that hold what their own --format hdf5 files hold;
// from a publisher of the test's, a gap in seq reported and the file whole
// after SIGINT; its command line.
#include <gtest/gtest.h>

#include <csignal>
#include <algorithm>
#include <dirent.h>
#include <map>
#include <set>
#include <hdf5.h>

#include "hdf5_run_reader.h"
#include "output/publish_header.h"
#include "reference_packages.h"
#include "test_support.h"
#include "zmq_test_socket.h"

using namespace std::chrono_literals;
using test_support::hdf5_run;
using test_support::zmq_test_socket;

namespace {

std::vector<std::string> names_in(const std::string &folder) {
    std::vector<std::string> names;
    if (DIR *d = opendir(folder.c_str())) {
        while (const dirent *entry = readdir(d))
            if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Every dataset at the root of the file, by name, as its bytes (in the
// native form of its type), and the names of its attributes.
struct file_content {
    std::map<std::string, std::string> datasets;
    std::set<std::string> attributes;
    std::map<std::string, std::string> texts;  // the text attributes' values
    bool opened = false;
};

file_content content_of(const std::string &path) {
    file_content content;
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    if (file < 0) return content;
    content.opened = true;
    H5Literate(
        file, H5_INDEX_NAME, H5_ITER_INC, nullptr,
        [](hid_t group, const char *name, const H5L_info_t *, void *data) -> herr_t {
            const hid_t dataset = H5Dopen2(group, name, H5P_DEFAULT);
            if (dataset < 0) return 0;
            const hid_t type = H5Dget_type(dataset);
            const hid_t native = H5Tget_native_type(type, H5T_DIR_ASCEND);
            const hid_t space = H5Dget_space(dataset);
            const auto points = static_cast<std::size_t>(H5Sget_simple_extent_npoints(space));
            std::string bytes(points * H5Tget_size(native), '\0');
            if (points > 0) H5Dread(dataset, native, H5S_ALL, H5S_ALL, H5P_DEFAULT, bytes.data());
            static_cast<file_content *>(data)->datasets[name] = bytes;
            H5Sclose(space);
            H5Tclose(native);
            H5Tclose(type);
            H5Dclose(dataset);
            return 0;
        },
        &content);
    H5Aiterate2(
        file, H5_INDEX_NAME, H5_ITER_INC, nullptr,
        [](hid_t location, const char *name, const H5A_info_t *, void *data) -> herr_t {
            auto *into = static_cast<file_content *>(data);
            into->attributes.insert(name);
            const hid_t attribute = H5Aopen(location, name, H5P_DEFAULT);
            const hid_t type = H5Aget_type(attribute);
            if (H5Tget_class(type) == H5T_STRING && H5Tis_variable_str(type) > 0) {
                char *text = nullptr;
                if (H5Aread(attribute, type, &text) >= 0 && text != nullptr) {
                    into->texts[name] = text;
                    H5free_memory(text);
                }
            }
            H5Tclose(type);
            H5Aclose(attribute);
            return 0;
        },
        &content);
    H5Fclose(file);
    return content;
}

class collect_test : public ::testing::Test {
protected:
    void start_collector(const std::vector<std::string> &endpoints) {
        std::vector<std::string> argv = {UIACQ_COLLECT_BINARY, "--data", "collected"};
        argv.insert(argv.end(), endpoints.begin(), endpoints.end());
        collector = test_support::spawn(argv, dir.path(), {}, dir.path());
    }
    // Waits until the collector says it is connected to count publishers.
    bool connected(std::size_t count) {
        return test_support::eventually([&] {
            std::size_t lines = 0;
            for (const std::string &line : test_support::split_lines(collector.err()))
                lines += line.find(": connected") != std::string::npos ? 1 : 0;
            return lines >= count;
        });
    }
    // The rows of the index of the collector's run folder (there is one).
    std::vector<std::string> collected_index_rows() const {
        const std::vector<std::string> runs = names_in(dir / "collected");
        if (runs.size() != 1) return {};
        return test_support::split_lines(test_support::read_file(dir / ("collected/" + runs[0] + "/index.csv")));
    }
    test_support::temp_dir dir;
    test_support::child_process collector;
};

TEST_F(collect_test, two_runs_collected_hold_what_their_own_hdf5_files_hold) {
    struct bench {
        test_support::pty_pair port;
        test_support::child_process run;
        std::string endpoint;
        std::string data;
    };
    bench benches[2];
    std::vector<std::string> endpoints;
    for (int b = 0; b < 2; ++b) {
        benches[b].endpoint = "ipc://" + dir.path() + "/publisher" + std::to_string(b);
        benches[b].data = "bench" + std::to_string(b);
        endpoints.push_back(benches[b].endpoint);
    }
    start_collector(endpoints);
    for (bench &b : benches) {
        b.port.enable_packet_mode();
        b.run = test_support::spawn({UIACQ_BINARY, "--data", b.data, "--quiet", "--format", "hdf5", "--keep-going",
                                     "--publish", b.endpoint},
                                    dir.path(), {"UIACQ_PORTS=" + b.port.slave_path}, dir.path());
        ASSERT_TRUE(b.port.wait_for_input_flush(20s)) << b.run.err();
    }
    ASSERT_TRUE(connected(2)) << collector.err();
    // Three packages and a rejected one from the first bench, two from the
    // second, in turns.
    std::vector<reference_packages::expected_package> expected(5);
    benches[0].port.write_all(reference_packages::package(0, expected[0]));
    benches[1].port.write_all(reference_packages::package(1, expected[1]));
    benches[0].port.write_all({0xF0, 0x01, 0xFF});
    benches[0].port.write_all(reference_packages::package(2, expected[2]));
    benches[1].port.write_all(reference_packages::package(3, expected[3]));
    benches[0].port.write_all(reference_packages::package(4, expected[4]));
    for (bench &b : benches) {
        b.port.write_all({0xF0, 0xFF});
        ASSERT_TRUE(b.run.wait(60s));
        EXPECT_EQ(b.run.exit_status, 0) << b.run.err();
    }
    const std::size_t rows[2] = {6, 4};  // with the header and the end package
    ASSERT_TRUE(test_support::eventually([&] {
        const std::vector<std::string> runs = names_in(dir / "collected");
        if (runs.size() != 2) return false;
        std::size_t total = 0;
        for (const std::string &run : runs)
            total +=
                test_support::split_lines(test_support::read_file(dir / ("collected/" + run + "/index.csv"))).size();
        return total == rows[0] + rows[1];
    })) << collector.err();
    ASSERT_EQ(kill(collector.pid, SIGTERM), 0);
    ASSERT_TRUE(collector.wait(30s));
    EXPECT_EQ(collector.exit_status, 143) << collector.err();

    // Each bench's run: one folder of the collector's, with the same index
    // and a file whose datasets are those of the bench's own, byte for byte.
    const std::vector<std::string> runs = names_in(dir / "collected");
    ASSERT_EQ(runs.size(), 2u);
    std::set<std::string> matched;
    for (int b = 0; b < 2; ++b) {
        SCOPED_TRACE(benches[b].data);
        const std::string own_index = test_support::read_file(dir / (benches[b].data + "/index.csv"));
        EXPECT_EQ(test_support::split_lines(own_index).size(), rows[b]);
        const std::string own_file = test_support::only_hdf5_file(dir / benches[b].data);
        ASSERT_FALSE(own_file.empty());
        std::string folder;
        for (const std::string &run : runs) {
            if (test_support::read_file(dir / ("collected/" + run + "/index.csv")) == own_index) folder = run;
        }
        ASSERT_FALSE(folder.empty()) << "no collected run has the index of " << benches[b].data;
        matched.insert(folder);
        EXPECT_NE(folder.find("dev_pts_"), std::string::npos) << folder;
        const std::string collected_file = test_support::only_hdf5_file(dir / ("collected/" + folder));
        ASSERT_FALSE(collected_file.empty());
        // The same name: the run's start.
        EXPECT_EQ(collected_file.substr(collected_file.rfind('/')), own_file.substr(own_file.rfind('/')));
        const file_content own = content_of(own_file);
        const file_content collected = content_of(collected_file);
        ASSERT_TRUE(own.opened && collected.opened);
        EXPECT_FALSE(own.datasets.empty());
        EXPECT_EQ(collected.datasets, own.datasets);  // the first bytes that differ are not shown: too many
        const hdf5_run own_run = test_support::read_hdf5_run(own_file, false);
        const hdf5_run collected_run = test_support::read_hdf5_run(collected_file, false);
        EXPECT_EQ(collected_run.error, "");
        EXPECT_EQ(hdf5_run::rows(collected_run.u), b == 0 ? 3u : 2u);
        // The run's end is the bench's to know: no message tells the
        // collector how a run ended, so its file keeps the end empty, as a
        // run still going has it. Everything else is the bench's own.
        std::map<std::string, std::string> own_texts = own_run.texts;
        EXPECT_EQ(own_texts["run_end"], "as_asked");
        EXPECT_EQ(collected_run.texts.at("run_end"), "");
        EXPECT_EQ(collected_run.texts.at("run_end_utc"), "");
        own_texts["run_end"] = "";
        own_texts["run_end_utc"] = "";
        EXPECT_EQ(collected_run.texts, own_texts);
        EXPECT_EQ(collected_run.baud_rate, own_run.baud_rate);
        EXPECT_EQ(collected_run.run_start_ns, own_run.run_start_ns);
        // Its attributes are the run's own, and the publisher's.
        std::set<std::string> attributes = own.attributes;
        attributes.insert({"publisher", "publisher_run"});
        EXPECT_EQ(collected.attributes, attributes);
        EXPECT_EQ(collected.texts.at("publisher"), benches[b].endpoint);
        EXPECT_NE(collected.texts.at("publisher_run").find(benches[b].port.slave_path), std::string::npos);
    }
    EXPECT_EQ(matched.size(), 2u);
}

// The messages of a publisher of the test's: a header as uiacq makes it, and
// the samples of a written package.
std::vector<std::string> message(std::uint64_t seq, std::int32_t number, bool written, const std::string &run) {
    package_facts facts;
    facts.number = number;
    facts.start_ns = 1'797'000'000'000'000'000 + number * 250'000'000LL;
    facts.stop_ns = facts.start_ns + 250'000'000;
    facts.bytes = written ? 24002 : 2;
    facts.status = written ? package_status::written : package_status::wrong_length;
    publish_run_facts run_facts;
    run_facts.run = run;
    run_facts.device = "/dev/ttyUSB7";
    run_facts.start_ns = 1'797'000'000'000'000'000;
    const std::string fields = publish_run_fields(run_facts);
    std::vector<char> text(fields.size() + PUBLISH_PACKAGE_FIELDS_SIZE);
    std::vector<std::string> frames = {
        std::string(text.data(), format_publish_header(text.data(), text.size(), seq, facts, fields))};
    if (!written) return frames;
    for (int set = 0; set < 4; ++set) {
        std::string samples(9600, '\0');
        for (std::size_t k = 0; k < 2400; ++k) {
            const std::int32_t v = number * 100000 + set * 10000 + static_cast<std::int32_t>(k);
            for (std::size_t b = 0; b < 4; ++b) samples[4 * k + b] = static_cast<char>((v >> (8 * b)) & 0xFF);
        }
        frames.push_back(samples);
    }
    return frames;
}

TEST_F(collect_test, a_gap_in_seq_is_one_line_and_sigint_leaves_the_file_whole) {
    const std::string endpoint = "ipc://" + dir.path() + "/bench";
    // XPUB: the collector's subscription comes to the test, so that the
    // test knows its messages reach it.
    zmq_test_socket publisher(ZMQ_XPUB);
    ASSERT_TRUE(publisher.bind(endpoint));
    start_collector({endpoint});
    ASSERT_FALSE(publisher.receive(30s).empty()) << collector.err();
    const std::string run = "2026-12-15T17:40:12.123456Z /dev/ttyUSB7";
    for (const auto &m : {message(0, 0, true, run), message(1, 1, true, run), message(4, 4, true, run),
                          std::vector<std::string>{"{\"seq\": no"}, message(5, 5, false, run),
                          message(6, 6, true, run)}) {
        ASSERT_TRUE(publisher.send(m));
    }
    ASSERT_TRUE(test_support::eventually([&] { return collected_index_rows().size() == 6; })) << collector.err();
    ASSERT_EQ(kill(collector.pid, SIGINT), 0);
    ASSERT_TRUE(collector.wait(30s));
    EXPECT_EQ(collector.exit_status, 130) << collector.err();
    const std::string err = collector.err();
    EXPECT_NE(err.find(endpoint + ": " + run + ": 2 messages lost (seq 2 to 3)\n"), std::string::npos) << err;
    EXPECT_NE(err.find("a message that is no package"), std::string::npos) << err;
    // The file whole and closed: read without SWMR, every package in it.
    const std::vector<std::string> runs = names_in(dir / "collected");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], "run-20261211T144000Z-dev_ttyUSB7");
    const hdf5_run file =
        test_support::read_hdf5_run(test_support::only_hdf5_file(dir / ("collected/" + runs[0])), false);
    EXPECT_EQ(file.error, "");
    EXPECT_EQ(file.package, (std::vector<std::int32_t>{0, 1, 4, 6}));
    ASSERT_EQ(hdf5_run::rows(file.u_old), 4u);
    EXPECT_EQ(hdf5_run::row(file.u_old, 2)[7], 4 * 100000 + 2 * 10000 + 7);
    EXPECT_EQ(hdf5_run::row(file.i_old, 3)[2399], 6 * 100000 + 3 * 10000 + 2399);
}

TEST(collect_command_line, help_version_and_mistakes) {
    test_support::temp_dir dir;
    const struct {
        std::vector<std::string> args;
        int status;
        const char *says;  // on standard output for 0, else on standard error
    } cases[] = {
        {{"--help"}, 0, "--data DIR"},
        {{"--version"}, 0, "uiacq-collect " UIACQ_VERSION "\n"},
        {{}, 2, "no ENDPOINT"},
        {{"--packages", "0", "tcp://127.0.0.1:5556"}, 2, "--packages: '0'"},
        {{"--duration", "soon", "tcp://127.0.0.1:5556"}, 2, "--duration: 'soon'"},
        {{"--hwm", "x", "tcp://127.0.0.1:5556"}, 2, "--hwm: 'x'"},
        {{"--bogus", "tcp://127.0.0.1:5556"}, 2, "unknown option --bogus"},
        {{"--help=yes"}, 2, "--help takes no value"},
        {{"--data"}, 2, "--data needs a value"},
        // Every endpoint is taken: the last is the one refused.
        {{"tcp://127.0.0.1:5556", "ipc:///tmp/b", "nonsense"}, 2, "nonsense: cannot connect"},
        {{"nonsense"}, 2, "nonsense: cannot connect"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
        std::vector<std::string> argv = {UIACQ_COLLECT_BINARY};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        test_support::child_process p = test_support::spawn(argv, dir.path(), {}, dir.path());
        ASSERT_TRUE(p.wait(30s));
        EXPECT_EQ(p.exit_status, c.status);
        EXPECT_NE((c.status == 0 ? p.out() : p.err()).find(c.says), std::string::npos) << p.out() << p.err();
    }
    // --duration ends it, 0, with nothing written.
    test_support::child_process timed = test_support::spawn(
        {UIACQ_COLLECT_BINARY, "--data", "out", "--duration", "1", "ipc://" + dir.path() + "/nobody"}, dir.path(), {},
        dir.path());
    ASSERT_TRUE(timed.wait(30s));
    EXPECT_EQ(timed.exit_status, 0) << timed.err();
    EXPECT_TRUE(names_in(dir / "out").empty());
}

}  // namespace
