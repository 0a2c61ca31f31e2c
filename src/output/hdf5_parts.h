// The package data of a run with --format hdf5 as a series of HDF5 files,
// its parts: run-YYYYMMDDTHHMMSSZ-0000.h5, -0001.h5, ... (hdf5_file_name),
// each a whole file of its own as hdf5_output.h describes it, with its
// number in the attribute part and the run's start in every one. A run that
// is never split is one part, -0000.
//
// A new part starts with the first package that comes (by its start byte's
// time) at or after the next multiple of split_ms from the run's start, or
// after split_packages packages were written into the part, or after a
// request (SIGHUP; the count in new_part changed), whichever comes first;
// never for a part that holds no package yet. The finished part is closed at
// once (every reader then opens it, h5dump too, without SWMR) and the
// package goes into the next; none is lost or written twice.
//
// The receiver is not held up by a split: in a run that splits (split_ms or
// split_packages given, or once a request came) the next part is created
// ahead, so that a split only closes one file and switches, and the part
// after it is created with the package that follows, not with the split's
// own. A package's file work stays a few milliseconds, which the port's
// buffer holds; no package waits for two files' work. The part created
// ahead is removed when the run ends (after a crash it is there, with no
// package). The last part gets the run's end (finish).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "acquisition/package_output.h"
#include "output/hdf5_output.h"

class hdf5_parts final : public package_output {
public:
    hdf5_parts() = default;
    ~hdf5_parts() override;  // closes the part, removes the one made ahead
    hdf5_parts(const hdf5_parts &) = delete;
    hdf5_parts &operator=(const hdf5_parts &) = delete;

    // Creates part 0 in folder (and part 1 ahead, for a run that splits).
    // False (said) when it can't.
    bool create(const std::string &folder, const hdf5_run_facts &facts);
    bool put(const package_facts &facts, const decoded_package *decoded) override;
    // The part the package put last went into.
    const char *file_of_last_package() const override { return name_.c_str(); }
    // The run's end into the last part, which is closed; the part made
    // ahead is removed.
    bool finish(const run_ending &end) override;

private:
    bool split_due(const package_facts &facts);
    std::unique_ptr<hdf5_output> open_part(int part);
    bool switch_part();
    void remove_ahead();
    std::string folder_;
    hdf5_run_facts facts_;
    std::unique_ptr<hdf5_output> current_;
    std::unique_ptr<hdf5_output> ahead_;  // the next part, made ahead; null when none
    bool make_ahead_ = false;             // the part after the next is made with the next package
    bool prepares_ = false;               // the run splits: a part is kept ready
    int part_ = 0;
    std::string name_;                    // current_'s name in the folder
    std::uint64_t packages_in_part_ = 0;  // packages of the right length in current_
    std::int64_t next_split_ns_ = 0;      // the time of the next split (split_ms)
    std::uint32_t requests_seen_ = 0;
};
