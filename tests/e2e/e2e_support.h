// What the end-to-end tests share: running a program as a user does and
// reading what it left.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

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

}  // namespace e2e
