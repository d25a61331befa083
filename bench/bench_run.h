// Running a benchmark's commands: a shell command line timed as a whole
// process, with its peak memory, and the median of a set of figures.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench {

struct Timed {
  double seconds = 0;
  long maxRssKb = 0;  // the child's peak resident memory, from wait4
};

// Runs the command line through the shell. The benchmark ends when it cannot
// be run, a signal ends it, or (with mustSucceed) its exit code is not 0;
// otherwise the exit code is the program's own business.
inline Timed Run(const std::string& command, bool mustSucceed = false) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) == 127 || WEXITSTATUS(status) >= 128 ||
      (mustSucceed && WEXITSTATUS(status) != 0)) {
    std::fprintf(stderr, "command failed (%d): %s\n", status, command.c_str());
    std::exit(1);
  }
  Timed t;
  t.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  t.maxRssKb = usage.ru_maxrss;
  return t;
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// A setup step; the benchmark ends when it fails.
inline void Shell(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
    std::fprintf(stderr, "setup failed: %s\n", command.c_str());
    std::exit(1);
  }
}

}  // namespace bench
