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

// Reports a COM file beside a known EXE file of the same name (or the
// reverse), and a COM file replaced by an EXE file (or the reverse).
// Searches the fingerprint file with a reader of its own.
Flow CheckCompanion(RunState& state, const std::string& name);

}  // namespace verifier
