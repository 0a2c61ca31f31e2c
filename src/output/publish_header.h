// The first frame of a published package (publish_output.h): one JSON
// object, written into a buffer the publisher holds, so that a package
// costs no heap allocation. The run's part of it (the texts, which need
// escaping) is made once per run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "output/json_text.h"

#include "output/publish_output.h"

// The fields that name the run, JSON-escaped, without braces:
// "run":"...","device":"...","run_start_ns":...,"program":"...",... .
std::string publish_run_fields(const publish_run_facts &facts);

// Room for the per-package fields beyond the run's.
constexpr std::size_t PUBLISH_PACKAGE_FIELDS_SIZE = 320;

// The whole object for the message seq of package facts into text (size
// bytes, at least run_fields.size() + PUBLISH_PACKAGE_FIELDS_SIZE). Its length.
std::size_t format_publish_header(char *text, std::size_t size, std::uint64_t seq, const package_facts &facts,
                                  const std::string &run_fields);

