// The exit status of uiacq. Without options the acquisition always ends
// with 0; an unattended run (a run option given) tells how it went.
#pragma once

constexpr int EXIT_RUN_OK = 0;       // the run ended as asked: --packages, --duration, the end package
constexpr int EXIT_LIST_FAILED = 1;  // --list could not ask the driver, or the output of --help, --version or --list could not be written
constexpr int EXIT_USAGE = 2;        // a bad command line
constexpr int EXIT_DEVICE = 3;       // the device: not found, can't be opened or configured
constexpr int EXIT_OUTPUT = 4;       // the output: folder refused, a file can't be created or written
constexpr int EXIT_SIGNAL_BASE = 128;  // + the signal's number after SIGINT (130) or SIGTERM (143)
