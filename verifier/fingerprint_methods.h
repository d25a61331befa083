// The four fingerprint methods: the keyword's preparation, the folding of a
// buffer of bytes into the running fingerprint, and the fingerprint of one
// file (which bytes are read, and every failure message).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/console.h"
#include "platform/machine.h"
#include "verifier/des.h"
#include "verifier/exit_codes.h"
#include "verifier/records.h"

namespace common {
struct DosFile;
}  // namespace common

namespace verifier {

enum class FingerprintMethod { WholeSum = 0, Rotating = 1, Des = 2, Sizes = 3 };

constexpr size_t kReadBufferSize = 8192;
constexpr size_t kMinimumKeywordLength = 8;
constexpr size_t kDesKeyTextLength = 16;

// The one data buffer of all readers (files, sectors).
using ReadBuffer = std::array<uint8_t, kReadBufferSize>;

// Running fingerprint of one entry.
struct FingerprintState {
  uint32_t value = 0;
  int keywordIndex = 1;  // 1-based position of the next keyword character
  BitBlock chain{};      // chaining block of the Des method
};

// Everything the fingerprint readers use during one generation or
// verification run. The driver fills the settings from its options and wires
// the three hooks to its run state; the readers leave their result in
// `fingerprintText` and `state.value`.
struct FingerprintContext {
  FingerprintContext(pc::Machine& m, common::Console& c) : machine(m), console(c) {}

  pc::Machine& machine;
  common::Console& console;

  // Settings of the run.
  FingerprintMethod method = FingerprintMethod::Rotating;
  uint16_t step = 1;  // 1 to 9
  bool endsOnly = false;
  bool forceFloppy = false;
  bool debug = false;

  // Hooks into the run around the readers.
  // Before each file; true when it has ended the run.
  std::function<bool()> abortPoll;
  // exitCode := code (kExitFailure for a failure).
  std::function<void(int)> setExitCode;
  // The masked prompt (codes 32..255, at least 8) into its argument; false
  // when the run ended instead.
  std::function<bool(std::string&)> askKeyword;

  // Set by PrepareKeyword.
  std::string keyword;     // after UpcaseBit5, with Des at least 16 characters
  std::string desKeyText;  // first 16 characters of keyword

  DesState des;  // set by DesInit when method is Des
  FingerprintState state;
  ReadBuffer buffer{};
  std::vector<uint8_t> wholeBuffer;  // a file read through, several buffers at a time
  std::string fingerprintText;       // 8 hex digits of state.value

  // The keyword repeated, for the word-at-a-time folds; rebuilt whenever
  // `keyword` is no longer the text it was built from.
  std::vector<uint8_t> keywordStream;
  std::string keywordStreamOf;
};

// The value and text of an entry whose data cannot be read: never the value
// of the entry before.
constexpr uint32_t kUnreadableValue = 0;

// Asks for the keyword when `keyword` is shorter than 8 characters, clears
// bit 5 of every character, extends it to 16 characters for Des (by its own
// first characters) and sets ctx.keyword and ctx.desKeyText. `keyword` (the
// run's option) is updated to the prepared text. With Des, also DesInit.
// False, with nothing prepared, when the prompt ended the run.
bool PrepareKeyword(FingerprintContext& ctx, std::string& keyword);

// Folds the first n (1..8192) bytes of ctx.buffer into ctx.state with the
// sampling step s, by ctx.method.
void FingerprintBuffer(FingerprintContext& ctx, size_t n, unsigned s);

// The same fold of n (1..8192) bytes at data.
void FingerprintBytes(FingerprintContext& ctx, const uint8_t* data, size_t n, unsigned s);

// Fingerprints the file at path into ctx.fingerprintText. On a failure prints
// its message, sets the exit code to 1, sets value and text to the
// unreadable value, closes the file again when it was open, and returns
// false. Under Sizes a file that is gone fails as one that cannot be opened.
// False at once, with nothing read or printed, when the abort poll before
// it ended the run.
bool FingerprintFile(FingerprintContext& ctx, const std::string& path);

// FingerprintFile of a file the caller has opened for reading (not under
// Sizes); the file is closed in every case.
bool FingerprintOpenedFile(FingerprintContext& ctx, common::DosFile& file);

// The failure of a file that cannot be opened, with the DOS error, as
// FingerprintFile reports it; returns false.
bool CannotOpen(FingerprintContext& ctx, const std::string& path, int result);

}  // namespace verifier
