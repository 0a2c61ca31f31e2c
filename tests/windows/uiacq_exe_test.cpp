// uiacq.exe as a user runs it on Windows: in a folder of its own, with
// FTD2XX.dll beside it (here the simulated device, scripted through the
// environment), standard output and the data files in text mode.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "console_texts.h"
#include "decoding/frame_layout.h"
#if defined(UIACQ_HDF5_DLL)
#include "hdf5_run_reader.h"
#endif
#include "reference_packages.h"
#include "test_support.h"

namespace fs = std::filesystem;
using console_texts::announced;
using console_texts::COUNT_1;
using console_texts::PROMPT;
using console_texts::with_crlf;

namespace {

// The file's bytes: CR LF line ends stay as they are.
std::string read_all(const fs::path &path) { return test_support::read_binary_file(path.string()); }

// The sim's log without the totals that FT_Close appends.
std::vector<std::string> logged_calls(const std::string &log) {
    // FT_Close's line is the one with a " |", so "FT_Close dev -> 0 | reads 5 bytes 5 polls 9"
    // becomes "FT_Close dev -> 0". On other lines find gives npos and substr keeps the whole line.
    // The sim appends in binary mode, so no CR is left at the end of a line.
    std::vector<std::string> calls;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) calls.push_back(line.substr(0, line.find(" |")));
    return calls;
}

// The log of a setup that succeeds, in order. Tests copy it, append the calls that follow and
// compare the whole list, so an added, missing or reordered call fails them. The entry at index 1
// is the open call, which the test of --device replaces.
const std::vector<std::string> SETUP_CALLS = {
    "FT_ListDevices null 0x80000000 -> 0",
    "FT_Open 0 -> 0",
    "FT_SetBaudRate dev 950000 -> 0",
    "FT_SetUSBParameters dev 16384 16384 -> 0",
    "FT_SetDataCharacteristics dev 8 0 0 -> 0",
    "FT_SetTimeouts dev 5 5 -> 0",
    "FT_SetBitMode dev 255 0 -> 0",
    "FT_Purge dev 3 -> 0",
};

// What finish collects from one run. The texts are raw bytes, so line ends show as the program
// wrote them. Without a started process the defaults stay, and ended is false.
struct run_result {
    bool ended = false;  // within the time limit
    DWORD exit_code = 0;
    std::string out, err, log;
};

// A fresh folder holding uiacq.exe and the simulated FTD2XX.dll.
class uiacq_exe_test : public ::testing::Test {
protected:
    // Windows looks for a DLL in the program's own folder first, so the copy beside uiacq.exe is
    // the one it loads. Copies also let a test add or remove DLLs without touching the build's
    // files. A failed copy throws, and the test fails there.
    void SetUp() override {
        fs::copy_file(fs::absolute(UIACQ_BINARY), dir / "uiacq.exe");
        fs::copy_file(fs::absolute(UIACQ_SIM_DLL), dir / "FTD2XX.dll");
    }
    // The folder goes after this, with the fixture.
    void TearDown() override { finish(0); }

    // Binary mode keeps a 0x0A in the stream from becoming CR LF. The temporary stream closes at
    // the end of the statement, so the file is complete before start is called.
    void write_script(const std::vector<std::uint8_t> &bytes) {
        std::ofstream(dir / "device.bin", std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }

    // Starts uiacq.exe in the folder with the sim's settings added to the
    // environment, standard input from `input` (NUL when null) and the
    // arguments `args`.
    void start(const std::vector<std::pair<std::string, std::string>> &settings,
               HANDLE input = nullptr, const std::wstring &args = L"") {
        // Each of the sim's variables gets a value here, so nothing set outside the test reaches
        // the run. An empty value means unset, which gives the sim's default: a chunk of 64, one
        // device, no failures, none taken.
        std::vector<std::pair<std::string, std::string>> env = {
            {"UIACQ_SIM_BYTES", (dir / "device.bin").string()},
            {"UIACQ_SIM_LOG", (dir / "calls.log").string()},
            {"UIACQ_SIM_CHUNK", ""},
            {"UIACQ_SIM_DEVICES", ""},
            {"UIACQ_SIM_FAIL", ""},
            {"UIACQ_SIM_TAKEN", ""},
        };
        // Replaces values by name. A setting whose name is not in the list above has no effect, so
        // a new sim variable must be added there first.
        for (const auto &s : settings)
            for (auto &e : env)
                if (e.first == s.first) e.second = s.second;
        // The variables go into this process's own environment, because CreateProcessW below gets
        // a null environment block and the child then inherits a copy of it.
        for (const auto &e : env)
            SetEnvironmentVariableA(e.first.c_str(), e.second.empty() ? nullptr : e.second.c_str());

        // The TRUE makes the handles created with this inheritable. Without it the child could not
        // use them as its standard handles.
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
        // CREATE_ALWAYS empties the file, so a second run in the same test sees its own output
        // alone. The sim's calls.log is appended to instead, so tests that compare it after
        // several runs remove it in between.
        HANDLE out = CreateFileW((dir / "stdout.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                 &inherit, CREATE_ALWAYS, 0, nullptr);
        HANDLE err = CreateFileW((dir / "stderr.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                 &inherit, CREATE_ALWAYS, 0, nullptr);
        // NUL is at its end from the start, so a run that prompts for a key ends without one.
        HANDLE nul = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                 OPEN_EXISTING, 0, nullptr);
        // A pipe end made with null attributes is not inheritable. The flag is set just for the
        // CreateProcessW call and cleared after it; the pipe's write end is left out, so the child
        // holds no writer to its own input.
        if (input != nullptr) SetHandleInformation(input, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);

        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        // Without this flag Windows ignores the three standard handles set below.
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = input != nullptr ? input : nul;
        startup.hStdOutput = out;
        startup.hStdError = err;
        // The quotes keep a folder name with spaces in one piece. The string must be writable,
        // since CreateProcessW may change the command line it is given.
        std::wstring command = L"\"" + (dir / program).wstring() + L"\"";
        if (!args.empty()) command += L" " + args;
        PROCESS_INFORMATION process = {};
        // With a null application name the first word of the command line decides which program
        // starts. It has the full path in dir, so working can be another folder.
        const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0,
                                            nullptr, working.c_str(), &startup, &process);
        // Taken before the clean-up calls below, which may set an error code of their own.
        const DWORD error = GetLastError();
        // The child has its own copies of these handles, so closing ours does not disturb its
        // output.
        CloseHandle(out);
        CloseHandle(err);
        CloseHandle(nul);
        if (input != nullptr) SetHandleInformation(input, HANDLE_FLAG_INHERIT, 0);
        // The child already has its copy of the environment. Clearing comes before the ASSERT,
        // which returns from this function on failure and would otherwise leave the variables set.
        for (const auto &e : env) SetEnvironmentVariableA(e.first.c_str(), nullptr);
        // A failure leaves start but not the test that called it. The child stays null, finish
        // then returns ended as false, and the caller's check of ended stops the test.
        ASSERT_TRUE(started) << "CreateProcess failed: " << error;
        // The fixture owns this handle until finish closes it. A run must be finished before the
        // next start, which overwrites the handle.
        child = process.hProcess;
        CloseHandle(process.hThread);
    }

    // True once uiacq.exe has ended, false while it runs after limit_ms.
    bool wait(DWORD limit_ms) {
        // False also when nothing was started. A limit of 0 just asks whether the process has
        // ended. This collects nothing and closes nothing, so it can be called repeatedly before
        // finish.
        return child != nullptr && WaitForSingleObject(child, limit_ms) == WAIT_OBJECT_0;
    }

    // Waits for the end (up to limit_ms, then ends it) and collects its output.
    run_result finish(DWORD limit_ms = 120000) {
        run_result result;
        // Makes TearDown's finish(0) do nothing after a run that was already collected. After a
        // failed ASSERT the same call ends a process that still runs, whose files Windows would
        // not let the fixture delete.
        if (child == nullptr) return result;
        result.ended = wait(limit_ms);
        // The run then reports exit code 99 with ended false.
        if (!result.ended) TerminateProcess(child, 99);
        // TerminateProcess returns before the process is gone. Waiting here makes the exit code
        // final and the output files complete before they are read.
        WaitForSingleObject(child, INFINITE);
        GetExitCodeProcess(child, &result.exit_code);
        CloseHandle(child);
        child = nullptr;
        result.out = read_all(dir / "stdout.txt");
        result.err = read_all(dir / "stderr.txt");
        result.log = read_all(dir / "calls.log");
        return result;
    }

    run_result run(const std::vector<std::pair<std::string, std::string>> &settings,
                   const std::wstring &args = L"") {
        // Standard input is NUL here. A test that supplies keys calls start and finish itself.
        start(settings, nullptr, args);
        return finish();
    }

    std::vector<std::string> data_files() const {
        // Names without their folder, and none if the folder does not exist. The order of
        // directory_iterator is unspecified, so they are sorted for comparison with fixed lists
        // and for picking a file by position.
        std::vector<std::string> names;
        if (fs::exists(working / "data"))
            for (const auto &entry : fs::directory_iterator(working / "data"))
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string data_file(const std::string &name) const { return read_all(working / "data" / name); }

    // Members are initialized in the order they are declared: dir needs folder, and working needs
    // dir. Keep these three in this order.
    test_support::temp_dir folder;
    fs::path dir{folder.path()};
    // The program started, from dir, and the folder it runs in.
    fs::path program = "uiacq.exe";
    // A relative --data or --replay is resolved here, and data_files and data_file look here. The
    // captured output and calls.log stay in dir even when a test changes this.
    fs::path working = dir;
    HANDLE child = nullptr;
};

TEST_F(uiacq_exe_test, packages_become_files_with_windows_line_ends) {
    // Two full packages and the closing short one. A package's length counts its start and stop
    // bytes, so the full ones are announced as 24002 bytes and the short one, with nothing in
    // between, as 2.
    std::vector<reference_packages::expected_package> expected;
    const std::vector<std::uint8_t> bytes = reference_packages::stream(2, expected);
    write_script(bytes);
    // Without options the program does not make this folder, and without it the run would end
    // after the first package.
    fs::create_directory(dir / "data");

    // Bytes arrive in USB-sized chunks, and every seventh status poll fails.
    const run_result r = run({{"UIACQ_SIM_CHUNK", "3968"}, {"UIACQ_SIM_FAIL", "FT_GetStatus/7"}});
    ASSERT_TRUE(r.ended) << "uiacq.exe still running";
    EXPECT_EQ(r.exit_code, 0u);
    EXPECT_EQ(r.out, with_crlf(COUNT_1 + announced(1, 24002) + announced(2, 24002) + announced(3, 2) + PROMPT));
    EXPECT_EQ(r.err, "");

    std::vector<std::string> calls = SETUP_CALLS;
    calls.push_back("FT_Close dev -> 0");
    EXPECT_EQ(logged_calls(r.log), calls);
    // Every byte read: one at a time while hunting, what FT_GetStatus
    // reported while collecting.
    const std::size_t reads_at = r.log.find("| reads ");
    // The totals are logged by FT_Close alone, so a run that never closed the device fails here.
    ASSERT_NE(reads_at, std::string::npos) << r.log;
    unsigned long reads = 0, read_bytes = 0;
    ASSERT_EQ(std::sscanf(r.log.c_str() + reads_at, "| reads %lu bytes %lu", &reads, &read_bytes), 2) << r.log;
    // The sim counts purged bytes as taken too, but the purge during setup comes while nothing has
    // arrived and drops none. An equal total therefore means the whole script was read.
    EXPECT_EQ(read_bytes, bytes.size()) << "every byte read:\n" << r.log;
    // If no read returned more than one byte, there would be at least as many reads as bytes.
    // Fewer reads prove that some took several at once.
    EXPECT_LT(reads, read_bytes) << "a package collected with more than a byte per FT_Read:\n" << r.log;

    // Four files for each full package, and two for the short one, which gets no _old files: 4 * 2
    // + 2 = 10.
    EXPECT_EQ(data_files(), (std::vector<std::string>{"i00.txt", "i00_old.txt", "i01.txt",
                                                      "i01_old.txt", "i02.txt", "u00.txt",
                                                      "u00_old.txt", "u01.txt", "u01_old.txt",
                                                      "u02.txt"}));
    const char *const numbers[] = {"00", "01"};
    for (int p = 0; p < 2; ++p) {
        const std::string n = numbers[p];
        EXPECT_EQ(data_file("u" + n + ".txt"), reference_packages::direct_lines(expected[p].u_direct, "\r\n")) << n;
        EXPECT_EQ(data_file("i" + n + ".txt"), reference_packages::direct_lines(expected[p].i_direct, "\r\n")) << n;
        EXPECT_EQ(data_file("u" + n + "_old.txt"), reference_packages::old_lines(expected[p].u_old, "\r\n")) << n;
        EXPECT_EQ(data_file("i" + n + "_old.txt"), reference_packages::old_lines(expected[p].i_old, "\r\n")) << n;
    }
    EXPECT_EQ(data_file("u02.txt"), "") << "the short package's direct files stay empty";
    EXPECT_EQ(data_file("i02.txt"), "");
}

TEST_F(uiacq_exe_test, a_recorded_run_replays_to_the_same_output_without_the_driver) {
    std::vector<reference_packages::expected_package> expected;
    const std::vector<std::uint8_t> bytes = reference_packages::stream(2, expected);
    write_script(bytes);
    // The test does not make the folder "live"; with --data the program does. With these options
    // the expected output also has no key prompt.
    const run_result live = run({{"UIACQ_SIM_CHUNK", "3968"}}, L"--data live --record rec.bin");
    ASSERT_TRUE(live.ended) << "uiacq.exe still running";
    EXPECT_EQ(live.exit_code, 0u) << live.err;
    const std::string out = with_crlf(COUNT_1 + announced(1, 24002) + announced(2, 24002) + announced(3, 2));
    EXPECT_EQ(live.out, out);
    // Every byte the device sent, as it sent it: no line ends translated.
    EXPECT_EQ(read_all(dir / "rec.bin"), std::string(bytes.begin(), bytes.end()));

    // Removed so that anything in the log afterwards comes from the replay.
    fs::remove(dir / "calls.log");
    const run_result replay = run({}, L"--replay rec.bin --data replay");
    ASSERT_TRUE(replay.ended) << "uiacq.exe still running";
    EXPECT_EQ(replay.exit_code, 0u) << replay.err;
    EXPECT_EQ(replay.out, out);
    EXPECT_TRUE(!fs::exists(dir / "calls.log") || read_all(dir / "calls.log").empty())
        << "a replay calls no FT_* function:\n" << read_all(dir / "calls.log");
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir / "live")) names.push_back(entry.path().filename().string());
    // Four files for each of the two full packages, plus index.csv and run.json. With --data the
    // short package is rejected and leaves no files, unlike in the run without options.
    EXPECT_EQ(names.size(), 4u * 2 + 2);
    for (const std::string &name : names) {
        // The index's times and run.json's facts of the run are its own.
        if (name == "index.csv" || name == "run.json") continue;
        EXPECT_EQ(read_all(dir / "replay" / name), read_all(dir / "live" / name)) << name;
    }
    // The loop above shows that the two runs agree; this ties one of the files to the values that
    // were sent.
    EXPECT_EQ(read_all(dir / "replay" / "u01_old.txt"), reference_packages::old_lines(expected[1].u_old, "\r\n"));
}

TEST_F(uiacq_exe_test, without_a_data_folder_the_run_ends_after_the_first_package) {
    std::vector<reference_packages::expected_package> expected;
    // Two packages are on offer, so ending after the first comes from the missing folder and not
    // from the end of the stream.
    write_script(reference_packages::stream(2, expected));

    const run_result r = run({});
    ASSERT_TRUE(r.ended) << "uiacq.exe still running";
    EXPECT_EQ(r.exit_code, 0u);
    EXPECT_EQ(r.out, with_crlf(COUNT_1 + announced(1, 24002) + PROMPT));
    EXPECT_FALSE(fs::exists(dir / "data")) << "uiacq never makes the folder";
    std::vector<std::string> calls = SETUP_CALLS;
    calls.push_back("FT_Close dev -> 0");
    EXPECT_EQ(logged_calls(r.log), calls);
}

TEST_F(uiacq_exe_test, a_failed_setup_call_closes_and_waits_for_a_key) {
    // In the logs, status 4 is the injected FT_IO_ERROR, 2 is FT_DEVICE_NOT_FOUND and 1 is
    // FT_INVALID_HANDLE. FT_Close is expected even when no device was opened, and it then gets the
    // null handle.
    const struct {
        const char *what;
        std::vector<std::pair<std::string, std::string>> settings;
        std::string out;
        std::vector<std::string> calls;
    } cases[] = {
        {"listing fails",
         {{"UIACQ_SIM_FAIL", "FT_ListDevices"}},
         with_crlf(console_texts::NO_DEVICES + PROMPT),
         {"FT_ListDevices null 0x80000000 -> 4", "FT_Close null -> 1"}},
        {"no device attached",
         {{"UIACQ_SIM_DEVICES", "0"}},
         with_crlf(console_texts::device_count(0) + PROMPT),
         {"FT_ListDevices null 0x80000000 -> 0", "FT_Open 0 -> 2", "FT_Close null -> 1"}},
        {"FT_SetTimeouts fails",
         {{"UIACQ_SIM_FAIL", "FT_SetTimeouts"}},
         with_crlf(COUNT_1 + PROMPT),
         {"FT_ListDevices null 0x80000000 -> 0", "FT_Open 0 -> 0", "FT_SetBaudRate dev 950000 -> 0",
          "FT_SetUSBParameters dev 16384 16384 -> 0", "FT_SetDataCharacteristics dev 8 0 0 -> 0",
          "FT_SetTimeouts dev 5 5 -> 4", "FT_Close dev -> 0"}},
    };
    std::vector<reference_packages::expected_package> expected;
    // The device has a full package ready and the data folder exists, so a run that went on after
    // the failed call would show up as reads and files.
    write_script(reference_packages::stream(1, expected));
    fs::create_directory(dir / "data");
    for (const auto &c : cases) {
        // The sim appends to its log, so the calls of the case before must go first.
        fs::remove(dir / "calls.log");
        const run_result r = run(c.settings);
        ASSERT_TRUE(r.ended) << c.what << ": uiacq.exe still running";
        EXPECT_EQ(r.exit_code, 0u) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(logged_calls(r.log), c.calls) << c.what;
        // The last '|' of the log starts the totals that FT_Close writes, even for a null handle.
        // With any other count of reads the find gives npos and the positions differ.
        EXPECT_EQ(r.log.find("| reads 0 "), r.log.rfind('|')) << c.what << ": nothing read\n" << r.log;
        EXPECT_TRUE(data_files().empty()) << c.what;
    }
}

TEST_F(uiacq_exe_test, the_final_wait_drops_earlier_keys_and_ends_on_the_next) {
    // A start byte followed at once by a stop byte is the shortest package, announced as 2 bytes,
    // so the run soon reaches its final wait.
    write_script({START_BYTE, STOP_BYTE});
    fs::create_directory(dir / "data");
    HANDLE read_end = nullptr, write_end = nullptr;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
    DWORD written = 0, available = 0;
    // Written before the program starts, so the keys are already waiting when the run ends. The
    // test keeps the write end open, because closing it would count as end of input and end the
    // wait.
    ASSERT_TRUE(WriteFile(write_end, "ab", 2, &written, nullptr)) << "keys typed during the run";

    start({}, read_end);
    // Once the typed keys are gone from the pipe, uiacq.exe has dropped them;
    // it then prompts and waits.
    for (int n = 0; n < 600; ++n) {
        // Peeking counts the bytes without taking them, so the test does not drop the keys itself.
        // Each wait(100) pauses up to 100 ms and stops the loop if the process ends: 600 rounds
        // give about a minute.
        ASSERT_TRUE(PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr));
        if (available == 0 || wait(100)) break;
    }
    ASSERT_EQ(available, 0u) << "the keys typed during the run were not taken";
    // Still running a second later shows that neither of the dropped keys was taken as the answer
    // to the prompt.
    EXPECT_FALSE(wait(1000)) << "uiacq.exe ended without a key press after the prompt";

    ASSERT_TRUE(WriteFile(write_end, "c", 1, &written, nullptr));
    const run_result r = finish();
    ASSERT_TRUE(r.ended) << "uiacq.exe still waiting after a key press";
    EXPECT_EQ(r.exit_code, 0u);
    EXPECT_EQ(r.out, with_crlf(COUNT_1 + announced(1, 2) + PROMPT));
    // The test's own read end is still open, so the pipe can be inspected after the child has
    // ended.
    ASSERT_TRUE(PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr));
    EXPECT_EQ(available, 1u) << "the key that ends the wait stays unread";
    CloseHandle(read_end);
    CloseHandle(write_end);
}

// --list asks the driver's device-information list, in FT_Open's order, and
// opens nothing; a device another program holds shows as taken.
TEST_F(uiacq_exe_test, list_names_the_devices_without_opening_one) {
    // The sim gives a taken device its opened flag and location and leaves the other facts empty,
    // hence the "-" and the absent serial, usb and chip lines. Its location is 0x101 + 0x10 * 1 =
    // 0x111.
    const run_result r = run({{"UIACQ_SIM_DEVICES", "2"}, {"UIACQ_SIM_TAKEN", "1"}}, L"--list");
    ASSERT_TRUE(r.ended) << "uiacq.exe --list still running";
    EXPECT_EQ(r.exit_code, 0u) << r.err;
    EXPECT_EQ(r.out, with_crlf("2 devices (from FTD2XX.dll)\n"
                               "device 0: uiacq simulated device\n"
                               "  serial:   UIACQSIM0\n"
                               "  usb:      0403:6001\n"
                               "  chip:     FT232R\n"
                               "  location: 0x101\n"
                               "  state:    free\n"
                               "device 1: -\n"
                               "  location: 0x111\n"
                               "  state:    taken by another program\n"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(logged_calls(r.log), (std::vector<std::string>{"FT_CreateDeviceInfoList -> 0",
                                                             "FT_GetDeviceInfoDetail 0 -> 0",
                                                             "FT_GetDeviceInfoDetail 1 -> 0"}));

    // start resets the variables, so this run has one device again and none taken.
    const run_result failed = run({{"UIACQ_SIM_FAIL", "FT_CreateDeviceInfoList"}}, L"--list");
    ASSERT_TRUE(failed.ended);
    EXPECT_EQ(failed.exit_code, 1u);
    EXPECT_EQ(failed.out, "");
    EXPECT_NE(failed.err.find("uiacq: FTD2XX.dll cannot list the devices"), std::string::npos) << failed.err;
}

// A run: the device chosen by serial number (FT_OpenEx) or number (FT_Open),
// the folder made, the index beside the files, no key wait, an exit status
// that tells.
TEST_F(uiacq_exe_test, a_run_opens_the_device_asked_for_and_ends_as_asked) {
    std::vector<reference_packages::expected_package> expected;
    // The script holds a second package, so a run that writes one has stopped because of
    // --packages 1.
    write_script(reference_packages::stream(2, expected));
    const struct {
        const wchar_t *args;
        const char *open_call;
        const char *folder;
    } cases[] = {
        {L"--device UIACQSIM1 --packages 1 --data runs\\one", "FT_OpenEx UIACQSIM1 1 -> 0", "runs/one"},
        {L"--device 1 --packages 1 --data two", "FT_Open 1 -> 0", "two"},
    };
    for (const auto &c : cases) {
        fs::remove(dir / "calls.log");
        const run_result r = run({{"UIACQ_SIM_DEVICES", "2"}}, c.args);
        ASSERT_TRUE(r.ended) << c.open_call << ": uiacq.exe still running";
        EXPECT_EQ(r.exit_code, 0u) << r.err;
        EXPECT_EQ(r.out, with_crlf(console_texts::device_count(2) + announced(1, 24002))) << "no prompt";
        std::vector<std::string> calls = SETUP_CALLS;
        // Index 1 is the open call; the rest of the setup is the same however the device was
        // chosen.
        calls[1] = c.open_call;
        // run.json's device: the driver's list, up to the entry of the handle.
        calls.insert(calls.end(), {"FT_CreateDeviceInfoList -> 0", "FT_GetDeviceInfoDetail 0 -> 0",
                                   "FT_GetDeviceInfoDetail 1 -> 0"});
        calls.push_back("FT_Close dev -> 0");
        EXPECT_EQ(logged_calls(r.log), calls);
        const fs::path folder = dir / c.folder;
        EXPECT_EQ(read_all(folder / "u00_old.txt"), reference_packages::old_lines(expected[0].u_old, "\r\n"));
        const std::string index = read_all(folder / "index.csv");
        // rfind with position 0 can match at the start alone, so this asks whether the text begins
        // with the header and the row of package 0. The times in the row differ from run to run,
        // so the checks below look for single fields.
        EXPECT_EQ(index.rfind("package,start_utc,stop_utc,bytes,skipped,status,malformed,file\r\n0,", 0), 0u) << index;
        EXPECT_NE(index.find(",24002,"), std::string::npos) << index;
        EXPECT_NE(index.find(",written,"), std::string::npos) << index;
        // Asks whether the text ends with this field. The suffix is 10 characters long, so in an
        // index of 120 characters it must be found at 110. A further row after it would fail the
        // check.
        EXPECT_EQ(index.size() - index.rfind(",u00.txt\r\n"), std::string(",u00.txt\r\n").size()) << index;
        EXPECT_NE(r.err.find("uiacq: 1 package written, 0 rejected (wrong length)\r\n"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("bytes the driver lost: not known"), std::string::npos) << r.err;
    }

    const run_result missing = run({{"UIACQ_SIM_DEVICES", "2"}}, L"--device serial:NOPE");
    ASSERT_TRUE(missing.ended);
    EXPECT_EQ(missing.exit_code, 3u);
    EXPECT_EQ(missing.out, with_crlf(console_texts::device_count(2)));
    EXPECT_EQ(missing.err, "uiacq: the device with serial number NOPE not found; 2 devices: 0 (serial UIACQSIM0), "
                           "1 (serial UIACQSIM1)\r\n");
    // The device is looked for before the output folder is made, so a failed search leaves no
    // folder behind.
    EXPECT_FALSE(fs::exists(dir / "data"));
}

// The other options print and end without a D2XX call; a mistake is one line
// on standard error and exit status 2.
TEST_F(uiacq_exe_test, help_version_and_mistakes_touch_no_device) {
    const run_result help = run({}, L"--help");
    ASSERT_TRUE(help.ended);
    EXPECT_EQ(help.exit_code, 0u);
    EXPECT_EQ(help.out.rfind("Usage: uiacq [OPTIONS]\r\n", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("FTD2XX.dll"), std::string::npos) << help.out;

    const run_result version = run({}, L"--version");
    ASSERT_TRUE(version.ended);
    EXPECT_EQ(version.exit_code, 0u);
    EXPECT_EQ(version.out, std::string("uiacq ") + UIACQ_VERSION + "\r\n");

    const run_result mistake = run({}, L"--bogus");
    ASSERT_TRUE(mistake.ended);
    EXPECT_EQ(mistake.exit_code, 2u);
    EXPECT_EQ(mistake.out, "");
    EXPECT_EQ(mistake.err, "uiacq: unknown option --bogus (see uiacq --help)\r\n");
    // The log is not removed between these runs, so a call made by any of them would show here.
    EXPECT_EQ(help.log + version.log + mistake.log, "") << "no D2XX call";
}

#if defined(UIACQ_HDF5_DLL)
// The number of lines of text.
std::size_t line_count(const std::string &text) {
    // Counts LF, so a CR LF end counts once and a last line without an end is not counted.
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// --format hdf5 with the zip's DLLs beside uiacq.exe: the HDF5 output's
// module and HDF5's library. The packages become rows of the run's one file,
// deflated, with the values of the packages sent; the index beside it; and
// uiacq-compare.exe, with its own module beside it, reads the file.
TEST_F(uiacq_exe_test, an_hdf5_run_with_the_dlls_beside_the_program) {
    // The copies get the names that the program looks for, whatever the build calls them.
    fs::copy_file(UIACQ_HDF5_DLL, dir / "libhdf5.dll");
    fs::copy_file(UIACQ_HDF5_MODULE, dir / "uiacq-hdf5.dll");
    std::vector<reference_packages::expected_package> expected;
    write_script(reference_packages::stream(2, expected));
    const run_result r = run({{"UIACQ_SIM_CHUNK", "3968"}}, L"--format hdf5 --compress 6 --data data");
    ASSERT_TRUE(r.ended) << "uiacq.exe still running";
    ASSERT_EQ(r.exit_code, 0u) << r.err;
    EXPECT_NE(r.err.find("uiacq: 2 packages written, 1 rejected (wrong length)\r\n"), std::string::npos) << r.err;

    // The test does not know the HDF5 file's name in advance. It relies on the sorted order, which
    // puts the file between index.csv and run.json.
    const std::vector<std::string> names = data_files();
    ASSERT_EQ(names.size(), 3u) << "index.csv, the HDF5 file and run.json";
    EXPECT_EQ(names[0], "index.csv");
    EXPECT_EQ(names[2], "run.json");
    const test_support::hdf5_run file = test_support::read_hdf5_run((dir / "data" / names[1]).string(), false);
    ASSERT_TRUE(file.opened) << names[1] << ": " << file.error;
    EXPECT_EQ(file.error, "");
    // The short package was rejected, so it has no row.
    ASSERT_EQ(test_support::hdf5_run::rows(file.u), 2u);
    ASSERT_EQ(file.start_ns.size(), 2u);
    for (std::size_t p = 0; p < 2; ++p) {
        SCOPED_TRACE("row " + std::to_string(p));
        EXPECT_EQ(test_support::hdf5_run::row(file.u, p), expected[p].u_direct);
        EXPECT_EQ(test_support::hdf5_run::row(file.i, p), expected[p].i_direct);
        EXPECT_EQ(test_support::hdf5_run::row(file.u_old, p), expected[p].u_old);
        EXPECT_EQ(test_support::hdf5_run::row(file.i_old, p), expected[p].i_old);
    }
    // The order matters: shuffle regroups the bytes before deflate compresses them.
    EXPECT_EQ(file.u_filters, (std::vector<int>{2, 1})) << "shuffle, deflate";
    EXPECT_EQ(file.texts.at("program"), std::string("uiacq ") + UIACQ_VERSION);
    // The device as the driver lists it.
    EXPECT_EQ(file.texts.at("device_port"), "device 0");
    EXPECT_EQ(file.texts.at("device_serial_number"), "UIACQSIM0");

    fs::copy_file(UIACQ_COMPARE, dir / "uiacq-compare.exe");
    fs::copy_file(UIACQ_COMPARE_HDF5_MODULE, dir / "uiacq-compare-hdf5.dll");
    program = "uiacq-compare.exe";
    const run_result compare = run({}, L"--csv data\\" + fs::path(names[1]).wstring());
    ASSERT_TRUE(compare.ended);
    EXPECT_EQ(compare.exit_code, 0u) << compare.err;
    EXPECT_EQ(compare.out.rfind("package,channel,lines,differing,first_differing_line,", 0), 0u) << compare.out;
    // The header and one row each for u and i of both packages: 1 + 2 * 2 = 5.
    EXPECT_EQ(line_count(compare.out), 1u + 2 * 2) << "a row for each channel of the two packages:\n" << compare.out;
    // Each row's lines, differing lines and first differing line, as the
    // packages sent have them.
    for (std::size_t p = 0; p < 2; ++p)
        for (const auto &[channel, direct, old] :
             {std::tuple{'u', &expected[p].u_direct, &expected[p].u_old},
              std::tuple{'i', &expected[p].i_direct, &expected[p].i_old}}) {
            int differing = 0, first = -1;
            for (std::size_t line = 0; line < direct->size(); ++line)
                if ((*direct)[line] != (*old)[line] && differing++ == 0) first = static_cast<int>(line);
            const std::string row = std::to_string(p) + "," + channel + "," + std::to_string(direct->size()) + "," +
                                    std::to_string(differing) + "," + (first < 0 ? "" : std::to_string(first)) + ",";
            // The CR LF in front ties the match to the start of a line, so a row for package 1
            // cannot match inside one for package 11.
            EXPECT_NE(compare.out.find("\r\n" + row), std::string::npos) << row << " in\n" << compare.out;
        }
}

// Without HDF5's DLLs beside it uiacq.exe starts and writes text; --format
// hdf5 then ends with one line and the output's exit status, and no file.
// The module and HDF5's library are taken from the program's own folder
// only: the same DLLs in the working folder are not loaded.
TEST_F(uiacq_exe_test, without_hdf5_beside_it_text_runs_and_hdf5_says_why_not) {
    // The program's PATH holds the system's folder only: the tests' own
    // (wine's WINEPATH) has HDF5's DLL on it.
    struct path_only_system {
        // The child inherits PATH from this process, so it is changed here and put back by the
        // destructor, also when an ASSERT leaves the test early.
        std::wstring saved;
        path_only_system() {
            std::vector<wchar_t> path(32768);
            const DWORD n = GetEnvironmentVariableW(L"PATH", path.data(), static_cast<DWORD>(path.size()));
            // On success n is the length without the terminator. A value too long for the buffer
            // gives n >= the size, and saved is then left empty.
            saved.assign(path.data(), n < path.size() ? n : 0);
            wchar_t system[MAX_PATH];
            const UINT length = GetSystemDirectoryW(system, MAX_PATH);
            // GetSystemDirectoryW returns the size it needs when the buffer is too small. The
            // check keeps that from being used as a length.
            SetEnvironmentVariableW(L"PATH", std::wstring(system, length < MAX_PATH ? length : 0).c_str());
        }
        ~path_only_system() { SetEnvironmentVariableW(L"PATH", saved.empty() ? nullptr : saved.c_str()); }
    } path;
    std::vector<reference_packages::expected_package> expected;
    write_script(reference_packages::stream(1, expected));
    const run_result text = run({}, L"--data data");
    ASSERT_TRUE(text.ended) << "uiacq.exe still running";
    EXPECT_EQ(text.exit_code, 0u) << text.err;
    // One full package's four files with the index and run.json; the rejected short package adds
    // none.
    EXPECT_EQ(data_files(), (std::vector<std::string>{"i00.txt", "i00_old.txt", "index.csv", "run.json",
                                                      "u00.txt", "u00_old.txt"}));
    fs::remove_all(dir / "data");

    struct placement {
        const char *what;
        // "Beside" puts the DLL in dir, with the program; "planted" puts it in the working folder.
        // No case has both DLLs beside the program, so each run must fail to load the output.
        bool module_beside, hdf5_beside, planted_module, planted_hdf5;
    };
    const placement cases[] = {
        {"nothing beside the program", false, false, false, false},
        {"the module beside it, HDF5's library in the working folder", true, false, false, true},
        {"HDF5's library beside it, the module in the working folder", false, true, true, false},
        {"both in the working folder", false, false, true, true},
    };
    const fs::path elsewhere = dir / "elsewhere";
    fs::create_directory(elsewhere);
    for (const placement &c : cases) {
        SCOPED_TRACE(c.what);
        // Both folders are cleared first, so that no DLL from the case before takes part. Removing
        // a file that is not there is no error.
        for (const char *name : {"uiacq-hdf5.dll", "libhdf5.dll"}) {
            fs::remove(dir / name);
            fs::remove(elsewhere / name);
        }
        if (c.module_beside) fs::copy_file(UIACQ_HDF5_MODULE, dir / "uiacq-hdf5.dll");
        if (c.hdf5_beside) fs::copy_file(UIACQ_HDF5_DLL, dir / "libhdf5.dll");
        if (c.planted_module) fs::copy_file(UIACQ_HDF5_MODULE, elsewhere / "uiacq-hdf5.dll");
        if (c.planted_hdf5) fs::copy_file(UIACQ_HDF5_DLL, elsewhere / "libhdf5.dll");
        // The program still starts from dir, which now differs from its current folder. data_files
        // follows this change and looks in elsewhere/data.
        working = elsewhere;
        const run_result r = run({}, L"--format hdf5 --data data");
        ASSERT_TRUE(r.ended) << "uiacq.exe still running";
        EXPECT_EQ(r.exit_code, 4u) << r.err;
        const std::string why = "uiacq: --format hdf5: cannot load the HDF5 output: ";
        ASSERT_EQ(r.err.rfind(why, 0), 0u) << r.err;
        EXPECT_NE(r.err.find("(the zip has it beside uiacq.exe, with libhdf5.dll)\r\n"), std::string::npos) << r.err;
        // Takes the text up to and including the first CR LF. A bare LF before it would make the
        // count 2, and a message without CR LF would give 0.
        EXPECT_EQ(line_count(r.err.substr(0, r.err.find("\r\n") + 2)), 1u) << r.err;
        // A run that made no folder gives an empty list and passes; other files in the folder are
        // allowed.
        for (const std::string &name : data_files())
            EXPECT_EQ(name.find(".h5"), std::string::npos) << "an HDF5 file: " << name;
        fs::remove_all(elsewhere / "data");
    }
}
#endif

}  // namespace
