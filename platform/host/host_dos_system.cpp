/*
 * Answers the program's questions about its DOS surroundings from the host process. The command
 * tail is joined once at construction, the environment is read anew on each call, and the path and
 * the digest check are kept after their first use.
 */
#include "platform/host/host_dos_system.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string_view>

#include "platform/host/self_digest.h"

extern char** environ;

namespace pc {

std::string JoinCommandTail(const std::vector<std::string>& arguments) {
  std::string tail;
  for (const std::string& a : arguments) {
    if (!tail.empty()) tail += ' ';
    tail += a;
  }
  return tail;
}

HostDosSystem::HostDosSystem(const std::vector<std::string>& programArguments)
    : commandTail_(JoinCommandTail(programArguments)) {}

std::vector<std::string> HostDosSystem::Environment() {
  std::vector<std::string> strings;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) strings.emplace_back(*e);
  return strings;
}

std::string HostDosSystem::ProgramPath() {
  if (pathRead_) return path_;
  // Set first, so a failed read is remembered as an empty path.
  pathRead_ = true;
  char link[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", link, sizeof link);
  // readlink cuts a long path silently, so a full buffer counts as failure.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof link) return path_;
  const std::string_view target(link, static_cast<size_t>(n));
  constexpr std::string_view kDeleted = " (deleted)";
  if (target.front() == '/' && !target.ends_with(kDeleted)) path_ = target;
  return path_;
}

bool HostDosSystem::ProgramIntact() {
  if (intact_ < 0) intact_ = ProgramFileIntact() ? 1 : 0;
  return intact_ == 1;
}

}  // namespace pc
