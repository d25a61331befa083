// The Generate operation, which fingerprints every selected entry of the
// file list into the fingerprint file (one "entry digits" line each).
#pragma once

#include <cstdint>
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

// The drive letters that select file entries: the given drives, or C: to Z:.
std::string DriveFilter(const RunState& state);

// The start that generation and verification share: the heading between
// screen line ends, the run's fingerprint settings and keyword (which also
// sets up the cipher for Des). Returns the drive filter, or none when the
// keyword prompt ended the run.
std::optional<std::string> BeginFingerprinting(RunState& state, const std::string& heading);

}  // namespace verifier
