// DOS system facts on the host: DOS 6.22, the program's parameters (host
// options taken out) joined by single blanks, the host environment, the host
// path of the running executable, and the check of its own digest.
#pragma once

#include <string>
#include <vector>

#include "platform/dos_system.h"

namespace pc {

class HostDosSystem : public DosSystem {
 public:
  explicit HostDosSystem(const std::vector<std::string>& programArguments);

  uint8_t MajorVersion() override { return 6; }
  uint8_t MinorVersion() override { return 22; }
  std::string CommandTail() override { return commandTail_; }
  std::vector<std::string> Environment() override;
  // The path /proc/self/exe links to (the kernel gives it whole, with no
  // link or dot in it); empty when the file was deleted. Read once.
  std::string ProgramPath() override;
  // Checked once, on the first call.
  bool ProgramIntact() override;

 private:
  std::string commandTail_;
  int intact_ = -1;  // unknown, 0, 1
  bool pathRead_ = false;
  std::string path_;
};

// The arguments joined by single blanks.
std::string JoinCommandTail(const std::vector<std::string>& arguments);

}  // namespace pc
