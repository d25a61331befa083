// Krovis's exit codes and how a run ends. Any code besides the three below
// is the number of a fatal I/O error on one of the program's own files.
#pragma once

#include <cstdint>

#include "common/run_end.h"

namespace verifier {

constexpr int kExitNormal = 0;  // also a run ended with Esc then X
constexpr int kExitFailure =
    1;  // start-up failure, an unreadable entry, a fingerprint not understood
constexpr int kExitChanged = 2;  // a changed entry or a companion file

// Why a run ended.
enum class EndReason : uint8_t {
  Finished,  // the operation came to its end: the detail is its verdict
  Abort,     // Esc then X
  Failure,   // refused at start-up, or the keyboard input ended at a prompt
  FatalIo,   // a fatal I/O failure: the detail is its result
};

// Whether the run goes on after an operation, or how it ended.
using Flow = common::RunEnd<EndReason>;

// The verdict after one more finding: the code, except that a change is
// never lowered to a failure.
constexpr int RaisedVerdict(int verdict, int code) {
  return verdict == kExitChanged && code == kExitFailure ? verdict : code;
}

// The exit code of a run that has ended.
constexpr int ExitCodeOf(Flow end) {
  switch (end.reason()) {
    case EndReason::Finished:
      return end.detail();
    case EndReason::Abort:
      return kExitNormal;
    case EndReason::Failure:
      return kExitFailure;
    case EndReason::FatalIo:
      return end.detail() > 255 ? 255 : end.detail();
  }
  return kExitFailure;
}

}  // namespace verifier
