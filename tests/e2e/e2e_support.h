// What the end-to-end tests share: running a program as a user does and
// reading what it left.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace e2e {

struct Result {
  int code = -1;
  std::string out;  // standard output
};

// Runs a shell command with no input and standard error thrown away.
inline Result Capture(const std::string& command) {
  Result r;
  FILE* p = popen((command + " </dev/null 2>/dev/null").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int status = pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Runs a tool (mtools, sfdisk, mkfs.fat...) that must succeed.
inline void Shell(const std::string& command) {
  std::string full = "MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=1 " + command + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(full.c_str()), 0) << command;
}

inline std::string ReadText(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the shell script in a terminal of the given size (a detached tmux
// session of its own) and gives back what that terminal shows once the
// script has ended: its rows, trailing blanks and empty rows at the end
// left out. A script still running after 60 s is ended.
inline std::string OnTerminal(const std::filesystem::path& script, int columns, int rows) {
  const std::string tmux = "tmux -L e2e-" + std::to_string(getpid()) + " -f /dev/null ";
  const std::string command = tmux + "new-session -d -x " + std::to_string(columns) + " -y " +
                              std::to_string(rows) + " \"timeout --foreground 60 sh '" +
                              script.string() + "'; " + tmux + "wait-for -S ended; sleep 60\"";
  std::string shown;
  if (std::system(command.c_str()) == 0 &&
      std::system(("timeout 90 " + tmux + "wait-for ended").c_str()) == 0) {
    FILE* p = popen((tmux + "capture-pane -p").c_str(), "r");
    if (p != nullptr) {
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, p)) > 0) shown.append(buf, n);
      pclose(p);
    }
  }
  if (std::system((tmux + "kill-server >/dev/null 2>&1").c_str()) != 0) {
  }
  std::string out, line;
  std::istringstream lines(shown);
  while (std::getline(lines, line)) {
    line.erase(line.find_last_not_of(' ') + 1);
    out += line + "\n";
  }
  while (out.size() >= 2 && out.compare(out.size() - 2, 2, "\n\n") == 0) out.pop_back();
  return out == "\n" ? std::string() : out;
}

}  // namespace e2e
