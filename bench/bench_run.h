// Running a benchmark's commands: a shell command line or a program spawned
// without a shell, timed as a whole process, with its peak memory, and the
// median of a set of figures.
#pragma once

#include <fcntl.h>
#include <spawn.h>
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

// A program run without a shell, so that its time is its own: the path and
// arguments, the files its standard input, output and error are opened on,
// and the directory it runs in (empty: the benchmark's).
struct Spawned {
  std::vector<std::string> argv;
  std::string in = "/dev/null", out = "/dev/null", err = "/dev/null";
  std::string dir;
};

inline bool Empty(const std::string& command) { return command.empty(); }
inline bool Empty(const Spawned& command) { return command.argv.empty(); }

// Waits for the child started at start. The benchmark ends when it could not
// be started, a signal ends it, or (with mustSucceed) its exit code is not
// 0; otherwise the exit code is the program's own business.
inline Timed Wait(pid_t pid, std::chrono::steady_clock::time_point start, bool mustSucceed,
                  const std::string& what) {
  int status = 0;
  struct rusage usage {};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) == 127 || WEXITSTATUS(status) >= 128 ||
      (mustSucceed && WEXITSTATUS(status) != 0)) {
    std::fprintf(stderr, "command failed (%d): %s\n", status, what.c_str());
    std::exit(1);
  }
  Timed t;
  t.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  t.maxRssKb = usage.ru_maxrss;
  return t;
}

// Runs the command line through the shell.
inline Timed Run(const std::string& command, bool mustSucceed = false) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return Wait(pid, start, mustSucceed, command);
}

// Spawns the program with posix_spawn (a vfork and an exec, as a shell's
// last command costs).
inline Timed Run(const Spawned& command, bool mustSucceed = false) {
  std::string what;
  std::vector<char*> argv;
  for (const std::string& a : command.argv) {
    argv.push_back(const_cast<char*>(a.c_str()));
    what += (what.empty() ? "" : " ") + a;
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, command.in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, command.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, command.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  if (!command.dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, command.dir.c_str());
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return Wait(pid, start, mustSucceed, what);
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
