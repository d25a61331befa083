// Krovis's switches, read once from the command line and used by every
// operation of the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/diskfile.h"
#include "verifier/fingerprint_methods.h"

namespace verifier {

// The one operation a run performs.
enum class RunMode { BuildList = 0, Generate = 1, Verify = 2 };

// The drive filter of generation and verification when no drives are given
// (A: and B: are left out).
inline constexpr char kDefaultDrives[] = "CDEFGHIJKLMNOPQRSTUVWXYZ";
inline constexpr char kDefaultListFileName[] = "files.krl";
inline constexpr char kDefaultFingerprintFileName[] = "fingerp.krf";
// Lines of the exclusion file that are kept.
inline constexpr size_t kMaxExclusions = 50;

struct VerifierOptions {
  RunMode mode = RunMode::BuildList;
  std::string listFileName = kDefaultListFileName;
  std::string fingerprintFileName = kDefaultFingerprintFileName;
  std::string drives;                   // drive letters, in the order given
  std::vector<std::string> exclusions;  // upper case; a path holding one is skipped
  bool badListOn = false;
  common::TextFile badListFile;  // open from ParseOptions to EndRun when badListOn
  std::string keyword;
  uint16_t step = 1;  // 1 to 9
  bool quiet = false;
  bool endsOnly = false;
  bool noBoot = false;
  bool noPart = false;
  bool holdKey = false;
  bool beep = false;
  bool bigBeep = false;
  FingerprintMethod method = FingerprintMethod::Rotating;
  bool debug = false;
  bool systemEntry = false;
  bool forceFloppy = false;
};

}  // namespace verifier
