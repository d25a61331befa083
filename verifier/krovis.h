// Krovis's run, from start-up to exit code.
#pragma once

#include <string>

#include "platform/machine.h"

namespace verifier {

int RunKrovis(pc::Machine& machine);
// The same for a bundle handed over by value (the host's machine()).
inline int RunKrovis(pc::Machine&& machine) { return RunKrovis(machine); }
std::string UsageText();

}  // namespace verifier
