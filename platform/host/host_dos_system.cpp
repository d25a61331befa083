/*
 * Answers a DOS program's questions about its command line, environment and executable from the
 * running Linux process.
 */
#include "platform/host/host_dos_system.h"

#include <climits>
#include <cstdlib>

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
  char resolved[PATH_MAX];
  // An empty result means the link could not be resolved.
  if (::realpath("/proc/self/exe", resolved) == nullptr) return std::string();
  return resolved;
}

bool HostDosSystem::ProgramIntact() {
  // The digest is computed while intact_ is still -1; later calls repeat that first answer, even
  // if the file changes meanwhile.
  if (intact_ < 0) intact_ = ProgramFileIntact() ? 1 : 0;
  return intact_ == 1;
}

}  // namespace pc
