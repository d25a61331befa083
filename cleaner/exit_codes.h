// Zendrel's exit codes and the outcomes of its operations. Every operation
// that may end the run returns a RunEnd; the exit code follows from it
// here, in one place.
#pragma once

#include <cstdint>

#include "common/run_end.h"

namespace cleaner {

// Nothing was changed: the usage shown, a question answered No, a backup
// not completed, the CMOS shown.
inline constexpr int kExitNothingChanged = 0;
// A backup completed, a known virus removed, or a write of the disk or the
// CMOS followed by the restart request.
inline constexpr int kExitDone = 1;
inline constexpr int kExitAbort = 2;
inline constexpr int kExitWriteFailed = 3;

enum class Outcome : uint8_t {
  NothingChanged,
  Done,     // a backup completed, a known virus removed
  Written,  // the disk or the CMOS written: the run ends in the forced restart
  Aborted,
  WriteFailed,  // a disk write failed
};

// The run goes on (no known virus in sector 0, switches that end nothing),
// or it has ended with the outcome.
using RunEnd = common::RunEnd<Outcome>;

// A run's top always ends it: one that went on to the end changed nothing.
constexpr int ExitCodeOf(RunEnd end) {
  if (!end.ended()) return kExitNothingChanged;
  switch (end.reason()) {
    case Outcome::NothingChanged:
      return kExitNothingChanged;
    case Outcome::Done:
    case Outcome::Written:
      return kExitDone;
    case Outcome::Aborted:
      return kExitAbort;
    case Outcome::WriteFailed:
      return kExitWriteFailed;
  }
  return kExitAbort;
}

}  // namespace cleaner
