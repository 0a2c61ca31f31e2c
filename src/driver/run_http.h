// --http: the run's live page and its API, served by the module of
// output/http_module.h, which is loaded only here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "acquisition/package_output.h"
#include "driver/command_line.h"
#include "output/run_status.h"

// The server of options.http, listening when this returns, and its output
// (to be handed every package); it serves until the output goes. folder is
// the run's folder as expanded, status the run's (outliving the output),
// started_utc_ns the run's start. Null when it can't listen or the module
// can't be loaded (said on standard error, one line).
std::unique_ptr<package_output> open_http_output(const run_options &options, const std::string &folder,
                                                 const run_status *status, std::int64_t started_utc_ns);
