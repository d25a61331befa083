// Zendrel's run, from start-up to exit code.
#pragma once

#include <cstdint>
#include <string>

#include "platform/machine.h"

namespace cleaner {

// Why Zendrel gave up on a BIOS disk, as it tells the host
// (pc::HostNotice::DiskRefused).
enum class DiskRefusal : pc::DiskRefusalCode {
  NotFound,           // no such disk
  NoValidSectors,     // no valid partition or boot sector on it
  NoInitialBoot,      // no boot sector that starts the first partition
  NoAlternativeData,  // sector 0's table is not valid and no copy of one is
};

// The whole run on a machine; returns the exit code (a forced restart ends
// the run too, with 1).
int RunZendrel(pc::Machine& machine);
inline int RunZendrel(pc::Machine&& machine) { return RunZendrel(machine); }
// The program's own usage text, shown by the host's --help after the host
// options.
std::string UsageText();

}  // namespace cleaner
