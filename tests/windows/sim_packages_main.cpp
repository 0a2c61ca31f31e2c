// uiacq-sim-packages FILE [COUNT]: writes the device stream of COUNT packages
// (default 3) and the closing short package into FILE, for a run of
// uiacq.exe by hand with the simulated FTD2XX.dll (UIACQ_SIM_BYTES=FILE).
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "reference_packages.h"

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: uiacq-sim-packages FILE [COUNT]\n");
        return 2;
    }
    const int count = argc == 3 ? std::atoi(argv[2]) : 3;
    if (count < 0) {
        std::fprintf(stderr, "uiacq-sim-packages: COUNT must be 0 or more\n");
        return 2;
    }
    std::vector<reference_packages::expected_package> expected;
    const std::vector<std::uint8_t> bytes = reference_packages::stream(count, expected);
    std::FILE *f = std::fopen(argv[1], "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
