// Krovis's run, from start-up to exit code.
#pragma once

#include <string>

#include "platform/machine.h"

namespace verifier {

// The version the banner and the host's --version give.
inline constexpr char kKrovisVersion[] = "1.00";

int RunKrovis(pc::Machine& machine);
// The same for a bundle handed over by value (the host's machine()).
inline int RunKrovis(pc::Machine&& machine) { return RunKrovis(machine); }
std::string UsageText();

}  // namespace verifier
