// Krovis's own record of its run: its switches and how many entries had
// each result, filled while the run goes and handed to the machine's account
// when it ends; each entry read and what became of it goes to the machine's
// account as the run meets it (the host writes both as the --json file).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace verifier {

// One entry of a Krovis run. result is the name of its EntryResult
// (records.h).
struct KrovisEntryAccount {
  std::string name;
  std::string result;
  std::optional<std::string> stored;    // the fingerprint text of the record
  std::optional<std::string> computed;  // the fingerprint as generation writes it
  bool understood = true;               // the stored text reads as a number
  std::string message;                  // a companion sign's message
  std::string recordedEntry;            // a companion sign: the record checked
};

struct KrovisAccount {
  std::string mode;    // "list", "generate", "verify"
  std::string method;  // "rotating", "wholesum", "des", "sizes"
  int step = 1;
  bool endsOnly = false;
  std::string drives;
  std::string listFile, fingerprintFile;
  std::vector<std::string> exclusions;
  bool noPart = false, noBoot = false, systemEntry = false, quiet = false;
  bool reportNew = false;
  // How many entries had each result (KrovisEntryAccount::result), and how
  // many stored texts read as no number.
  std::map<std::string, uint32_t> results;
  uint32_t notUnderstood = 0;
  uint32_t executableCount = 0, otherCount = 0;  // list building's counts
  std::string outcome;  // how the operation ended ("changed", "unchanged", ...)
  std::string stop;     // "abort" (Esc then X), "fatal" (an I/O failure); empty: ran to its end
  int exitCode = 0;
};

}  // namespace verifier
