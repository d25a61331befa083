// Zendrel's run, from start-up to exit code.
#pragma once

#include <string>

#include "platform/machine.h"

namespace cleaner {

// The whole run on a machine; returns the exit code (a forced restart ends
// the run too, with 1).
int RunZendrel(pc::Machine& machine);
inline int RunZendrel(pc::Machine&& machine) { return RunZendrel(machine); }
// The program's own usage text, shown by the host's --help after the host
// options.
std::string UsageText();

}  // namespace cleaner
