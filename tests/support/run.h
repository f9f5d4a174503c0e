// Running a built program as a user runs it, for the tests of every folder, with what it says
// captured.
#pragma once

#include <sys/resource.h>

#include <string>

// What a run left: the exit status (128 + N when signal N ended it, -1 when it had to be killed
// after hanging) and everything it wrote to standard output and standard error.
struct Captured {
  int status = -1;
  std::string out, err;
};

// Where and how to run it. `before` is shell text put before the program: variables to set
// ("NAME=value"), or a redirection of the shell's own ("exec >/dev/full;"). A limit of 0 is none;
// under a file size limit SIGXFSZ is ignored, so that a write past it fails as on a full disk.
struct RunOptions {
  std::string dir{};            // the working directory; empty for the test's own
  std::string before{};         // shell text before the program
  rlim_t address_space = 0;     // RLIMIT_AS, bytes
  rlim_t file_size = 0;         // RLIMIT_FSIZE, bytes
  int seconds = 120;            // a guard against a hang only: then it is killed
};

// Runs `program` with `args`, shell words (quote paths with blanks), through the shell in a child
// process, and waits for it while reading both of its streams.
Captured RunProgram(const std::string& program, const std::string& args,
                    const RunOptions& options = {});
