#include "output/hdf5_parts.h"

#include <cstdio>
#include <utility>

hdf5_parts::~hdf5_parts() {
    current_.reset();
    remove_ahead();
}

std::unique_ptr<hdf5_output> hdf5_parts::open_part(int part) {
    auto output = std::make_unique<hdf5_output>();
    hdf5_run_facts facts = facts_;
    facts.part = part;
    if (!output->create(folder_ + "/" + hdf5_file_name(facts_.start_ns, part), facts)) return nullptr;
    return output;
}

void hdf5_parts::remove_ahead() {
    if (ahead_ == nullptr) return;
    const std::string path = ahead_->path();
    ahead_.reset();
    std::remove(path.c_str());
}

bool hdf5_parts::create(const std::string &folder, const hdf5_run_facts &facts) {
    folder_ = folder;
    facts_ = facts;
    part_ = 0;
    name_ = hdf5_file_name(facts.start_ns, 0);
    current_ = open_part(0);
    if (current_ == nullptr) return false;
    if (facts.new_part != nullptr) requests_seen_ = facts.new_part->load();
    if (facts.split_ms > 0) next_split_ns_ = facts.start_ns + facts.split_ms * 1000000;
    prepares_ = facts.split_ms > 0 || facts.split_packages > 0;
    if (prepares_) {
        ahead_ = open_part(1);
        if (ahead_ == nullptr) return false;
    }
    return true;
}

// Whether the package starts a new part. Every reason to split is taken
// in (a request, the time passed), so that one package does not leave a
// second split for the next.
bool hdf5_parts::split_due(const package_facts &facts) {
    bool due = false;
    if (facts_.new_part != nullptr) {
        const std::uint32_t requests = facts_.new_part->load(std::memory_order_relaxed);
        if (requests != requests_seen_) {
            requests_seen_ = requests;
            due = true;
        }
    }
    if (facts_.split_ms > 0 && facts.start_ns >= next_split_ns_) {
        const std::int64_t every = facts_.split_ms * 1000000;
        next_split_ns_ += ((facts.start_ns - next_split_ns_) / every + 1) * every;
        due = true;
    }
    if (facts_.split_packages > 0 && packages_in_part_ >= facts_.split_packages) due = true;
    // A part without a package is as new as a part can be.
    return due && packages_in_part_ > 0;
}

// The finished part closed, the one made ahead (or, the first time a
// request splits a run, a new one) takes the packages from now on.
bool hdf5_parts::switch_part() {
    if (ahead_ == nullptr) {
        ahead_ = open_part(part_ + 1);
        if (ahead_ == nullptr) return false;
    }
    if (!current_->close_file()) return false;
    current_ = std::move(ahead_);
    ++part_;
    name_ = hdf5_file_name(facts_.start_ns, part_);
    packages_in_part_ = 0;
    // From the first split on, a part is kept ready.
    prepares_ = true;
    make_ahead_ = true;
    return true;
}

bool hdf5_parts::put(const package_facts &facts, const decoded_package *decoded) {
    if (current_ == nullptr) return false;
    if (split_due(facts)) {
        if (!switch_part()) return false;
    } else if (make_ahead_) {
        // The package after a split makes the next part ready.
        make_ahead_ = false;
        ahead_ = open_part(part_ + 1);
        if (ahead_ == nullptr) return false;
    }
    if (!current_->put(facts, decoded)) return false;
    if (decoded != nullptr) ++packages_in_part_;
    return true;
}

bool hdf5_parts::finish(const run_ending &end) {
    remove_ahead();
    if (current_ == nullptr) return false;
    const bool ok = current_->finish(end);
    current_.reset();
    return ok;
}
