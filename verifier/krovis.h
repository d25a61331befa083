// Krovis's run, from start-up to exit code.
#pragma once

#include <string>

#include "platform/machine.h"

namespace verifier {

// The version the banner and the host's --version give.
inline constexpr char kKrovisVersion[] = "1.00";

// What the host options ask of Krovis beyond its own switches.
struct RunRequests {
  // The verification also reports the executables of the recorded drives
  // that no record names.
  bool reportNew = false;
};

int RunKrovis(pc::Machine& machine, const RunRequests& requests = {});
// The same for a bundle handed over by value (the host's machine()).
inline int RunKrovis(pc::Machine&& machine, const RunRequests& requests = {}) {
  return RunKrovis(machine, requests);
}
std::string UsageText();

}  // namespace verifier
