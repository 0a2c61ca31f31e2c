// Fuzz target: uiacq-emulate's command line.
//
// Input: the arguments after the program name, separated by 0 bytes. They
// either parse, into settings within the documented limits, or give one
// non-empty line of error (unless an argument itself holds a line end).
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "options.h"
#include "pacing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::vector<std::string> words{"uiacq-emulate"};
    std::string word;
    for (std::size_t n = 0; n < size; ++n) {
        if (data[n] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(data[n]);
        }
    }
    if (size > 0) words.push_back(word);
    std::vector<const char *> argv;
    bool line_end_given = false;
    for (const std::string &w : words) {
        argv.push_back(w.c_str());
        line_end_given = line_end_given || w.find('\n') != std::string::npos;
    }
    argv.push_back(nullptr);

    emulate_options options;
    std::string error;
    if (!parse_options(static_cast<int>(words.size()), argv.data(), options, error)) {
        FUZZ_CHECK(!error.empty(), "refused without a reason");
        if (!line_end_given)
            FUZZ_CHECK(error.find('\n') == std::string::npos, "error of more than one line: %s", error.c_str());
        return 0;
    }
    FUZZ_CHECK(options.baud >= 1 && options.baud <= MAX_BAUD, "baud %u", options.baud);
    FUZZ_CHECK(options.port.empty() || (!options.wait_purge && options.command.empty()),
               "--port with --wait-purge or --run");
    return 0;
}
