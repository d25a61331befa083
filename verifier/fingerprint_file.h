// The Generate operation, which fingerprints every selected entry of the
// file list into the fingerprint file (one "entry digits" line each).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "verifier/records.h"
#include "verifier/run_state.h"

namespace verifier {

// Reads the file list, fingerprints its selected lines and writes the
// fingerprint file. Sets the outcome.
Flow GenerateFingerprints(RunState& state);

enum class [[nodiscard]] EntryRead{
    Read,
    Unreadable,  // the entry's data could not be read (the reader has said so)
    RunEnded,    // Esc then X before the entry ended the run
};

// The fingerprint of one list entry (system area or file) into
// state.fingerprint, as generation and verification both take it.
EntryRead FingerprintEntry(RunState& state, const std::string& entry);

// The same of a file entry the caller has opened for reading (the method is
// not Sizes); the file is closed.
EntryRead FingerprintOpenedEntry(RunState& state, common::DosFile& file);

// The fingerprint just taken as a record holds it: the last six digits for
// Rotating, all eight otherwise.
std::string RecordedText(const FingerprintContext& ctx);

// Tells the drives which files the run reads next, a few entries ahead:
// the files named by the lines the read-ahead buffer of the list (or the
// fingerprint file) already holds, each told once, so that a drive may
// begin to fetch them. Nothing is read for it and no result changes. Only
// files read whole are told (not for Sizes, nor for the ends alone).
class NextFiles {
 public:
  // fileOf gives the file the run opens for a line, or empty for a line
  // whose entry it does not open (not selected, a system area).
  NextFiles(RunState& state, std::function<std::string(const std::string& line)> fileOf);
  // Tells what the buffer holds past the line of the entry just read:
  // nothing when that entry lies on a drive that takes no hints.
  void Tell(const common::TextFile& file, const std::string& entry);

 private:
  pc::Machine& machine_;
  std::function<std::string(const std::string&)> fileOf_;
  bool on_ = false;
  std::deque<uint64_t> told_;  // where the lines of files told and not yet read begin
  uint64_t lookedTo_ = 0;      // where the first line not looked at begins
};

// The drive letters that select file entries: the given drives, or C: to Z:.
std::string DriveFilter(const RunState& state);

// The start that generation and verification share: the heading between
// screen line ends, the run's fingerprint settings and keyword (which also
// sets up the cipher for Des). Returns the drive filter, or none when the
// keyword prompt ended the run.
std::optional<std::string> BeginFingerprinting(RunState& state, const std::string& heading);

}  // namespace verifier
