// Krovis's run, from start-up to exit code.
#pragma once

#include <string>

#include "platform/machine.h"

namespace verifier {

int RunKrovis(pc::Machine& machine);
std::string UsageText();

}  // namespace verifier
