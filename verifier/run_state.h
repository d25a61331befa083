// The run state of Krovis beside its options, and the services every
// operation shares: the line editor, the Esc-then-X abort, the end of the
// run and the stop on a fatal I/O failure.
//
// A run ends in one of two ways: its operation returns and the run ends
// with its verdict, or something stops it early (Esc then X, the end of
// the keyboard input at a prompt, a fatal I/O failure). An early stop does
// what the end requires at once and records the end in the state; the
// operation that met it returns that end, and so does every caller up to
// the run's top, which does nothing more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/console.h"
#include "common/prompts.h"
#include "platform/machine.h"
#include "verifier/exit_codes.h"
#include "verifier/fingerprint_methods.h"
#include "verifier/krovis.h"
#include "verifier/krovis_account.h"
#include "verifier/verifier_options.h"

namespace verifier {

// How the operation of the run ended, for what the run's top prints.
enum class Outcome {
  None,
  ListCreated,
  ListNotCreated,
  ListNotOpened,
  FingerprintsNotOpened,
  FingerprintsDone,
  FingerprintsNotFound,
  Changed,
  NothingChecked,
  Unchanged,
};

struct RunState {
  RunState(pc::Machine& m, common::Console& c);
  RunState(const RunState&) = delete;
  RunState& operator=(const RunState&) = delete;

  pc::Machine& machine;
  common::Console& console;
  VerifierOptions options;
  RunRequests requests;  // what the host options ask beyond the switches

  // The verdict so far: kExitNormal, kExitFailure or kExitChanged.
  int exitCode = kExitNormal;
  bool abortArmed = false;
  bool changedFound = false;
  uint32_t executableCount = 0;
  uint32_t otherCount = 0;
  Outcome outcome = Outcome::None;

  // How the run ended; it goes on until then.
  Flow end;

  // The fingerprint readers' context, wired to this state (AbortPoll, the
  // exit code, the keyword prompt).
  FingerprintContext fingerprint;

  // Output files an operation has open (the file list, the fingerprint
  // file): closed by EndRun, so that a run ended by Esc then X keeps every
  // line written so far.
  std::vector<common::TextFile*> openOutputs;

  // The output being written (the file list or the fingerprint file): it
  // is written under a temporary name beside its own and takes that name
  // only when whole, so that a run that dies before leaves the file as it
  // was (or none). A fatal I/O failure removes the temporary file; Esc then
  // X, which keeps what was written, puts it in place.
  struct PendingOutput {
    std::string temporary;  // empty when none is pending
    std::string target;
  } pending;

  // Drives whose root directory the walk could not search.
  std::string unsearchedDrives;

  // What the run checked and found, for the account given at its end.
  KrovisAccount account;

  // Length of the directory text the walk shows last (overwritten by the
  // next one on the screen).
  size_t walkShown = 0;
};

// Counts an entry's result in the run's record and gives the entry to the
// machine's account.
void AddEntry(RunState& state, KrovisEntryAccount entry);

// Raises the verdict by the code (RaisedVerdict).
void SetExitCode(RunState& state, int code);

// Reads keys until Enter (or Ctrl-J) with at least minLength characters.
// Backspace and Del delete; with mask each character echoes as "*". When the
// keyboard input has ended the run ends with a message (EndReason::Failure):
// no line.
std::optional<std::string> InputLine(RunState& state, const common::CharSet& allowed,
                                     size_t minLength, bool mask);

// Reads a waiting key: Esc arms the abort; X (either case) once armed ends
// the run (EndReason::Abort); every other key is discarded.
Flow AbortPoll(RunState& state);

// The hold prompt when asked for, closes the bad list, the report and the
// printer, and ends the run as how says.
Flow EndRun(RunState& state, Flow how);

// A fatal I/O failure on one of the program's own files: says so on the
// screen, removes the pending output's temporary file, and ends the run at
// once (EndReason::FatalIo with the I/O result), without EndRun's steps.
Flow FatalIo(RunState& state, int result, const std::string& what);

// Two names of one file (after path expansion).
bool SameFile(pc::Machine& machine, const std::string& a, const std::string& b);

// Creates the temporary file of an output that is to replace target when
// whole, and makes it the pending output. An existing target must be one
// the run could write (the result of opening it for writing otherwise).
int CreateOutput(RunState& state, const std::string& target, common::TextFile& file);

// Puts the pending output, closed, in place of its target. A failure is a
// fatal I/O failure.
Flow PutOutputInPlace(RunState& state);

// Ends the run: records the end for the run's top, does nothing else.
// Every stop above comes down to it.
Flow Terminate(RunState& state, Flow end);

// Reads every switch of the CommandLine into the options (the start-up's
// step 5; defined with the start-up). Fatal I/O failures end the run.
Flow ParseOptions(RunState& state);

// Screen cursor operations of the operations' progress displays, where
// one text overwrites the one before. In the window and full-screen modes
// they act on the screen; a terminal on standard output gets the same as
// cursor movement. A file or a pipe on standard output cannot go back: there
// each text stays, on a line of its own.
//
// Moves the cursor to column 1 of the row where a text of `length`
// characters began that was written from column 1 (and ended with a line
// end when lineEnded), also when it wrapped at the window's or terminal's
// edge. On a file or a pipe it ends the line of a text without a line end.
void CursorBackOver(RunState& state, size_t length, bool lineEnded);
// Clears from the cursor to the end of the window (or of the terminal):
// what is left there is the text being overwritten.
void ClearLineEnd(RunState& state);
// Ends the current screen line.
void ScreenLineEnd(RunState& state);

// An entry as shown on the screen, the report and the printer: a control
// character (which no DOS name holds) shows as "?", so that a damaged list
// or fingerprint file cannot drive the terminal.
std::string DisplayText(const std::string& entry);

// Copies the run's settings into the fingerprint context before an
// operation fingerprints anything.
void LoadFingerprintSettings(RunState& state);

}  // namespace verifier
