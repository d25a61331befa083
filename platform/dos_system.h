// DOS system facts: version, command tail, environment, own path, and the
// integrity of the running program's file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pc {

class DosSystem {
 public:
  virtual ~DosSystem() = default;
  virtual uint8_t MajorVersion() = 0;
  virtual uint8_t MinorVersion() = 0;
  // The command tail as DOS hands it over: the program's parameters (host
  // options already taken out) joined by single blanks.
  virtual std::string CommandTail() = 0;
  // Environment strings, each "NAME=value".
  virtual std::vector<std::string> Environment() = 0;
  // Full path of the running program's file.
  virtual std::string ProgramPath() = 0;
  // True when the program's own file matches the digest patched into it.
  virtual bool ProgramIntact() = 0;
};

}  // namespace pc
