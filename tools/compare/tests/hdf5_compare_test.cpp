// uiacq-compare on a run's HDF5 file: the same report as on the run's text
// files, read while the run is still being written, and the files it can't
// take.
#include <gtest/gtest.h>
#include <hdf5.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "compare_fixture.h"
#include "test_support.h"
#include "written_run.h"

using namespace compare_fixture;
using test_support::temp_dir;

namespace {

// The same packages as text files and as an HDF5 file whose writer is still
// open (a SWMR reader opens it), then closed: the same report, byte for byte,
// as table and as CSV, and the differences of the old decoder are in it.
TEST(compare_hdf5, the_same_report_as_the_text_files_of_the_same_packages) {
    temp_dir work;
    const std::string text_dir = work / "text";
    std::filesystem::create_directory(text_dir);
    const std::string h5 = work / "run-20261215T174012Z-0000.h5";
    std::unique_ptr<hdf5_output> writer = written_run::write_both_ways(text_dir, h5, 3);
    ASSERT_TRUE(writer);

    for (const bool writing : {true, false}) {
        SCOPED_TRACE(writing ? "while it is written" : "after the run");
        if (!writing) writer.reset();
        for (const std::vector<std::string> &options : {std::vector<std::string>{}, {"--csv"}}) {
            std::vector<std::string> from_text = options, from_h5 = options;
            from_text.push_back(text_dir);
            from_h5.insert(from_h5.end(), {"--data", h5});
            const run_result text = run_compare(from_text);
            const run_result hdf5 = run_compare(from_h5);
            EXPECT_EQ(text.status, 0) << text.err;
            EXPECT_EQ(hdf5.status, 0) << hdf5.err;
            EXPECT_EQ(hdf5.err, "");
            EXPECT_EQ(hdf5.out, text.out);
            if (!options.empty()) continue;
            const std::vector<std::string> lines = test_support::split_lines(hdf5.out);
            ASSERT_EQ(lines.size(), 8u) << hdf5.out;
            EXPECT_EQ(lines[7].rfind("3 packages, 14400 samples compared, ", 0), 0u) << lines[7];
            EXPECT_EQ(lines[7].find(" 0 differ"), std::string::npos) << lines[7];
        }
    }
}

// With --keep-going a rejected package leaves no row: the rows after it are
// labelled by their package numbers, as the text files are named.
TEST(compare_hdf5, rows_are_labelled_by_their_package_numbers) {
    temp_dir work;
    const std::string text_dir = work / "text";
    std::filesystem::create_directory(text_dir);
    const std::string h5 = work / "run.h5";
    ASSERT_TRUE(written_run::write_both_ways(text_dir, h5, 5, {1, 3}));
    const run_result text = run_compare({"--csv", text_dir});
    const run_result hdf5 = run_compare({"--csv", h5});
    EXPECT_EQ(hdf5.status, 0) << hdf5.err;
    EXPECT_EQ(hdf5.out, text.out);
    const std::vector<std::string> lines = test_support::split_lines(hdf5.out);
    ASSERT_EQ(lines.size(), 7u) << hdf5.out;
    EXPECT_EQ(lines[3].rfind("2,u,", 0), 0u) << lines[3];
    EXPECT_EQ(lines[5].rfind("4,u,", 0), 0u) << lines[5];
}

#if defined(UIACQ_COMPARE_HDF5_MODULE)
// The program copied as it is installed, into a bin/ folder of its own:
// without its module in the modules folder (the package uiacq-hdf5 not
// installed) an HDF5 file is one line naming the package and exit status 1,
// and text files are compared as ever; with the module there, where the
// package puts it, the HDF5 file gives the text files' report.
TEST(compare_hdf5, an_installed_program_reads_hdf5_only_with_its_module) {
    temp_dir work;
    const std::string text_dir = work / "text";
    std::filesystem::create_directory(text_dir);
    const std::string h5 = work / "run.h5";
    ASSERT_TRUE(written_run::write_both_ways(text_dir, h5, 2));
    const std::string bin = work / "usr/bin";
    std::filesystem::create_directories(bin);
    const std::string program = bin + "/uiacq-compare";
    std::filesystem::copy_file(UIACQ_COMPARE_PROGRAM_FILE, program);

    const run_result text = run_program(program, {"--csv", text_dir});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(test_support::split_lines(text.out).size(), 5u) << text.out;

    const run_result missing = run_program(program, {"--csv", h5});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err.rfind("uiacq-compare: " + h5 + ": HDF5 support is not installed (install uiacq-hdf5)", 0), 0u)
        << missing.err;
    EXPECT_EQ(std::count(missing.err.begin(), missing.err.end(), '\n'), 1) << missing.err;

    const std::string modules = bin + "/" + UIACQ_MODULE_DIR;
    std::filesystem::create_directories(modules);
    std::filesystem::copy_file(UIACQ_COMPARE_HDF5_MODULE, modules + "/uiacq-compare-hdf5.so");
    const run_result installed = run_program(program, {"--csv", h5});
    EXPECT_EQ(installed.status, 0) << installed.err;
    EXPECT_EQ(installed.out, text.out);
}
#endif

// A dataset of a test file, all zeros: its type and its dimensions.
struct dataset_spec {
    const char *name;
    hid_t type;
    std::vector<hsize_t> dims;
};

// Writes datasets into a new file at path, in the latest file format (as
// uiacq's, so that a SWMR reader can open it).
void write_datasets(const std::string &path, const std::vector<dataset_spec> &datasets) {
    const hid_t access = H5Pcreate(H5P_FILE_ACCESS);
    ASSERT_GE(H5Pset_libver_bounds(access, H5F_LIBVER_LATEST, H5F_LIBVER_LATEST), 0);
    const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, access);
    H5Pclose(access);
    ASSERT_GE(file, 0);
    for (const dataset_spec &d : datasets) {
        const hid_t space = H5Screate_simple(static_cast<int>(d.dims.size()), d.dims.data(), nullptr);
        const hid_t dataset = H5Dcreate2(file, d.name, d.type, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
        ASSERT_GE(dataset, 0) << d.name;
        H5Dclose(dataset);
        H5Sclose(space);
    }
    H5Fclose(file);
}

std::vector<dataset_spec> run_datasets(hsize_t rows, hsize_t times) {
    std::vector<dataset_spec> datasets;
    for (const char *name : {"u", "i", "u_old", "i_old"}) datasets.push_back({name, H5T_STD_I32LE, {rows, 2400}});
    datasets.push_back({"start_ns", H5T_STD_I64LE, {times}});
    return datasets;
}

TEST(compare_hdf5, files_it_cant_take_are_named_with_the_reason) {
    struct bad_case {
        const char *name;
        std::vector<dataset_spec> datasets;
        const char *message;
    };
    std::vector<bad_case> cases;
    {
        std::vector<dataset_spec> d = run_datasets(1, 1);
        d.pop_back();
        cases.push_back({"no start_ns", d, "no dataset start_ns"});
        d = run_datasets(1, 1);
        d.erase(d.begin() + 2);
        cases.push_back({"no u_old", d, "no dataset u_old"});
    }
    {
        std::vector<dataset_spec> d = run_datasets(1, 1);
        d[1].dims = {1, 2399};
        cases.push_back({"i of 2399 columns", d, "i: shape (1, 2399), not (packages, 2400)"});
        d[1].dims = {2400};
        cases.push_back({"i of one dimension", d, "i: shape (2400,), not (packages, 2400)"});
    }
    {
        std::vector<dataset_spec> d = run_datasets(1, 1);
        d[0].type = H5T_IEEE_F32LE;
        cases.push_back({"u of floats", d, "u: not 32-bit integers"});
        d[0].type = H5T_STD_I16LE;
        cases.push_back({"u of 16 bits", d, "u: not 32-bit integers"});
    }
    {
        std::vector<dataset_spec> d = run_datasets(2, 3);
        cases.push_back({"fewer rows than times", d, "u: 2 rows for the 3 times of start_ns"});
        d = run_datasets(1, 1);
        d[4].type = H5T_STD_I32LE;
        cases.push_back({"start_ns of 32 bits", d, "start_ns: not one 64-bit integer per package"});
        cases.push_back({"no whole package", run_datasets(1, 0), "no whole package yet"});
    }
    {
        std::vector<dataset_spec> d = run_datasets(2, 2);
        d.push_back({"package", H5T_STD_I64LE, {2}});
        cases.push_back({"package of 64 bits", d, "package: not one 32-bit integer per package"});
        d.back() = {"package", H5T_STD_I32LE, {1}};
        cases.push_back({"fewer package numbers than times", d, "package: 1 numbers for the 2 times of start_ns"});
        // A file of a few KB that declares 2^40 packages (HDF5 stores no
        // data of a dataset never written): refused at once, not read.
        cases.push_back({"2^40 packages", run_datasets(hsize_t{1} << 40, hsize_t{1} << 40),
                         "start_ns: 1099511627776 times, more than a file of "});
    }

    temp_dir work;
    for (const bad_case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = work / "run.h5";
        write_datasets(path, c.datasets);
        const run_result r = run_compare({"--csv", path});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind("uiacq-compare: " + path + ": " + c.message, 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }

    // Not HDF5 at all, by its name or as a file.
    test_support::write_file(work / "text.h5", "1 \n");
    test_support::write_file(work / "u00.txt", "1 \n");
    for (const std::string name : {"text.h5", "u00.txt"}) {
        const run_result r = run_compare({work / name});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(name + ": can't open it as an HDF5 file"), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// The sample sets may hold one row more than start_ns has times: the package
// being written, which is left out.
TEST(compare_hdf5, only_whole_packages_are_compared) {
    temp_dir work;
    const std::string path = work / "run.h5";
    write_datasets(path, run_datasets(2, 1));
    const run_result r = run_compare({"--csv", path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, CSV_HEADER + "0,u,2400,0,,0\n0,i,2400,0,,0\n");
}

}  // namespace
