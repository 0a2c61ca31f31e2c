// The program run by --run: started with UIACQ_PORTS set to the
// pseudo-terminal's slave, standard input, output and error inherited.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

struct child_program {
    pid_t pid = -1;
    bool ended = false;
    int exit_code = 0;  // once ended: its exit status, or 128 + the signal that ended it
};

// Starts command (searched in PATH like a shell would). False with error set
// when it can't be started.
bool start_child(child_program &child, const std::vector<std::string> &command, const std::string &slave_path,
                 std::string &error);

// True once the child has ended (without waiting for it).
bool child_has_ended(child_program &child);

// Waits for the child to end.
void wait_child(child_program &child);

// Sends sig to the child, waits up to grace_ms for it to end, then kills it.
void stop_child(child_program &child, int sig, int grace_ms);
