// The Verify operation: every selected record of the fingerprint file is
// fingerprinted again and reported as ok, changed or deleted, with the
// companion-file check for COM and EXE files and the verdict.
#pragma once

#include <string>

#include "verifier/run_state.h"

namespace verifier {

constexpr char kChangedVerdict[] = "Executable code has been changed on this disk.";
constexpr char kUnchangedVerdict[] = "All executables are unchanged - no problems found.";

// Sets changedFound, the outcome and, on a change, kExitChanged.
Flow VerifyFingerprints(RunState& state);

}  // namespace verifier
