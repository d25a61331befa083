// The PC on the Linux host: image files, directories and the terminal.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/images/refusal_hints.h"
#include "platform/machine.h"

namespace pc {

struct AccountWriter;

struct HostOptions;

class HostMachine {
 public:
  // takesReportNew: the program accepts --report-new (Krovis).
  // laterDosDrives: disk images give the drives of the DOS of the 32-bit FAT
  // (FAT32 volumes, LBA partition types), as Krovis checks them.
  explicit HostMachine(bool takesReportNew = false, bool laterDosDrives = false);
  ~HostMachine();
  // Takes the host options out of argv and builds the services. On an
  // error or for --help / --version it prints and sets exitCode; the caller
  // then returns it. programUsage is printed after the host options by --help.
  bool Setup(int argc, char** argv, const std::string& programName,
             const std::string& programVersion, const std::string& programUsage, int& exitCode);
  // How the program's account (--json) is written; given before Setup.
  void WriteAccountsWith(const AccountWriter& writer);
  // A file of that name beside the program (found in any letter case) is
  // one of the run's own, which DOS programs may only read; what it is
  // goes into the notice of a refused write. Given before Setup.
  void ProtectBesideProgram(const std::string& name, const std::string& what);
  // What each of the program's codes of a refused disk means, for the
  // host's hints after its abort lines; given before Setup. Without it a
  // refusal means nothing more than the disk's own hints.
  void ExplainRefusalsWith(std::function<RefusalMeaning(DiskRefusalCode)> meaning);
  // The services; valid after a Setup that returned true.
  Machine& machine();
  // The host options Setup read, for what the program takes from them
  // beyond the PC itself.
  const HostOptions& options() const;
  // Flushes and closes everything (files, disks, terminal state).
  void Shutdown();
  // The process's exit code after the program ended with programCode: 2
  // instead of 0 when its --json account could not be written.
  int FinalExitCode(int programCode) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pc
