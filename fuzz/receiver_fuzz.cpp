// Fuzz target: the program without options, read_packages, fed any byte stream through the
// fake device, with failing polls, empty polls, failing reads and reads that
// deliver nothing where the input says.
//
// Input: byte 0 is a count n; the next n bytes are control bytes, the rest is
// the stream the device sends. Each control byte, in order, adds one step to
// the fake device's script (bits 1..0 choose it, the higher bits size it):
//   0  the next 1..32 or 768..24576 bytes of the stream, read with FT_OK
//   1  the same, but every read of them returns FT_IO_ERROR (bytes delivered)
//   2  a failing FT_GetStatus, or 1..4 polls that report nothing waiting
//   3  a read that delivers nothing (returning FT_OK or FT_IO_ERROR)
// whatever of the stream is left comes last, read with FT_OK.
//
// A model of the receiver, written from its rules, tells which packages the
// stream holds. Checked against it: the console text, character for
// character; the files in ./data/: exactly the four of every whole package
// and the two empty direct files of a package of the wrong length that ends
// the run, none for a package not announced; the contents of every whole
// package's files equal to what the decoders give for its bytes; and the
// result. Writes outside the package buffer are left to the sanitizers of
// the fuzz build (ASan, and UBSan's array bounds for the buffer inside the
// receiver's state).
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "decoding/decoding.h"
#include "fake_device.h"
#include "fuzz_check.h"
#include "old_lines.h"
#include "output/read_packages.h"

namespace {

namespace fs = std::filesystem;

constexpr int RESULT_STILL_RECEIVING = -1;  // the script ran out first

// One byte as the receiver gets it, or a read that delivers nothing.
struct delivery {
    bool nothing;
    std::uint8_t byte;
    bool failed;  // the read's status was not FT_OK
};

struct expected_package {
    std::vector<std::uint8_t> bytes;  // what the receiver stores
    int length = 0;                   // what it reports: bytes stored, or one more when too long
    std::uint8_t last_byte = 0;       // the last byte delivered
};

struct expected_run {
    std::vector<expected_package> packages;  // every collection that ended
    bool collecting_at_end = false;          // a start byte announced, the collection not ended
    int result = RESULT_STILL_RECEIVING;
};

std::size_t chunk_length(std::uint8_t control) {
    const std::size_t v = control >> 2;
    return v < 32 ? v + 1 : (v - 31) * 768;
}

// Turns the input into the fake device's script, and lists what the
// receiver gets from it, in order.
std::vector<delivery> play_script(const std::uint8_t *data, std::size_t size) {
    std::vector<delivery> deliveries;
    if (size == 0) return deliveries;
    std::size_t control_count = data[0];
    ++data;
    --size;
    if (control_count > size) control_count = size;
    const std::uint8_t *control = data;
    const std::uint8_t *stream = data + control_count;
    std::size_t left = size - control_count;

    auto feed = [&](std::size_t n, FT_STATUS status) {
        if (n > left) n = left;
        if (n == 0) return;
        fake_device::feed(std::vector<std::uint8_t>(stream, stream + n), status);
        for (std::size_t b = 0; b < n; ++b) deliveries.push_back({false, stream[b], status != FT_OK});
        stream += n;
        left -= n;
    };
    for (std::size_t c = 0; c < control_count; ++c) {
        const std::uint8_t step = control[c];
        switch (step & 3) {
        case 0:
            feed(chunk_length(step), FT_OK);
            break;
        case 1:
            feed(chunk_length(step), FT_IO_ERROR);
            break;
        case 2:
            if (step & 4)
                fake_device::feed_status_failure();
            else
                fake_device::feed_empty_polls(1 + (step >> 3) % 4);
            break;
        default: {
            const bool failed = (step & 4) != 0;
            fake_device::feed_read_nothing(failed ? FT_IO_ERROR : FT_OK);
            deliveries.push_back({true, 0, failed});
            break;
        }
        }
    }
    feed(left, FT_OK);
    return deliveries;
}

// The receiver's rules: hunting, a byte 0xF0 read with FT_OK starts a
// package (anything else is dropped); collecting, every byte delivered is
// stored, whatever the status, until 0xFF is stored, a read delivers nothing,
// or the buffer is full and one more byte comes. A package of any other
// length than PACKAGE_SIZE ends the run.
expected_run model(const std::vector<delivery> &deliveries) {
    expected_run run;
    expected_package current;
    bool collecting = false;
    std::uint8_t last_byte = 0;
    auto end_collection = [&]() -> bool {
        current.last_byte = last_byte;
        run.packages.push_back(current);
        collecting = false;
        if (current.length != PACKAGE_SIZE) {
            run.result = READ_PACKAGES_WRONG_LENGTH;
            return true;
        }
        return false;
    };
    for (const delivery &d : deliveries) {
        if (!d.nothing) last_byte = d.byte;
        if (!collecting) {
            if (!d.nothing && !d.failed && d.byte == START_BYTE) {
                collecting = true;
                current = expected_package{};
                current.bytes.push_back(d.byte);
                current.length = 1;
            }
            continue;
        }
        if (d.nothing) {
            if (end_collection()) return run;
            continue;
        }
        ++current.length;
        if (current.length > PACKAGE_SIZE) {
            if (end_collection()) return run;
            continue;
        }
        current.bytes.push_back(d.byte);
        if (d.byte == STOP_BYTE && end_collection()) return run;
    }
    run.collecting_at_end = collecting;
    return run;
}

std::string expected_console(const expected_run &run) {
    std::string text;
    char line[96];
    int number = 0;
    for (const expected_package &p : run.packages) {
        std::snprintf(line, sizeof line, "start_byte = 0x%X\n stop_byte = 0x%X\nPackage number = %d: %d bytes was readed\n",
                      START_BYTE, p.last_byte, ++number, p.length);
        text += line;
    }
    if (run.collecting_at_end) {
        std::snprintf(line, sizeof line, "start_byte = 0x%X\n", START_BYTE);
        text += line;
    }
    return text;
}

std::string read_all(const std::string &path) {
    std::string text;
    std::FILE *f = std::fopen(path.c_str(), "rb");
    FUZZ_CHECK(f != nullptr, "cannot open %s", path.c_str());
    char buffer[1 << 16];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
    return text;
}

std::string direct_text(const sample_array &samples) {
    std::string text;
    char line[16];
    for (const std::int32_t sample : samples) {
        std::snprintf(line, sizeof line, "%d \n", sample);
        text += line;
    }
    return text;
}

std::string old_text(const sample_array &samples) {
    std::string text;
    char line[16];
    for (const std::int32_t sample : samples) {
        std::snprintf(line, sizeof line, "%d\n", sample);
        text += line;
    }
    return text;
}

// The name of a file in ./data/, as the program's users know it.
std::string file_name(const char *format, int number) {
    char name[32];
    std::snprintf(name, sizeof name, format, number);
    return name;
}

// What the decoders give for a package, as the four files hold it.
struct package_texts {
    std::string direct_u, direct_i, old_u, old_i;
};

// The working directory of the runs (with its ./data/) and the file that
// takes standard output while read_packages runs.
struct workspace {
    fs::path dir;
    int console_fd = -1;
    int saved_stdout = -1;
    package_buffer package;
    package_ints ints;
    sample_array u, i, old_u, old_i;

    // The decoders' texts of the packages seen lately: the fuzzer mostly
    // changes how a stream arrives, not its packages. Keyed by the bytes as a
    // string (GCC 12 warns falsely on comparing byte vectors).
    std::map<std::string, package_texts> recent;

    workspace() {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/uiacq-fuzz-XXXXXX";
        FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr, "mkdtemp %s failed", pattern.c_str());
        dir = pattern;
        fs::create_directory(dir / "data");
        console_fd = open((dir / "console.txt").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        FUZZ_CHECK(console_fd >= 0, "cannot create the console file");
    }
    ~workspace() {
        close(console_fd);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    workspace(const workspace &) = delete;
    workspace &operator=(const workspace &) = delete;
};

const package_texts &decoded(workspace &w, const std::vector<std::uint8_t> &bytes) {
    constexpr std::size_t RECENT_LIMIT = 8;
    std::string key(bytes.begin(), bytes.end());
    const auto found = w.recent.find(key);
    if (found != w.recent.end()) return found->second;
    if (w.recent.size() >= RECENT_LIMIT) w.recent.clear();
    std::memcpy(w.package, bytes.data(), sizeof w.package);
    decode_direct(w.package, w.u, w.i);
    copy_package(w.package, w.ints);
    old_lines::decode(w.ints, w.old_u, w.old_i);
    return w.recent[std::move(key)] = package_texts{direct_text(w.u), direct_text(w.i), old_text(w.old_u), old_text(w.old_i)};
}

int run_receiver(workspace &w) {
    const fs::path previous = fs::current_path();
    fs::current_path(w.dir);
    std::fflush(stdout);
    w.saved_stdout = dup(STDOUT_FILENO);
    ftruncate(w.console_fd, 0);
    lseek(w.console_fd, 0, SEEK_SET);
    dup2(w.console_fd, STDOUT_FILENO);

    FT_HANDLE handle = nullptr;
    FUZZ_CHECK(FT_Open(0, &handle) == FT_OK, "the fake device does not open");
    int result = RESULT_STILL_RECEIVING;
    try {
        result = read_packages(&handle);
    } catch (const fake_device::script_exhausted &) {
        result = RESULT_STILL_RECEIVING;
    }

    std::fflush(stdout);
    dup2(w.saved_stdout, STDOUT_FILENO);
    close(w.saved_stdout);
    fs::current_path(previous);
    return result;
}

void check_files(workspace &w, const expected_run &run) {
    std::set<std::string> expected;
    for (int n = 0; n < static_cast<int>(run.packages.size()); ++n) {
        const expected_package &p = run.packages[n];
        const std::string direct_u = file_name("u%02d.txt", n);
        const std::string direct_i = file_name("i%02d.txt", n);
        expected.insert(direct_u);
        expected.insert(direct_i);
        if (p.length != PACKAGE_SIZE) {
            FUZZ_CHECK(read_all(w.dir / "data" / direct_u).empty(), "%s is not empty", direct_u.c_str());
            FUZZ_CHECK(read_all(w.dir / "data" / direct_i).empty(), "%s is not empty", direct_i.c_str());
            continue;
        }
        const std::string old_u = file_name("u%02d_old.txt", n);
        const std::string old_i = file_name("i%02d_old.txt", n);
        expected.insert(old_u);
        expected.insert(old_i);
        const package_texts &texts = decoded(w, p.bytes);
        FUZZ_CHECK(read_all(w.dir / "data" / direct_u) == texts.direct_u, "%s differs", direct_u.c_str());
        FUZZ_CHECK(read_all(w.dir / "data" / direct_i) == texts.direct_i, "%s differs", direct_i.c_str());
        FUZZ_CHECK(read_all(w.dir / "data" / old_u) == texts.old_u, "%s differs", old_u.c_str());
        FUZZ_CHECK(read_all(w.dir / "data" / old_i) == texts.old_i, "%s differs", old_i.c_str());
    }
    std::set<std::string> present;
    for (const fs::directory_entry &entry : fs::directory_iterator(w.dir / "data")) {
        const std::string name = entry.path().filename().string();
        FUZZ_CHECK(expected.count(name) == 1, "./data/%s written, but no announced package has it", name.c_str());
        present.insert(name);
        fs::remove(entry.path());
    }
    FUZZ_CHECK(present.size() == expected.size(), "%zu files in ./data/, %zu expected", present.size(),
               expected.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static workspace w;
    fake_device::reset();
    fake_device::record_io(false);
    fake_device::set_idle_limit(1);
    const expected_run run = model(play_script(data, size));

    const int result = run_receiver(w);
    FUZZ_CHECK(result == run.result, "read_packages returned %d, expected %d", result, run.result);

    const std::string console = read_all(w.dir / "console.txt");
    const std::string expected = expected_console(run);
    FUZZ_CHECK(console == expected, "console text:\n%s\nexpected:\n%s", console.c_str(), expected.c_str());
    check_files(w, run);
    return 0;
}
