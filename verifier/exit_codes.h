// Krovis's exit codes. Any other code is the number of a fatal I/O error on
// one of the program's own files.
#pragma once

namespace verifier {

constexpr int kExitNormal = 0;  // also a run ended with Esc then X
constexpr int kExitFailure =
    1;  // start-up failure, an unreadable entry, a fingerprint not understood
constexpr int kExitChanged = 2;  // a changed entry or a companion file

}  // namespace verifier
